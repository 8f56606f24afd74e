// Helpers the kelrma command groups share.
#include "KelRmaHostSupport.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "KelRmaText.h"
#include "catalog/KelRmaShaderLists.h"
#include "manager/KelRmaShaderManager.h"

namespace kelrma_host {

namespace {

// Characters of `text` as KelUnicodeString counts them, without a copy.
size_t Width(const std::string& text) {
  // The bytes are read as unsigned because a plain char may be signed: a byte such as 0xC3 would
  // then be negative, pass the test below 0x80 and be counted as a character of its own.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  size_t count = 0;
  for (; p < end; ++count) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const int n = KelUtf8SequenceLength(p, end);
    // Where no sequence length comes back, the byte counts as one character. The step is thus at
    // least one byte, which is what makes the loop end on text that is not UTF-8.
    p += n > 0 ? n : 1;
  }
  return count;
}

}  // namespace

std::string Hex(HRESULT status) {
  // "0x", eight digits and the terminating null take 11 bytes, so 16 are enough for a 32-bit
  // status.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08x", static_cast<unsigned>(status));
  return buffer;
}

KelRmaShaderManager* Manager() {
  // Callers here use the result without a test of their own, so a null manager has to end in the
  // throw and not in the return.
  KelRmaShaderManager* manager = KelRmaShaderManager::GetManager();
  if (!manager) throw KelRmaHostError("the shader manager is not available");
  return manager;
}

std::string TypeOf(KelIRmaShader* shader) {
  KelString type;
  // A null shader and a failed GetType both give "", so a caller cannot tell one from the other by
  // the result.
  return shader && KelSucceeded(shader->GetType(type)) ? type.str() : std::string();
}

std::string NameOf(KelIRmaParameter* parameter) {
  KelString name;
  return parameter && KelSucceeded(parameter->GetName(name)) ? name.str() : std::string();
}

std::string TypeOf(KelIRmaParameter* parameter) {
  KelString type;
  return parameter && KelSucceeded(parameter->GetType(type)) ? type.str() : std::string();
}

std::string LabelOf(KelBaseUnknown* object) {
  // The handle is empty when the object is null or does not offer the alias interface; both give
  // "".
  KelIAlias_var alias(object);
  return alias ? alias->GetAlias().str() : std::string();
}

std::string DisplayName(KelBaseUnknown* feature) {
  KelISpecObject_var object(feature);
  return object ? object->GetDisplayName().str() : std::string();
}

// The identity of a feature, whatever interface reaches it.
const void* Identity(KelBaseUnknown* object) {
  // Two pointers to one feature may differ by interface, so both are brought to the same interface
  // before they are compared. The handle is local: the result is for comparison and does not keep
  // the feature alive.
  KelISpecObject_var identity(object);
  return identity.get();
}

std::vector<KelIRmaParameter_var> Parameters(KelIRmaShader* shader) { return KelRmaParametersOf(shader); }

std::vector<KelIRmaShader_var> Nodes(KelIRmaShader* shader) { return KelRmaNodesOf(shader); }

namespace {

KelSpecAttrKeyServices g_materialShaderKey = {"RenderingMaterial", "RenderingMaterial", "Shader", nullptr};

// The start-up of the feature `access` links through `key` when it is an
// opaque feature (its kind not installed), else "".
std::string OpaqueLinked(KelISpecAttrAccess* access, KelISpecAttrKey* key) {
  // Null arguments are let through to here on purpose: callers pass on the key they got without
  // testing it.
  if (!access || !key || !access->HasAttribute(key)) return "";
  KelISpecObject_var linked(KelAdopt, access->GetSpecObject(key, 0));
  std::string startUp;
  return KelIsOpaqueFeature(linked, &startUp) ? startUp : "";
}

}  // namespace

std::string MissingShaderKind(KelBaseUnknown* material) {
  KelISpecAttrAccess_var access(material);
  if (!access) return "";
  // A key already held in the global is used as it stands; Get is called only while there is none.
  KelISpecAttrKey* key =
      g_materialShaderKey._key ? g_materialShaderKey._key : KelSpecAttrKeyServices::Get(g_materialShaderKey, access);
  return OpaqueLinked(access, key);
}

std::string MissingNodeKind(KelIRmaParameter* parameter) {
  if (!parameter) return "";
  KelISpecAttrAccess_var access(parameter->GetImpl());
  return access ? OpaqueLinked(access, KelKeySetKelRmaCatalog::GetKeyKelRmaParameterNode(access)) : "";
}

KelIRmaShader_var LinkedNode(KelIRmaParameter* parameter, std::string* missingKind) {
  // Cleared before the first return, so that a string reused from an earlier call does not keep
  // that call's kind when this parameter links nothing.
  if (missingKind) missingKind->clear();
  if (!parameter) return KelIRmaShader_var();
  // An attribute that holds no value links nothing: neither a node nor a
  // feature of a kind not installed.
  KelISpecAttrAccess_var access(parameter->GetImpl());
  KelISpecAttrKey* key = access ? KelKeySetKelRmaCatalog::GetKeyKelRmaParameterNode(access) : nullptr;
  if (!key || !access->IsValuated(key)) return KelIRmaShader_var();
  KelIRmaShader_var node = KelRmaNodeOf(parameter);
  // The kind is looked up only when the link holds something and yet no node came of it; with a
  // node found, the string stays "".
  if (!node && missingKind) *missingKind = OpaqueLinked(access, key);
  return node;
}

KelRmaKindNotInstalled KindNotInstalled(const std::string& what, const std::string& kind) {
  // The exception is returned and not thrown, so that callers write the throw themselves, as
  // FindPlace does, and the end of the path shows in their code.
  return KelRmaKindNotInstalled(what + " is of the kind " + KelRmaSafeText(kind) +
                                ", which is not installed: the document keeps it as it is, but it cannot be worked on "
                                "until the framework of that kind is installed");
}

std::vector<std::string> OfferedKinds(unsigned usageMask, const std::string& outputType) {
  KelListValKelString types;
  KelListValKelUnicodeString labels;
  KelString output(outputType);
  Manager()->ListAvailableShaders(usageMask, output, types, labels);
  std::vector<std::string> names;
  for (const KelString& type : types) names.push_back(type.str());
  return names;
}

// The three usage bits are joined into one mask, 259, and the empty output type leaves the output
// open.
std::vector<std::string> RegisteredKinds() { return OfferedKinds(1 | 2 | 256, ""); }

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + KelRmaSafeText(name);
  return text;
}

namespace {

// `kinds` for a message of one line: every one when they are few, else the
// first ones, how many there are and the listing that has them all.
std::string KindList(const std::vector<std::string>& kinds, const std::string& listing) {
  // An empty list still has to read as a sentence: "(installed kinds: none)".
  if (kinds.empty()) return "none";
  return KelRmaListed(kinds, "`" + listing + "` lists them");
}

}  // namespace

void RequireKind(const std::string& kind) {
  // The name must match exactly, case included.
  const std::vector<std::string> kinds = RegisteredKinds();
  if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
    throw KelRmaKindNotInstalled("unknown shader kind " + KelRmaNamed(kind) +
                                 " (installed kinds: " + KindList(kinds, "kelrma kinds") + ")");
}

// The listings that name the kinds are made on the failing paths only: a kind
// offered is registered, and CreateShader itself refuses an unknown kind.
void RequireOffered(const std::string& kind, unsigned usageMask, const std::string& outputType,
                    const std::string& place) {
  const std::vector<std::string> offered = OfferedKinds(usageMask, outputType);
  if (std::find(offered.begin(), offered.end(), kind) != offered.end()) return;
  // Goes first so that an unknown kind is refused as KelRmaKindNotInstalled, which callers can
  // tell apart. When it returns, the kind is registered and merely does not fit.
  RequireKind(kind);
  const std::string wanted = "usage " + KelRmaUsageText(static_cast<int>(usageMask)) +
                             (outputType.empty() ? "" : ", output " + KelRmaSafeText(outputType));
  // Masks 1 and 2 are given by their words, others by their number. Mask 2 with the output type
  // "color" makes the listing `kelrma kinds --usage texture --output color`.
  const std::string usage = usageMask == 1 ? "material" : usageMask == 2 ? "texture" : std::to_string(usageMask);
  const std::string listing =
      "kelrma kinds --usage " + usage + (outputType.empty() ? "" : " --output " + KelRmaSafeText(outputType));
  throw KelRmaHostError(KelRmaSafeText(kind) + " does not fit " + place + "; kinds that fit (" + wanted +
                        "): " + KindList(offered, listing));
}

bool HasStartUp(const std::string& kind) {
  KelOsmSUHandler handler(KelUnicodeString(kind), KelUnicodeString(""), KelUnicodeString("KelRmaCatalog.feat"));
  KelISpecObject_var startUp;
  // Both are needed: a success status with no feature also counts as no start-up.
  return KelSucceeded(handler.RetrieveSU(startUp)) && startUp;
}

std::string NoStartUpReason(const std::string& kind) {
  return "the catalog KelRmaCatalog.feat has no start-up " + kind;
}

KelIRmaShader_var CreateShaderOf(KelIContainer* container, const std::string& kind) {
  KelIContainer_var target(container);
  KelString type(kind);
  KelIRmaShader_var shader;
  const HRESULT status = Manager()->CreateShader(target, type, shader.Put());
  // A success status with a null shader is a failure too. The causes are then tried from the most
  // telling to the least: a kind not registered, a start-up not in the catalog, and last the bare
  // status.
  if (KelFailed(status) || !shader) {
    RequireKind(kind);
    if (!HasStartUp(kind))
      throw KelRmaHostError("cannot create a shader of kind " + kind + ": " + NoStartUpReason(kind));
    throw KelRmaHostError("cannot create a shader of kind " + kind + " (status " + Hex(status) + ")");
  }
  return shader;
}

// Deletes a shader feature made by CreateShader, and the intermediate
// feature of its kind it was made from when nothing else uses that one.
void DeleteShaderFeature(KelIRmaShader* shader) {
  KelISpecObject_var feature(shader);
  if (!feature) return;
  // The reference is fetched and judged before the shader is removed, while the shader can still
  // be asked. It counts as intermediate when it is not a start-up and has the shader's own type
  // name; a start-up must stay, as other shaders are made from it.
  KelISpecObject_var reference(KelAdopt, feature->GetReference());
  const bool intermediate = reference && !reference->IsStartUp() && reference->GetTypeName() == feature->GetTypeName();
  LifeCycleObject_var(feature.get())->Remove(0);
  if (!intermediate) return;
  KelIContainer_var container(KelAdopt, reference->GetContainer());
  // Listed after the shader's removal, so that the shader just deleted is not taken for a user of
  // the reference. No list at all counts as an empty one.
  std::unique_ptr<KelListOfPointingAttributes> pointing(
      reference->ListPointingAttributes("", KelUnicodeString(), KelUnicodeString()));
  if (container && (!pointing || pointing->IsEmpty())) LifeCycleObject_var(reference.get())->Remove(0);
}

ParameterPlace FindPlace(KelIRmaShader* shader, const std::string& path) {
  const std::vector<KelIRmaParameter_var> parameters = Parameters(shader);
  // The whole path is compared before it is split, so a parameter whose own name holds a dot is
  // found ahead of a link of that name.
  for (const KelIRmaParameter_var& parameter : parameters)
    if (NameOf(parameter) == path) return {parameter, KelIRmaShader_var(shader)};
  // Split at the first dot only: "coat.map.scale" looks for the link "coat" here, and the call on
  // its node gets "map.scale".
  const size_t dot = path.find('.');
  if (dot != std::string::npos) {
    const std::string head = path.substr(0, dot);
    for (const KelIRmaParameter_var& parameter : parameters) {
      if (NameOf(parameter) != head) continue;
      KelIRmaShader_var node = KelRmaNodeOf(parameter);
      if (!node && !MissingNodeKind(parameter).empty())
        throw KindNotInstalled("the node of " + KelRmaSafeText(head), MissingNodeKind(parameter));
      if (!node) throw KelRmaHostError("parameter " + head + " is not linked to a node shader");
      // The owner in the result is therefore the innermost node, not the shader the search began
      // with, and a failure further down names that node's parameters and the rest of the path.
      return FindPlace(node, path.substr(dot + 1));
    }
  }
  std::vector<std::string> names;
  for (const KelIRmaParameter_var& parameter : parameters) names.push_back(NameOf(parameter));
  throw KelRmaHostError("no parameter " + KelRmaNamed(path) + " in shader " + KelRmaSafeText(TypeOf(shader)) +
                        " (parameters: " + (names.empty() ? std::string("none") : KelRmaListed(names)) + ")");
}

ParameterPlace FindPlace(KelDocument& document, const std::string& material, const std::string& path) {
  KelISpecObject_var feature = KelRmaFindMaterial(document, material);
  KelIRmaShader_var shader = KelRmaMaterialShader(feature);
  return FindPlace(shader, path);
}

// Rows of cells; the last column is not padded. Each cell's width is
// counted once.
void PrintTable(const std::vector<std::vector<std::string>>& rows, std::string& out, const std::string& indent) {
  // `cells` is one flat list without row marks, so the second pass has to visit the padded cells
  // in exactly the order of the first.
  std::vector<size_t> widths, cells;  // widest per column; each padded cell's, row by row
  for (const auto& row : rows)
    for (size_t i = 0; i + 1 < row.size(); ++i) {
      // Rows may differ in length, so columns are added as they turn up. A row's last cell does
      // not widen its column, even where longer rows go on.
      if (widths.size() <= i) widths.resize(i + 1, 0);
      cells.push_back(Width(row[i]));
      widths[i] = std::max(widths[i], cells.back());
    }
  // Each line is sized once and its cells copied into it.
  size_t cell = 0;
  for (const auto& row : rows) {
    // Lengths are in bytes but padding is in characters, hence both row[i].size() and the counted
    // width. With no indent, the row "ab", "x" and a first column 4 wide take 2 + (4 - 2 + 2) + 1
    // + 1 = 8 bytes, the last one for the line break.
    size_t length = indent.size() + 1;
    for (size_t i = 0; i < row.size(); ++i)
      length += row[i].size() + (i + 1 < row.size() ? widths[i] - cells[cell + i] + 2 : 0);
    const size_t start = out.size();
    out.resize(start + length);
    // Taken after the resize, which may move the text; nothing may grow `out` until the line is
    // finished.
    char* const line = &out[start];
    char* p = std::copy(indent.begin(), indent.end(), line);
    for (size_t i = 0; i < row.size(); ++i) {
      p = std::copy(row[i].begin(), row[i].end(), p);
      // `cell` moves on here only; the length sum above reads ahead from it with an offset.
      if (i + 1 < row.size()) p = std::fill_n(p, widths[i] - cells[cell++] + 2, ' ');
    }
    while (p > line && p[-1] == ' ') --p;
    *p++ = '\n';
    // Blanks at the end of the line, left by an empty last cell for instance, were stepped back
    // over, so the line can be shorter than the room made for it and the rest is cut off.
    out.resize(static_cast<size_t>(p - out.data()));
  }
}

void PrintTable(const std::vector<std::vector<std::string>>& rows, std::ostream& out, const std::string& indent) {
  std::string text;
  PrintTable(rows, text, indent);
  // Written unformatted and in one go, so a width or fill set on the stream does not touch the
  // table.
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace kelrma_host
