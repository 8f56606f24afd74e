// The shader kinds as the MaterialX commands see them: for each registered
// kind, the node it is written as and the MaterialX types of its inputs.
//
// MaterialX kinds describe themselves through their Mtlx.* resources; any
// other kind is written as a node named after its type name, with the
// MaterialX type of each parameter kind (colours as color4). Private to the
// host's MaterialX commands.
#ifndef KEL_TOOLS_KELRMAMTLXKINDS_H
#define KEL_TOOLS_KELRMAMTLXKINDS_H

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KelRmaHost.h"

struct KelRmaMtlxKind {
  std::string type;          // the kind's type name
  bool fromMtlx = false;     // the kind came from a MaterialX node definition
  std::string node;          // element name in a MaterialX document
  std::string nodedef;       // the definition's name ("ND_<node>" when generated)
  std::string version;       // the current definition's version text ("" none)
  std::string output;        // output name
  std::string outputType;    // the output's MaterialX type
  std::string instanceType;  // the node's type attribute
  int usage = 0;
  std::vector<std::pair<std::string, std::string>> inputs;    // name, MaterialX type (MaterialX kinds)
  std::vector<std::pair<std::string, std::string>> versions;  // nodedef, version text; oldest first (MaterialX kinds)
  // Name to its first place in `inputs` (the names are those of `inputs`).
  std::unordered_map<std::string_view, size_t> inputIndex;
  bool complete = false;  // the fields after `node` read (KelRmaMtlxKinds does)

  // The MaterialX type of input `name`; "" when the definition has none.
  const std::string& InputType(std::string_view name) const;
  // The version text of definition `nodedef` of this kind; null when the
  // kind has no such definition.
  const std::string* VersionOf(const std::string& nodedef) const;
};

// The input names a shader's parameters are written under: a kind that did
// not come from MaterialX may name parameters as MaterialX cannot, so the
// names are made valid and, in order, unique ("a b" and "a_b" are "a_b" and
// "a_b_2"); a MaterialX kind's names are its definition's.
std::vector<std::string> KelRmaMtlxInputNames(const KelRmaMtlxKind& kind, const std::vector<std::string>& names);

// The MaterialX type of input `input` of MaterialX kind `kind`, read from
// that kind's resources alone (no table of every kind is made); "" for a
// kind not from MaterialX or an input it does not have.
std::string KelRmaMtlxInputType(const std::string& kind, const std::string& input);

// What MaterialX says of a MaterialX shader beyond its values, as import
// found it: the colour space of the document its material came from, and
// per input its colour space (resolved the MaterialX way: the input's, else
// its node's, else its graph's), unit and unit type. Held in the attributes
// of the kinds' start-up MtlxShader; a shader of another kind has no place
// for them.
struct KelRmaMtlxAttributes {
  struct Entry {
    std::string input, attribute, value;
  };
  std::string colorSpace;     // "" none
  std::vector<Entry> inputs;  // in import's order
  // The attributes of `input`: (attribute, value) in order.
  std::vector<std::pair<std::string, std::string>> Of(const std::string& input) const;
};
// False, `attributes` empty, when the shader's kind has no place for them.
bool KelRmaMtlxReadAttributes(KelIRmaShader* shader, KelRmaMtlxAttributes& attributes);
// False when the shader's kind has no place for them; empty ones are unset.
bool KelRmaMtlxWriteAttributes(KelIRmaShader* shader, const KelRmaMtlxAttributes& attributes);

// Every kind the manager registers, read once per process: each kind's
// type and node up front, the rest of what it says when it is first found
// (a command meets a few of the hundreds of kinds). Any thread.
class KelRmaMtlxKinds {
 public:
  static const KelRmaMtlxKinds& Get();
  // The kind of type name `type`, or null.
  const KelRmaMtlxKind* Find(const std::string& type) const;
  // The kinds written as element `node`, in registry order.
  const std::vector<const KelRmaMtlxKind*>& WithNode(const std::string& node) const;

 private:
  KelRmaMtlxKinds();
  // Reads the rest of `kind` the first time (under `_completing`).
  static void Complete(KelRmaMtlxKind& kind);
  mutable std::mutex _completing;
  mutable std::vector<KelRmaMtlxKind> _kinds;
  std::map<std::string, size_t> _byType;
  std::map<std::string, std::vector<const KelRmaMtlxKind*>> _byNode;
};

#endif
