// Helpers the kelrma command groups share: reading the interfaces' out
// arguments into strings and handles, finding a parameter by its path, making
// and deleting shader features, and plain-text tables.
//
// Private to the host: the command groups include it, tests and main.cpp do
// not. Failures throw KelRmaHostError; the readers return "" or null.
#ifndef KEL_TOOLS_KELRMAHOSTSUPPORT_H
#define KEL_TOOLS_KELRMAHOSTSUPPORT_H

#include <iosfwd>
#include <string>
#include <vector>

#include "KelRmaHost.h"
#include "catalog/KelRmaShaderLists.h"

class KelRmaShaderManager;

namespace kelrma_host {

// "0x80004005".
std::string Hex(HRESULT status);
// The shader manager; throws when it is not available.
KelRmaShaderManager* Manager();

std::string TypeOf(KelIRmaShader* shader);
std::string TypeOf(KelIRmaParameter* parameter);
std::string NameOf(KelIRmaParameter* parameter);
std::string LabelOf(KelBaseUnknown* object);
std::string DisplayName(KelBaseUnknown* feature);
// The identity of a feature, whatever interface reaches it.
const void* Identity(KelBaseUnknown* object);

std::vector<KelIRmaParameter_var> Parameters(KelIRmaShader* shader);
std::vector<KelIRmaShader_var> Nodes(KelIRmaShader* shader);
// The node a parameter links and the shader of a material: KelRmaNodeOf and
// KelRmaShaderOf (catalog/KelRmaShaderLists.h).
// The kind (start-up) of the material's shader, or of the node `parameter`
// links, when that kind is not installed: the document keeps such a feature
// as it read it, but nothing that needs its kind can be done with it. ""
// when there is no such feature.
std::string MissingShaderKind(KelBaseUnknown* material);
std::string MissingNodeKind(KelIRmaParameter* parameter);
// KelRmaNodeOf and, when given, MissingNodeKind in one: asked of the
// library only for a parameter whose link holds something (most hold none).
KelIRmaShader_var LinkedNode(KelIRmaParameter* parameter, std::string* missingKind = nullptr);
// The refusal of an operation on `what` ("material \"Odd\"") that needs the
// missing kind `kind`.
KelRmaKindNotInstalled KindNotInstalled(const std::string& what, const std::string& kind);

// "a, b, c", each name escaped (KelRmaSafeText).
std::string JoinNames(const std::vector<std::string>& names);
// The kinds the manager's ListAvailableShaders offers for the usage mask and
// the output type (empty: any).
std::vector<std::string> OfferedKinds(unsigned usageMask, const std::string& outputType);
// Every kind the manager lists (any usage, any output type).
std::vector<std::string> RegisteredKinds();
// Throws naming the installed kinds when `kind` is not one of them.
void RequireKind(const std::string& kind);
// Throws unless the listing offers `kind` for the usage mask and output type;
// the message names `place` ("the shader of a material") and what fits.
void RequireOffered(const std::string& kind, unsigned usageMask, const std::string& outputType,
                    const std::string& place);
// Whether the catalog KelRmaCatalog.feat has the start-up shaders of `kind`
// are made of (a part of the catalog left out for its faults takes its
// start-ups with it), and the words that say it has not.
bool HasStartUp(const std::string& kind);
std::string NoStartUpReason(const std::string& kind);
// A new shader feature of `kind` in `container`; throws when it fails.
KelIRmaShader_var CreateShaderOf(KelIContainer* container, const std::string& kind);
// Deletes a shader feature made by CreateShader, and the intermediate
// feature of its kind it was made from when nothing else uses that one.
void DeleteShaderFeature(KelIRmaShader* shader);

// A parameter with the shader whose "Parameters" hold it.
struct ParameterPlace {
  KelIRmaParameter_var parameter;
  KelIRmaShader_var owner;
};
// The parameter `path` ("name" or "link.name..."); throws naming the
// parameters there are.
ParameterPlace FindPlace(KelIRmaShader* shader, const std::string& path);
ParameterPlace FindPlace(KelDocument& document, const std::string& material, const std::string& path);

// Rows of cells, columns padded to their widest cell; the last column is
// not padded.
void PrintTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out, const std::string& indent = "");
// The same appended to `out`.
void PrintTable(const std::vector<std::vector<std::string>>& rows, std::string& out, const std::string& indent = "");

}  // namespace kelrma_host

#endif
