// `kelrma mtlx`: MaterialX documents into and out of a rendering-material
// document.
//
// Import makes a rendering material for each <surfacematerial> and
// <volumematerial> of the file (and of the files it includes with
// xi:include), with a shader of the kind that matches its shader node (node
// name, type, input names and types; an explicit nodedef= wins), its values
// set through SetValue and the nodes that feed its inputs (nodename=,
// nodegraph=/output=, an output of the document, a node graph's interface
// inputs) made as node shaders linked through SetNode. fileprefix
// applies to file names. Kinds are those the shader manager lists: MaterialX
// kinds by their Mtlx.* resources, other kinds by their type name as node.
//
// Export writes one node per shader (each shared node once), its inputs'
// stored values in MaterialX's value syntax and its node links as nodename=
// connections, a <surfacematerial> (<volumematerial>) per material, and a
// generated <nodedef> for every kind that did not come from MaterialX.
//
// Failures throw KelRmaHostError with one line naming the file and line;
// nothing of a failed import stays in the document.
#ifndef KEL_TOOLS_KELRMAMTLX_H
#define KEL_TOOLS_KELRMAMTLX_H

#include <algorithm>
#include <iosfwd>
#include <string>
#include <vector>

#include "KelRmaHost.h"

// What importing one material did.
struct KelRmaMtlxMaterialReport {
  std::string material;
  std::string kind;                         // the shader's kind
  int shaders = 0;                          // shader features made (the material's and its nodes)
  std::vector<std::string> set;             // "node.input" given a value
  std::vector<std::string> linked;          // "node.input" linked to a node shader
  std::vector<std::string> notRepresented;  // "node.input (type)" and why
  std::vector<std::string> unknownNodes;    // "name (node, type)"
  std::vector<std::string> undefinedNodes;  // nodes of unknownNodes that no installed library defines
};

// The shaders one import makes at most, by default: far above any real
// file, and what keeps a small file whose one network many materials use
// (each gets its own copy) from taking memory out of proportion to it.
// The limit grows with the bytes read (the file and its includes): a
// shader of the largest kinds takes about a kilobyte, so a file makes at
// most one per kKelRmaMtlxBytesPerShader bytes beyond a first
// kKelRmaMtlxShadersAnyFile, and never more than kKelRmaMtlxMaxShaders.
inline constexpr long long kKelRmaMtlxMaxShaders = 1000000;
inline constexpr long long kKelRmaMtlxShadersAnyFile = 20000;
inline constexpr long long kKelRmaMtlxBytesPerShader = 25;
// What `maxShaders` 0 stands for: the default limit of a file of `bytes`.
inline long long KelRmaMtlxDefaultMaxShaders(long long bytes) {
  return std::min(kKelRmaMtlxMaxShaders, kKelRmaMtlxShadersAnyFile + bytes / kKelRmaMtlxBytesPerShader);
}

// Imports `file` ("-": standard input, its includes relative to the current
// folder) into `document`; throws on a fault of the file (with its
// place), on a material name the document has already, when the
// document cannot take a material, and, before making anything, when the
// file would make more than `maxShaders` shaders (0: the default limit of
// the bytes read, KelRmaMtlxDefaultMaxShaders). An xi:include is read
// only when it leads into the folder of the file that includes it (or one
// below) or into the installed MaterialX libraries (share/kelrma/mtlx of the
// roots), links resolved; any other is refused naming it, unless
// `allowIncludeOutside`.
std::vector<KelRmaMtlxMaterialReport> KelRmaMtlxImport(KelDocument& document, const std::string& file,
                                                       long long maxShaders = 0, bool allowIncludeOutside = false);
void KelRmaMtlxPrintImport(const std::vector<KelRmaMtlxMaterialReport>& reports, std::ostream& out);

// What exporting did.
struct KelRmaMtlxExportReport {
  int materials = 0;
  int nodes = 0;  // shader nodes written (material shaders included)
  int values = 0;
  int links = 0;
  std::vector<std::string> notes;  // what MaterialX could not hold ("alpha of X.c dropped")
};

// The document as MaterialX 1.39 text.
std::string KelRmaMtlxExportText(KelDocument& document, KelRmaMtlxExportReport* report = nullptr);
// Writes it to `file` atomically (a new file renamed over the old one), or
// to `standardOutput` when that is given and `file` is "-". When no material
// can be written (the document has none, or none whose shader's kind is
// installed), writes nothing and throws, saying why.
KelRmaMtlxExportReport KelRmaMtlxExport(KelDocument& document, const std::string& file,
                                        std::ostream* standardOutput = nullptr);
void KelRmaMtlxPrintExport(const KelRmaMtlxExportReport& report, const std::string& file, std::ostream& out);

#endif
