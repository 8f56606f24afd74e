// The mirrored dialog backend: elements, buttons and their view.
#include "platform/KelDlgMirror.h"

#include <algorithm>
#include <exception>
#include <unordered_map>

namespace {

// The mirror state of each live mirrored dialog, so that a new element finds
// the view of its parent whichever class the parent is.
std::unordered_map<const KelDialog*, KelDlgMirrorState*>& Mirrored() {
  // Allocated once and never destroyed, so that a mirrored dialog destroyed during static
  // destruction can still erase its entry.
  static auto* states = new std::unordered_map<const KelDialog*, KelDlgMirrorState*>();
  return *states;
}

KelDlgMirrorState* MirrorOf(const KelDialog* dialog) {
  // Null means no dialog or one without mirror state; callers treat both as having no parent in a
  // view.
  if (!dialog) return nullptr;
  auto found = Mirrored().find(dialog);
  return found == Mirrored().end() ? nullptr : found->second;
}

}  // namespace

// --- state ---

KelDlgMirrorState::KelDlgMirrorState(KelDialog* owner, KelDialog* parent, const char* kind)
    : _owner(owner), _kind(kind ? kind : "") {
  KelDlgMirrorState* parentState = MirrorOf(parent);
  // A mirrored parent shares its view with the new element; otherwise the element starts a view of
  // its own and becomes its root. The shared pointer keeps the view alive until the last state in
  // it is gone.
  _view = parentState ? parentState->_view : std::make_shared<KelDlgView>();
  _id = _view->Enter(this, parentState ? parent : nullptr);
  Mirrored()[owner] = this;
}

KelDlgMirrorState::~KelDlgMirrorState() {
  // Runs while the owner is itself being destroyed, so nothing here calls the owner: the map needs
  // its address only and the view its id.
  Mirrored().erase(_owner);
  _view->Leave(_id);
}

void KelDlgMirrorState::Changed() const { _view->Touch(); }

// --- elements ---

KelDlgElement::KelDlgElement(KelDialog* parent, const char* kind, const char* name)
    : KelDialog(parent, name), _state(this, parent, kind) {}

// Children go while _state still exists, so that they leave the view before their parent does and
// Changed still has a state to work on.
KelDlgElement::~KelDlgElement() { ClearChildren(); }

KelDlgElement* KelDlgElement::Add(KelDlgElement* parent, const char* kind, const char* name) {
  KelDlgElement* element = new KelDlgElement(parent, kind, name);
  // The parent takes over the reference made by new, so the returned pointer is borrowed. With a
  // null parent the caller holds that reference.
  if (parent) parent->Adopt(element);
  return element;
}

void KelDlgElement::Adopt(KelDialog* child) {
  // Adopting decides lifetime only. The child's place in the view was fixed by the parent given to
  // its constructor.
  if (child) _children.emplace_back(KelAdopt, child);
  _state.Changed();
}

// Drops this element's references only: a child that is also held elsewhere lives on and keeps its
// entry in the view.
void KelDlgElement::ClearChildren() {
  // Last first, so that a control goes before the ones made before it.
  while (!_children.empty()) _children.pop_back();
  _state.Changed();
}

const KelMetaClass* KelDlgElement::MetaObject() {
  static const KelMetaClass* meta = fct_RetrieveMetaObject("KelDlgElement", Implementation, KelDialog::MetaObject(),
                                                           "KelDlgElement", "KelPlatform", sizeof(KelDlgElement));
  return meta;
}
const KelMetaClass* KelDlgElement::GetMetaObject() const { return MetaObject(); }

void KelDlgElement::SetSensitivity(unsigned long state) {
  KelDialog::SetSensitivity(state);
  _state.Changed();
}

void KelDlgElement::RequestDelayedDestruction() {
  // The element disappears from Tree as soon as it is flagged, while its entry stays until the
  // object is really destroyed.
  KelDialog::RequestDelayedDestruction();
  _state.Changed();
}

KelDlgElement& KelDlgElement::SetTitle(const std::string& title) {
  _state.title = title;
  _state.Changed();
  return *this;
}

KelDlgElement& KelDlgElement::SetValue(const std::string& value) {
  _state.value = value;
  _state.Changed();
  return *this;
}

KelDlgElement& KelDlgElement::SetChoices(std::vector<KelDlgChoice> choices) {
  _state.choices = std::move(choices);
  _state.Changed();
  return *this;
}

KelDlgElement& KelDlgElement::SetAttribute(const std::string& key, const std::string& value) {
  _state.attributes[key] = value;
  _state.Changed();
  return *this;
}

KelDlgElement& KelDlgElement::OnActivate(KelDlgHandler handler) {
  // Changed is not called here. Activate reads the handler at the time of the action, so a new one
  // counts from the next activation.
  _state.handler = std::move(handler);
  return *this;
}

// --- buttons ---

KelDlgButton::KelDlgButton(KelDialog* parent, const char* name)
    : KelDlgPushButton(parent, name), _state(this, parent, "button") {}

KelDlgButton* KelDlgButton::Add(KelDlgElement* parent, const char* name, const std::string& title,
                                KelDlgHandler handler) {
  KelDlgButton* button = new KelDlgButton(parent, name);
  // Title and handler are stored without a Changed of their own; the Adopt below reports the
  // button once it is complete.
  button->_state.title = title;
  button->_state.handler = std::move(handler);
  if (parent) parent->Adopt(button);
  return button;
}

const KelMetaClass* KelDlgButton::MetaObject() {
  static const KelMetaClass* meta =
      fct_RetrieveMetaObject("KelDlgButton", Implementation, KelDlgPushButton::MetaObject(), "KelDlgButton",
                             "KelPlatform", sizeof(KelDlgButton));
  return meta;
}
const KelMetaClass* KelDlgButton::GetMetaObject() const { return MetaObject(); }

// Buttons derive from KelDlgPushButton, not KelDlgElement, and hold their own state, so they must
// repeat these overrides to report changes.
void KelDlgButton::SetSensitivity(unsigned long state) {
  KelDlgPushButton::SetSensitivity(state);
  _state.Changed();
}

void KelDlgButton::RequestDelayedDestruction() {
  KelDlgPushButton::RequestDelayedDestruction();
  _state.Changed();
}

// --- view ---

int KelDlgView::Enter(KelDlgMirrorState* state, KelDialog* parent) {
  // Ids count up and are not reused, so an id kept from a destroyed element finds nothing instead
  // of a newer element.
  const int id = _nextId++;
  KelDlgMirrorState* parentState = MirrorOf(parent);
  // 0 stands for no parent. The state constructor passes a parent only when it is mirrored, and
  // then this view is the parent's own.
  const int parentId = parentState ? parentState->GetId() : 0;
  _entries[id] = Entry{state, parentId, {}};
  if (parentId) {
    auto found = _entries.find(parentId);
    if (found != _entries.end()) found->second.children.push_back(id);
  } else if (!_root) {
    _root = id;
  }
  ++_revision;
  return id;
}

void KelDlgView::Leave(int id) {
  auto found = _entries.find(id);
  if (found == _entries.end()) return;
  // Copied now, because erasing the entry below invalidates `found`.
  const int parentId = found->second.parent;
  // Children that outlive their parent (pages a builder handed out) become
  // orphans: they are no longer shown.
  for (int child : found->second.children) {
    auto entry = _entries.find(child);
    if (entry != _entries.end()) entry->second.parent = -1;
  }
  _entries.erase(found);
  // For the root (0) and for orphans (-1) this lookup finds nothing, so no sibling list is
  // touched.
  auto parent = _entries.find(parentId);
  if (parent != _entries.end()) {
    std::vector<int>& siblings = parent->second.children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
  }
  // Without a root Tree returns an empty node, even if orphans still hold the view.
  if (id == _root) _root = 0;
  ++_revision;
}

bool KelDlgView::Visible(int id) const {
  // Shown when neither it nor any ancestor is on its way out, and its chain
  // reaches the root window.
  while (id > 0) {
    auto found = _entries.find(id);
    if (found == _entries.end()) return false;
    if (found->second.state->GetOwner()->IsDestructionRequested()) return false;
    if (id == _root) return true;
    // With root 1, page 2 and button 3, the walk from 3 goes 3, 2, 1 and returns true. Once page 2
    // has left, the parent of 3 is -1, the loop ends and 3 is hidden.
    id = found->second.parent;
  }
  return false;
}

KelDlgView::Node KelDlgView::Build(int id) const {
  // The id must be present, as `at` throws otherwise. Child lists meet this because Leave removes
  // an id from its parent's list.
  const Entry& entry = _entries.at(id);
  // Sensitivity is the element's own: an insensitive parent does not make its children insensitive
  // here, nor in Activate.
  Node node{entry.state, entry.state->GetOwner()->GetSensitivity() != KelDlgInsensitive, {}};
  for (int child : entry.children)
    if (!_entries.at(child).state->GetOwner()->IsDestructionRequested()) node.children.push_back(Build(child));
  return node;
}

KelDlgView::Node KelDlgView::Tree() const {
  // A null state in the returned node tells the caller that there is no window to show.
  if (!_root || !Visible(_root)) return Node{nullptr, false, {}};
  return Build(_root);
}

KelDialog* KelDlgView::Find(int id) const {
  // Unlike Activate, this also returns elements that are hidden or waiting for destruction. The
  // pointer is borrowed, and null for an unknown id.
  auto found = _entries.find(id);
  return found == _entries.end() ? nullptr : found->second.state->GetOwner();
}

HRESULT KelDlgView::Activate(int id, const std::string& value, std::string* error) {
  // Writes the reason only if the caller asked for one; on success `error` is left untouched.
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return E_FAIL;
  };
  auto found = _entries.find(id);
  if (found == _entries.end()) return fail("no element " + std::to_string(id));
  if (!Visible(id)) return fail("element " + std::to_string(id) + " is not shown");
  KelDlgMirrorState* state = found->second.state;
  if (state->GetOwner()->GetSensitivity() == KelDlgInsensitive)
    return fail("element " + std::to_string(id) + " is insensitive");
  if (!state->handler) return fail("element " + std::to_string(id) + " takes no action");
  // The handler may replace the element (a page rebuilding itself): keep it
  // alive and run a copy of the handler.
  KelBaseUnknown_var keep(KelShare, state->GetOwner());
  // `keep` also holds this view, through the owner's state, so the revision can still be raised if
  // the handler drops the whole dialog. Do not use `found` after the call: the handler may have
  // erased its entry.
  const KelDlgHandler handler = state->handler;
  try {
    handler(value);
  } catch (const std::exception& e) {
    // Raised on failure too, since the handler may have changed elements before it threw.
    ++_revision;
    return fail(e.what());
  } catch (...) {
    ++_revision;
    return fail("the action failed");
  }
  ++_revision;
  return S_OK;
}
