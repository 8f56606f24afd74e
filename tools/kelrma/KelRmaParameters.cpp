// `set`, `link` and `unlink`: a parameter's value and its node link.
#include "KelMtlxTypes.h"
#include "KelRmaHostSupport.h"
#include "KelRmaMtlxKinds.h"
#include "KelRmaText.h"
#include "platform/KelVisu.h"

using namespace kelrma_host;

namespace {

// The value kind of the parameter at `place`; throws for a type no kind has.
const KelRmaValueKind& KindAt(const ParameterPlace& place, const std::string& parameter) {
  const std::string type = TypeOf(place.parameter);
  const KelRmaValueKind* kind = KelRmaFindValueKind(type);
  if (!kind) throw KelRmaHostError("parameter " + parameter + " has the unknown type \"" + type + "\"");
  return *kind;
}

std::string SetAt(const ParameterPlace& place, const std::string& parameter, const KelRmaValueKind* kind,
                  KelRmaValue value) {
  const HRESULT status = place.parameter->SetValue(value.Pointer(*kind));
  if (KelFailed(status)) throw KelRmaHostError("cannot set " + parameter + " (status " + Hex(status) + ")");
  // The parameter reports success once it asked for the write; what it holds
  // afterwards tells whether the document has the value. It takes a value
  // equal (==) to the stored one as unchanged; an empty file name stores
  // nothing, so that the parameter gives its default.
  const bool unset = kind->id == KelRmaValueKindId::Texture && value.text.str().empty();
  // Both of these are read after the write, so they describe the parameter as it now is.
  const bool stored = KelRmaHasStoredValue(*kind, place.parameter);
  KelRmaValue now;
  const bool readable = KelSucceeded(place.parameter->GetValue(now.Pointer(*kind)));
  const auto shown = [&] { return KelRmaShortenedValue(*kind, now, kKelRmaShownValueLimit); };
  // Clearing is judged by nothing being stored any more; a default that cannot be read is no error
  // here, it is just left out of the answer.
  if (unset) {
    if (stored) throw KelRmaHostError(parameter + " was not cleared: it still gives " + shown());
    return readable ? "\"\" (nothing stored; gives its default " + shown() + ")" : "\"\"";
  }
  if (!readable) throw KelRmaHostError("cannot read " + parameter + " back after setting it");
  // Equality alone is not enough: setting 0.5 where the default is 0.5 would compare equal
  // although nothing was stored.
  if (!stored || !KelRmaSameValue(*kind, value, now))
    throw KelRmaHostError(parameter + " was not stored: it still gives " + shown());
  // The text shows the value read back, not the words given.
  return shown();
}

// The set of `words` on the parameter at `place`, of `kind`.
std::string SetWords(const ParameterPlace& place, const KelRmaValueKind& kind, const std::string& parameter,
                     const std::vector<std::string>& words, bool* changed) {
  // Parsing and the type check below come before the write, so refused words leave the parameter
  // as it was.
  KelRmaValue value = KelRmaParseValue(kind, words, parameter);
  // A MaterialX input of a type held as text takes only a value of its type.
  if (kind.form == KelRmaValueForm::Text) {
    const std::string type = KelRmaMtlxInputType(TypeOf(place.owner), NameOf(place.parameter));
    const kel_mtlx::TypeRow* row = kel_mtlx::FindType(type);
    // A type without a row, or whose row asks for no text check, is taken as parsed.
    if (row && row->text != kel_mtlx::TypeRow::kNone)
      if (const std::string why = kel_mtlx::CheckText(type, value.text.str()); !why.empty())
        throw KelRmaHostError(parameter + " holds a MaterialX " + type + ", and " + KelRmaQuoted(value.text.str()) +
                              " is not one: " + why);
  }
  if (changed) {
    // Compared before SetAt, since the old value is gone afterwards. Giving 0.4 to a parameter
    // that shows 0.4 as its default is a change, because nothing was stored; so is replacing a
    // value that cannot be read. An empty file name is a change only if something was stored.
    const bool stored = KelRmaHasStoredValue(kind, place.parameter);
    KelRmaValue before;
    if (kind.id == KelRmaValueKindId::Texture && value.text.str().empty()) *changed = stored;
    else
      *changed = !stored || KelFailed(place.parameter->GetValue(before.Pointer(kind))) ||
                 !KelRmaSameValue(kind, value, before);
  }
  return SetAt(place, parameter, &kind, std::move(value));
}

}  // namespace

std::string KelRmaSetParameter(KelDocument& document, const std::string& material, const std::string& parameter,
                               const std::vector<std::string>& words, bool* changed) {
  const ParameterPlace place = FindPlace(document, material, parameter);
  return SetWords(place, KindAt(place, parameter), parameter, words, changed);
}

std::string KelRmaSetParameterFrom(KelDocument& document, const std::string& material, const std::string& parameter,
                                   const std::function<std::vector<std::string>(const KelRmaValueKind&)>& wordsOf,
                                   bool* changed) {
  const ParameterPlace place = FindPlace(document, material, parameter);
  // The kind is found first because `wordsOf` chooses its words by it; for an unknown type this
  // throws and `wordsOf` is not called.
  const KelRmaValueKind& kind = KindAt(place, parameter);
  return SetWords(place, kind, parameter, wordsOf(kind), changed);
}

bool KelRmaUnsetParameter(KelDocument& document, const std::string& material, const std::string& parameter) {
  // The material is kept as well as its shader's parameter, since the change event below is sent
  // on the material.
  KelISpecObject_var owner = KelRmaFindMaterial(document, material);
  const ParameterPlace place = FindPlace(KelRmaMaterialShader(owner), parameter);
  const KelRmaValueKind& kind = KindAt(place, parameter);
  // False means there was nothing to unset; no event is sent then.
  if (kind.form == KelRmaValueForm::None || !KelRmaHasStoredValue(kind, place.parameter)) return false;
  if (!KelRmaUnsetStoredValue(kind, place.parameter)) throw KelRmaHostError("cannot unset " + parameter);
  // The display is told as for any other change of the material's values.
  KelIModelEvents_var events(owner.get());
  if (events) {
    KelModifyAttribut event(owner.get(), KelBaseUnknown_var(owner.get()), IID_KelIGraphicMaterial(), KelAttributKindAll,
                            KelPathElement(nullptr));
    events->Dispatch(event);
  }
  return true;
}

namespace {

// "the KelSampleBump node of bump and what was set on it: height = 0.4".
std::string DescribeNode(KelIRmaShader* node, const std::string& parameter) {
  // Lists what would be lost with the node: stored values and nested links, not defaults. An input
  // with both a value and a link is listed twice. The text must begin with "the ", as
  // KelRmaLinkParameter cuts off those four characters.
  std::vector<std::string> held;
  for (const KelIRmaParameter_var& inner : Parameters(node)) {
    const KelRmaValueKind* kind = KelRmaFindValueKind(TypeOf(inner));
    KelRmaValue value;
    if (kind && KelRmaHasStoredValue(*kind, inner) && KelSucceeded(inner->GetValue(value.Pointer(*kind))))
      held.push_back(KelRmaSafeText(NameOf(inner)) + " = " + KelRmaShortenedValue(*kind, value, 60));
    if (KelIRmaShader_var nested = KelRmaNodeOf(inner))
      held.push_back(KelRmaSafeText(NameOf(inner)) + " -> a " + KelRmaSafeText(TypeOf(nested)) + " node");
  }
  return "the " + KelRmaSafeText(TypeOf(node)) + " node of " + KelRmaSafeText(parameter) +
         (held.empty() ? std::string(" (nothing set on it)") : " and what was set on it: " + KelRmaListed(held));
}

}  // namespace

KelRmaUnlinked KelRmaUnlinkParameter(KelDocument& document, const std::string& material, const std::string& parameter) {
  ParameterPlace place = FindPlace(document, material, parameter);
  KelIRmaShader_var node = KelRmaNodeOf(place.parameter);
  // A link to a node of a kind that is not installed gives no node but does give a kind name,
  // which sets it apart from a parameter with no link.
  if (!node && !MissingNodeKind(place.parameter).empty())
    throw KindNotInstalled("the node of " + KelRmaSafeText(parameter), MissingNodeKind(place.parameter));
  if (!node) throw KelRmaHostError("parameter " + parameter + " is not linked to a node shader");
  place.parameter->SetNode(nullptr);  // its status says whether the node left its shader, not a failure
  // The link itself is read again to learn whether it is gone.
  if (KelRmaNodeOf(place.parameter)) throw KelRmaHostError("cannot unlink " + parameter);
  KelISpecObject_var nodeFeature(node.get());
  // Asked after the link was cut, so that this parameter no longer counts among the users. The
  // unique_ptr frees the returned list.
  std::unique_ptr<KelListOfPointingAttributes> users(
      nodeFeature->ListPointingAttributes(KelIRmaParameter::ClassName(), KelUnicodeString(), KelUnicodeString()));
  KelRmaUnlinked done;
  // Copied now, because the node may be deleted below.
  done.nodeType = TypeOf(node);
  if (users && !users->IsEmpty()) return done;  // another parameter still drives from it
  // Compared by identity, as two interface pointers to one object can differ. The shader lets go
  // of the node before its feature is deleted.
  for (const KelIRmaShader_var& kept : Nodes(place.owner))
    if (Identity(kept) == Identity(node)) place.owner->RemoveNode(node);
  DeleteShaderFeature(node);
  done.deleted = true;
  return done;
}

KelIRmaShader_var KelRmaLinkParameter(KelDocument& document, const std::string& material, const std::string& parameter,
                                      const std::string& nodeKind, bool replace, std::string* replaced) {
  ParameterPlace place = FindPlace(document, material, parameter);
  const std::string type = TypeOf(place.parameter);
  // This and the check for a missing kind come before the old node is touched, so a refused
  // request keeps the existing link.
  RequireOffered(nodeKind, 2, type, "a node of " + KelRmaSafeText(parameter));
  if (!KelRmaNodeOf(place.parameter) && !MissingNodeKind(place.parameter).empty())
    throw KindNotInstalled("the node of " + KelRmaSafeText(parameter), MissingNodeKind(place.parameter));
  if (KelIRmaShader_var old = KelRmaNodeOf(place.parameter)) {
    // Described before the unlinking, which may delete the node.
    const std::string what = DescribeNode(old, parameter);
    if (!replace)
      throw KelRmaHostError(KelRmaSafeText(parameter) + " is already linked to a " + KelRmaSafeText(TypeOf(old)) +
                            " node; linking it again deletes " + what + " (give --replace to do so)");
    const KelRmaUnlinked done = KelRmaUnlinkParameter(document, material, parameter);
    // Cutting four characters turns "the KelSampleBump node of bump..." into "unlinked
    // KelSampleBump node of bump...".
    if (replaced)
      *replaced =
          done.deleted ? "deleted " + what : "unlinked " + what.substr(4) + "; another parameter still uses that node";
  }
  // The new node goes where the owning shader lives, or into the document's container when the
  // shader gives none. KelAdopt takes over the returned reference instead of adding one.
  KelIContainer_var container(KelAdopt, KelISpecObject_var(place.owner.get())->GetContainer());
  if (!container) container = KelRmaDocumentContainer(document);
  KelIRmaShader_var node = CreateShaderOf(container, nodeKind);
  // The shader holds the node first, then the parameter links to it; a failure undoes these steps
  // in reverse.
  HRESULT status = place.owner->AddNode(node);
  if (KelSucceeded(status)) {
    status = place.parameter->SetNode(node);
    // A success status is not trusted alone: the link must read back as this very node, or it is
    // treated as failed.
    if (KelSucceeded(status) && Identity(KelRmaNodeOf(place.parameter)) != Identity(node)) status = E_FAIL;
    if (KelFailed(status)) place.owner->RemoveNode(node);
  }
  if (KelFailed(status)) {
    // Reached whether AddNode or SetNode failed, so no unused node stays in the document.
    DeleteShaderFeature(node);
    throw KelRmaHostError("cannot link " + parameter + " to a " + nodeKind + " node (status " + Hex(status) + ")");
  }
  return node;
}
