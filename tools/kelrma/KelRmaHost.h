// The kelrma host: what the `kelrma` commands do, as functions that tests can
// call in the same process.
//
// The host loads the platform (linked), the rendering-material library
// (linked) and every framework installed in the roots. Documents are worked
// on in memory; the file functions save a document only when a command
// completed, so a failed command leaves its file as it was.
//
// Failures throw KelRmaHostError (KelRmaValues.h) with one line for the user.
// Handles returned hold one reference each; lists are plain vectors of
// handles. Threading: the application thread only.
#ifndef KEL_TOOLS_KELRMAHOST_H
#define KEL_TOOLS_KELRMAHOST_H

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "KelRmaDocumentFile.h"
#include "KelRmaValues.h"
#include "catalog/KelRmaInterfaces.h"
#include "platform/KelFeatureModeler.h"

// --- the process ---

// Loads the library and every framework found in the roots, once per
// process; returns one message per framework that could not be loaded.
std::vector<std::string> KelRmaLoadHost();
// Two lines for --version: the project's version, then the library's file
// and the value of its marker.
std::string KelRmaVersionText();
// The demo's data root: <platform root>/share/kelrma-demo (KelPlatformRoot).
std::string KelRmaDefaultDemoRoot();

// --- shader kinds ---

struct KelRmaKindInfo {
  std::string type;
  std::string label;
  std::string outputType;
  int usage = 0;    // flags as the registry holds them
  int version = 1;  // "Version" of the kind's resources
  std::string framework;
};

// The usage mask that lists every kind: material, texture and none.
constexpr unsigned kKelRmaEveryUsage = 1u | 2u | 256u;
// Usage mask from "material", "texture", "none" or a number; throws on
// anything else.
unsigned KelRmaParseUsageMask(const std::string& text);
// "material", "material,texture", "none", "any" (flags 0), ...
std::string KelRmaUsageText(int flags);
// The registered kinds that ListAvailableShaders gives for the mask and the
// output type (empty: any), with their details.
std::vector<KelRmaKindInfo> KelRmaListKinds(unsigned usageMask, const std::string& outputType);
void KelRmaPrintKinds(const std::vector<KelRmaKindInfo>& kinds, std::ostream& out);
// One row of the platform's dictionary.
struct KelRmaDictionaryEntry {
  std::string className;  // the implementation class
  std::string lateType;   // its late type, "" when it has none
  std::string interfaceName;
  std::string creationFunction;  // "" when the row has none
};
// The platform's dictionary rows in entry order.
std::vector<KelRmaDictionaryEntry> KelRmaListDictionary();
void KelRmaPrintDictionary(const std::vector<KelRmaDictionaryEntry>& entries, std::ostream& out);

// --- documents in memory ---

// The container new features go into.
KelIContainer_var KelRmaDocumentContainer(KelDocument& document);
// Every feature of every container of the document, in container order.
std::vector<KelISpecObject_var> KelRmaDocumentMembers(KelDocument& document);
// Calls `each` with every feature of the document in container order, no
// reference added, until it returns false; no list is made. `each` must
// neither add nor remove features.
void KelRmaWalkDocument(KelDocument& document, const std::function<bool(KelISpecObject*)>& each);
// Every rendering material of the document, in container order.
std::vector<KelISpecObject_var> KelRmaListMaterials(KelDocument& document);
// The material named `name` (the first of that name in container order);
// throws naming the materials there are.
KelISpecObject_var KelRmaFindMaterial(KelDocument& document, const std::string& name);
// A name index of a document's materials, for a caller that keeps the
// document open and works on its materials by name many times (a script, the
// editor). While it lives, the functions of this header that find a material
// of `document` by name (KelRmaFindMaterial, KelRmaAddMaterial, set, unset,
// link, ...) ask it, at a cost that does not grow with the document: the
// members added since it last looked, by anyone, are read once, and a
// material removed meanwhile is passed over. It adds no reference to the
// features. One index per document: a second one made while the first lives
// is not asked. It must go before the document.
class KelRmaMaterialIndex {
 public:
  explicit KelRmaMaterialIndex(KelDocument& document);
  ~KelRmaMaterialIndex();
  KelRmaMaterialIndex(const KelRmaMaterialIndex&) = delete;
  KelRmaMaterialIndex& operator=(const KelRmaMaterialIndex&) = delete;

  // The first material named `name` in container order, or null.
  KelISpecObject_var Find(const std::string& name);

 private:
  struct State;
  std::unique_ptr<State> _state;
};
// A new "RenderingMaterial" named `name` carrying a new shader of `kind`.
KelISpecObject_var KelRmaAddMaterial(KelDocument& document, const std::string& name, const std::string& kind);
// The same for a caller that checked already that no material of the
// document has the name (one that adds many, without listing them each time).
KelISpecObject_var KelRmaAddNewMaterial(KelDocument& document, const std::string& name, const std::string& kind);
// The material's shader; throws when it has none.
KelIRmaShader_var KelRmaMaterialShader(KelISpecObject* material);
// The parameter `path` of `shader`: a parameter name, or names joined by
// '.' that follow node links ("bump.height"). Throws naming the parameters.
KelIRmaParameter_var KelRmaFindParameter(KelIRmaShader* shader, const std::string& path);

// `set`: gives the parameter the value read from `words`. Returns the value
// as stored, formatted, a long text shortened (kKelRmaShownValueLimit).
// `changed` (when given) tells whether the parameter held something else: a
// value equal to the stored one by the parameter's test, or "" for a file
// name that has none, changes nothing.
std::string KelRmaSetParameter(KelDocument& document, const std::string& material, const std::string& parameter,
                               const std::vector<std::string>& words, bool* changed = nullptr);
// The same with the words that `wordsOf` gives for the parameter's value
// kind, asked once the parameter is found (a caller whose values have a form
// of their own, such as a script's): the parameter is found once.
std::string KelRmaSetParameterFrom(KelDocument& document, const std::string& material, const std::string& parameter,
                                   const std::function<std::vector<std::string>(const KelRmaValueKind&)>& wordsOf,
                                   bool* changed = nullptr);
// Removes the parameter's stored value, so that it gives its default again,
// and tells the display to redraw the material. False when it had none
// (nothing changes, nothing is sent).
bool KelRmaUnsetParameter(KelDocument& document, const std::string& material, const std::string& parameter);
// `link`: a new node shader of `nodeKind`, added to the parameter's shader
// and linked by the parameter. A parameter linked already is refused, naming
// its node and what was set on it, unless `replace`: the old node is then
// unlinked and deleted (when no other parameter uses it), and *replaced (when
// given) says what went.
KelIRmaShader_var KelRmaLinkParameter(KelDocument& document, const std::string& material, const std::string& parameter,
                                      const std::string& nodeKind, bool replace = false,
                                      std::string* replaced = nullptr);
// What `unlink` did.
struct KelRmaUnlinked {
  std::string nodeType;  // the kind of the node that was linked
  bool deleted = false;  // false: another parameter still drives from the node
};
// `unlink`: cuts the parameter's link and deletes the node it no longer uses.
KelRmaUnlinked KelRmaUnlinkParameter(KelDocument& document, const std::string& material, const std::string& parameter);

// What an upgrade did to one shader.
struct KelRmaShaderUpgrade {
  std::string where;  // "material Red", "material Red, node of bump"
  std::string type;
  int oldVersion = 0;
  int newVersion = 0;
  std::vector<std::string> kept;         // kept their value (or their default)
  std::vector<std::string> fromDefault;  // new, renamed, retyped or not carried
  std::vector<std::string> dropped;      // no longer in the kind
  bool kindNotInstalled = false;         // left as it is: its kind is not installed (versions 0)
};
// Whether any shader of `upgrades` changed version (false: the document is
// as it was).
bool KelRmaUpgradesChanged(const std::vector<KelRmaShaderUpgrade>& upgrades);
// Every shader of every material (node shaders included) through the
// manager's UpgradeShader. Node links of parameters that kept their name and
// type are restored. Throws when a shader cannot be upgraded, and before
// anything changed when a shader was saved by a newer version of its kind
// than the installed one, unless `allowDowngrade`.
std::vector<KelRmaShaderUpgrade> KelRmaUpgradeDocument(KelDocument& document, bool allowDowngrade = false);
// One line per kind (its first shader) of the shaders saved by a newer
// version of their kind than the installed one, in the document or in the
// material named `material`: what `show` and `set` say before they work on
// them with the installed version's defaults and labels.
std::vector<std::string> KelRmaNewerShaders(KelDocument& document, const std::string* material = nullptr);
// The same for the shader of the material named `material` and its nodes.
std::vector<KelRmaShaderUpgrade> KelRmaUpgradeMaterial(KelDocument& document, const std::string& material,
                                                       bool allowDowngrade = false);
void KelRmaPrintUpgrades(const std::vector<KelRmaShaderUpgrade>& upgrades, std::ostream& out);

// What `show` reports of a document, as data for the text and the JSON.
struct KelRmaParameterView {
  std::string name, label, type;
  const KelRmaValueKind* kind = nullptr;  // null: no parameter kind has the type
  bool readable = false;                  // GetValue gave a value
  bool stored = false;                    // a value of its own (else its default)
  KelRmaValue value;
  int node = 0;  // number of the linked node shader, 0 when none
  std::string nodeType;
  std::string missingNodeKind;  // the kind of a linked node that is not installed
  // What MaterialX says of the value (colorspace, unit, unittype), in order.
  std::vector<std::pair<std::string, std::string>> mtlx;
};
struct KelRmaShaderView {
  int number = 0;  // 0 for a material's shader, the node's number otherwise
  std::string type, label, outputType;
  bool hasVersion = false, hasOutputType = false, hasUsage = false;
  int version = 0, usage = 0;
  std::string colorSpace;  // of the MaterialX document its material came from, "" none
  std::vector<KelRmaParameterView> parameters;
  std::vector<KelRmaShaderView> nodes;  // nodes it holds that were not shown before
};
struct KelRmaMaterialView {
  std::string name;
  bool hasShader = false;
  std::string missingKind;  // the kind of its shader when that is not installed (hasShader false)
  KelRmaShaderView shader;
};
// Every material in container order; node shaders are numbered from 1 in the
// order they are met (parameters' links first, then the nodes a shader holds).
std::vector<KelRmaMaterialView> KelRmaViewDocument(KelDocument& document);
// The same, one material at a time, each view handed to `each` and dropped:
// what writes `show` as a stream over a large document.
void KelRmaViewMaterials(KelDocument& document, const std::function<void(const KelRmaMaterialView&)>& each);
// One shader as `show` sees it: its kind, label, version and parameters
// (node numbers counted within this shader only; `nodes` empty).
KelRmaShaderView KelRmaViewShader(KelIRmaShader* shader);
// One parameter as `show` sees it (its node number is 1 when linked).
KelRmaParameterView KelRmaViewParameter(KelIRmaParameter* parameter);
// `show`: materials, shaders, nodes and parameters with labels and values,
// every name escaped (KelRmaText.h), long texts shortened.
void KelRmaShowDocument(KelDocument& document, std::ostream& out);
// `graph`: the shader network as Graphviz DOT.
void KelRmaWriteGraph(KelDocument& document, std::ostream& out);
// `graph --svg`: the same drawn by Graphviz's dot, as SVG text; throws when
// dot is not installed or fails.
std::string KelRmaGraphSvg(KelDocument& document);

// --- the main job ---

// The typical request end to end on an in-memory document; `demoRoot` holds
// a newer version of one sample kind. Returns 0 when the user's values
// survived the upgrade.
int KelRmaRunDemo(std::ostream& out, const std::string& demoRoot);

#endif
