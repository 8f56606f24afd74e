/*
 * Builds a process-wide table of the registered shader kinds from their catalog resources, and
 * reads and writes the MaterialX attributes held on a shader. The table's constructor takes just
 * the type and node of each kind; a lookup by type or by node then fills in the rest under one
 * mutex before it hands the kind out. The input type of a single kind can also be had without the
 * table, from one resource. A shader's attributes travel as two texts, the colour space and a list
 * of lines "input attribute value", which reading splits and writing joins.
 */
#include "KelRmaMtlxKinds.h"

#include <set>

#include "KelMtlxTypes.h"
#include "KelRmaHostSupport.h"
#include "catalog/KelRmaKindResources.h"
#include "platform/KelSystem.h"

namespace {

// The "a:b, c:d" lists of the Mtlx.* resources as pairs.
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& list) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // For "a:b, c:d" the first comma is at 3, which gives "a:b" and start 4; no further comma makes
  // end 8, and the trimmed rest gives "c:d". An entry without a colon is dropped.
  for (size_t start = 0; start < list.size();) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = KelTrim(list.substr(start, end - start));
    const size_t colon = entry.find(':');
    if (colon != std::string::npos) pairs.emplace_back(entry.substr(0, colon), entry.substr(colon + 1));
    start = end + 1;
  }
  return pairs;
}

// `found` tells an absent resource from an empty one, which the returned text alone cannot.
std::string Resource(const std::string& catalog, const char* key, bool* found = nullptr) {
  KelString text;
  const int exists = KelRscCatalog::BuildResource(catalog.c_str(), key, text, nullptr, 0, "");
  if (found) *found = exists != 0;
  return text.str();
}

}  // namespace

const std::string& KelRmaMtlxKind::InputType(std::string_view name) const {
  // The result is a reference, so a miss needs a string that outlives the call.
  static const std::string none;
  const auto found = inputIndex.find(name);
  return found == inputIndex.end() ? none : inputs[found->second].second;
}

const std::string* KelRmaMtlxKind::VersionOf(const std::string& name) const {
  for (const auto& version : versions)
    if (version.first == name) return &version.second;
  return nullptr;
}

std::vector<std::string> KelRmaMtlxInputNames(const KelRmaMtlxKind& kind, const std::vector<std::string>& names) {
  if (kind.fromMtlx) return names;
  std::vector<std::string> valid;
  std::set<std::string> taken;
  for (const std::string& name : names) {
    const std::string base = kel_mtlx::ValidName(name);
    std::string unique = base;
    // The insert both tests and claims a name. For "a b", "a_b_2", "a_b" the first two give "a_b"
    // and "a_b_2"; the third finds both taken and becomes "a_b_3".
    for (int n = 2; !taken.insert(unique).second; ++n) unique = base + "_" + std::to_string(n);
    valid.push_back(unique);
  }
  return valid;
}

namespace {

KelSpecAttrKeyServices g_colorSpace = {"KelRmaCatalog", kel_mtlx::key::kShaderStartUp, kel_mtlx::key::kColorSpace,
                                       nullptr};
KelSpecAttrKeyServices g_inputAttributes = {"KelRmaCatalog", kel_mtlx::key::kShaderStartUp,
                                            kel_mtlx::key::kInputAttributes, nullptr};

// The access and the two keys of a MaterialX shader; false for another kind.
bool Keys(KelIRmaShader* shader, KelISpecAttrAccess_var& access, KelISpecAttrKey*& colorSpace,
          KelISpecAttrKey*& inputs) {
  if (!shader) return false;
  access = KelISpecAttrAccess_var(shader->GetImpl());
  if (!access) return false;
  colorSpace = g_colorSpace._key ? g_colorSpace._key : KelSpecAttrKeyServices::Get(g_colorSpace, access);
  inputs = g_inputAttributes._key ? g_inputAttributes._key : KelSpecAttrKeyServices::Get(g_inputAttributes, access);
  // Both attributes must exist on the shader, so callers can use either key without a further
  // check.
  return colorSpace && inputs && access->HasAttribute(colorSpace) && access->HasAttribute(inputs);
}

std::string Text(KelISpecAttrAccess* access, KelISpecAttrKey* key) {
  // An unset attribute reads as "", the counterpart of writing, which unsets an attribute for an
  // empty text.
  if (!access->IsValuated(key)) return "";
  return access->GetString(key).CastToCharPtr();
}

}  // namespace

std::string KelRmaMtlxInputType(const std::string& kind, const std::string& input) {
  // Where an input is listed twice the first entry wins, as it does in `inputIndex`.
  for (const auto& entry : Pairs(Resource(kind, kel_mtlx::key::kInputs)))
    if (entry.first == input) return entry.second;
  return "";
}

std::vector<std::pair<std::string, std::string>> KelRmaMtlxAttributes::Of(const std::string& input) const {
  std::vector<std::pair<std::string, std::string>> of;
  for (const Entry& entry : inputs)
    if (entry.input == input) of.emplace_back(entry.attribute, entry.value);
  return of;
}

bool KelRmaMtlxReadAttributes(KelIRmaShader* shader, KelRmaMtlxAttributes& attributes) {
  // Emptied before anything can fail, so that a false return leaves nothing from an earlier
  // shader.
  attributes = KelRmaMtlxAttributes();
  KelISpecAttrAccess_var access;
  KelISpecAttrKey *colorSpace = nullptr, *inputs = nullptr;
  if (!Keys(shader, access, colorSpace, inputs)) return false;
  attributes.colorSpace = Text(access, colorSpace);
  const std::string lines = Text(access, inputs);
  for (size_t start = 0; start < lines.size();) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(start, end - start);
    // Only the first two spaces separate, so a value may hold spaces: "file colorspace lin rec709"
    // splits at 4 and 15 into "file", "colorspace" and "lin rec709". A line with fewer than two
    // spaces is skipped.
    const size_t first = line.find(' '), second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second != std::string::npos)
      attributes.inputs.push_back(
          {line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    start = end + 1;
  }
  return true;
}

bool KelRmaMtlxWriteAttributes(KelIRmaShader* shader, const KelRmaMtlxAttributes& attributes) {
  KelISpecAttrAccess_var access;
  KelISpecAttrKey *colorSpace = nullptr, *inputs = nullptr;
  if (!Keys(shader, access, colorSpace, inputs)) return false;
  std::string lines;
  for (const KelRmaMtlxAttributes::Entry& entry : attributes.inputs)
    lines += (lines.empty() ? "" : "\n") + entry.input + " " + entry.attribute + " " + entry.value;
  const auto write = [&](KelISpecAttrKey* key, const std::string& text) {
    // Clearing what is already unset counts as success and leaves the attribute alone.
    return text.empty() ? (access->IsValuated(key) ? access->UnsetValue(key) : S_OK)
                        : access->SetString(key, KelUnicodeString(text.c_str()));
  };
  // The input lines are written only after the colour space succeeded; a failed write gives false
  // too.
  return KelSucceeded(write(colorSpace, attributes.colorSpace)) && KelSucceeded(write(inputs, lines));
}

const KelRmaMtlxKinds& KelRmaMtlxKinds::Get() {
  // Allocated and not deleted, so kinds handed out stay valid until the process ends.
  static const KelRmaMtlxKinds* kinds = new KelRmaMtlxKinds();
  return *kinds;
}

KelRmaMtlxKinds::KelRmaMtlxKinds() {
  for (const std::string& type : kelrma_host::RegisteredKinds()) {
    KelRmaMtlxKind kind;
    kind.type = type;
    // Having a node resource is what makes a kind a MaterialX one.
    kind.node = Resource(type, kel_mtlx::key::kNode, &kind.fromMtlx);
    // Written under its own type name when it is not from MaterialX.
    if (!kind.fromMtlx) kind.node = kel_mtlx::ValidName(type);
    // Taken before the push, so the size is the index the new kind gets.
    _byType[type] = _kinds.size();
    _kinds.push_back(std::move(kind));
  }
  // A separate loop, because a growing `_kinds` moves its elements and would leave these pointers
  // dangling.
  for (const KelRmaMtlxKind& kind : _kinds) _byNode[kind.node].push_back(&kind);
}

void KelRmaMtlxKinds::Complete(KelRmaMtlxKind& kind) {
  if (kind.complete) return;
  const std::string& type = kind.type;
  kind.usage = KelRmaParseUsage(Resource(type, "Usage"));
  if (kind.fromMtlx) {
    kind.nodedef = Resource(type, kel_mtlx::key::kNodeDef);
    kind.version = Resource(type, kel_mtlx::key::kVersion);
    kind.output = Resource(type, kel_mtlx::key::kOutput);
    kind.outputType = Resource(type, kel_mtlx::key::kOutputType);
    kind.instanceType = Resource(type, kel_mtlx::key::kInstanceType);
    kind.inputs = Pairs(Resource(type, kel_mtlx::key::kInputs));
    kind.versions = Pairs(Resource(type, kel_mtlx::key::kNodeDefs));
    // The kind has its place for good: the index points into its names.
    for (size_t k = 0; k < kind.inputs.size(); ++k) kind.inputIndex.emplace(kind.inputs[k].first, k);
  } else {
    // A material kind is a surface shader.
    kind.nodedef = "ND_" + kind.node;
    kind.output = "out";
    const std::string mapped = kel_mtlx::MtlxTypeOf(Resource(type, "OutputType"));
    // An odd usage gives "surfaceshader" whatever the output type; usage 2 gives the mapped type,
    // or "surfaceshader" when there is no mapping.
    kind.outputType = (kind.usage & 1) || mapped.empty() ? "surfaceshader" : mapped;
    kind.instanceType = kind.outputType;
  }
  kind.complete = true;
}

const KelRmaMtlxKind* KelRmaMtlxKinds::Find(const std::string& type) const {
  auto it = _byType.find(type);
  if (it == _byType.end()) return nullptr;
  // The indexes do not change after construction, so just the completing needs the lock.
  const std::lock_guard<std::mutex> lock(_completing);
  Complete(_kinds[it->second]);
  return &_kinds[it->second];
}

const std::vector<const KelRmaMtlxKind*>& KelRmaMtlxKinds::WithNode(const std::string& node) const {
  static const std::vector<const KelRmaMtlxKind*> none;
  auto it = _byNode.find(node);
  if (it == _byNode.end()) return none;
  const std::lock_guard<std::mutex> lock(_completing);
  // The indexed pointers are const; their distance from the start of `_kinds` gives the element
  // that can be written.
  for (const KelRmaMtlxKind* kind : it->second) Complete(_kinds[static_cast<size_t>(kind - _kinds.data())]);
  return it->second;
}
