// The dialog toolkit's mirrored backend: dialogs that a remote view (the web
// editor's page) shows and acts on.
//
// A KelDlgElement is a window, a page or a control; a KelDlgButton is a push
// button. Each belongs to the KelDlgView of its root window: the view knows
// every live element by a number, the tree they form (parents and children
// in creation order), their texts, values, choices and sensitivity, and
// counts every visible change in a revision. The remote side reads the tree
// from the view and acts on an element through KelDlgView::Activate, which
// runs the element's handler.
//
// What the toolkit's contract gives, the mirror shows: SetSensitivity with
// KelDlgInsensitive disables an element (and Activate refuses it);
// RequestDelayedDestruction hides an element and what it holds at once, and
// it leaves the view when the pending destructions end it.
//
// Ownership: an element made with `new` carries its creator's reference (a
// window, or a page a builder hands to the manager, which later asks for its
// delayed destruction). An element made with Add belongs to its parent,
// which releases it when it goes or when its children are cleared. A view is
// shared by its elements and by whoever holds it; it outlives them safely.
//
// Threading: application thread only.
#ifndef KEL_PLATFORM_KELDLGMIRROR_H
#define KEL_PLATFORM_KELDLGMIRROR_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/KelDialog.h"
#include "platform/KelVar.h"

class KelDlgView;

// One entry of a choice control: the value handed to the handler, the text shown.
struct KelDlgChoice {
  std::string value;
  std::string label;
};

// Runs when the remote side acts on an element with `value` (the text of the
// new value; "" for a button). A handler reports a refusal by throwing a
// std::exception whose message is one line for the user.
typedef std::function<void(const std::string& value)> KelDlgHandler;

// What an element shows; the mirror of one dialog.
class KEL_EXPORT KelDlgMirrorState {
 public:
  KelDlgMirrorState(KelDialog* owner, KelDialog* parent, const char* kind);
  ~KelDlgMirrorState();
  KelDlgMirrorState(const KelDlgMirrorState&) = delete;
  KelDlgMirrorState& operator=(const KelDlgMirrorState&) = delete;

  int GetId() const { return _id; }
  const std::string& GetKind() const { return _kind; }
  KelDialog* GetOwner() const { return _owner; }
  const std::shared_ptr<KelDlgView>& GetView() const { return _view; }

  std::string title;
  std::string value;
  std::vector<KelDlgChoice> choices;
  std::map<std::string, std::string> attributes;
  KelDlgHandler handler;

  // Tells the view that something shown changed.
  void Changed() const;

 private:
  KelDialog* _owner;
  std::string _kind;
  std::shared_ptr<KelDlgView> _view;
  int _id = 0;
};

class KEL_EXPORT KelDlgElement : public KelDialog {
 public:
  // An element of `kind` ("window", "page", "group", "label", "checkbox",
  // "integer", "real", "text", "color", "numbers", "file", "choice",
  // "report", ... as the remote view knows them) under `parent`; one with no
  // mirrored parent starts a view of its own.
  KelDlgElement(KelDialog* parent, const char* kind, const char* name);
  // A new control owned by `parent`.
  static KelDlgElement* Add(KelDlgElement* parent, const char* kind, const char* name);

  const KelMetaClass* GetMetaObject() const override;
  static const KelMetaClass* MetaObject();

  void SetSensitivity(unsigned long state) override;
  void RequestDelayedDestruction() override;

  const std::string& GetKind() const { return _state.GetKind(); }
  int GetId() const { return _state.GetId(); }
  const std::shared_ptr<KelDlgView>& GetView() const { return _state.GetView(); }

  KelDlgElement& SetTitle(const std::string& title);
  KelDlgElement& SetValue(const std::string& value);
  KelDlgElement& SetChoices(std::vector<KelDlgChoice> choices);
  KelDlgElement& SetAttribute(const std::string& key, const std::string& value);
  KelDlgElement& OnActivate(KelDlgHandler handler);
  const std::string& GetTitle() const { return _state.title; }
  const std::string& GetValue() const { return _state.value; }

  // Releases every control this element owns.
  void ClearChildren();
  // Takes the creator's reference of a control made with `new`.
  void Adopt(KelDialog* child);

 protected:
  ~KelDlgElement() override;

 private:
  KelDlgMirrorState _state;
  std::vector<KelBaseUnknown_var> _children;
};

class KEL_EXPORT KelDlgButton : public KelDlgPushButton {
 public:
  KelDlgButton(KelDialog* parent, const char* name);
  // A new button owned by `parent`, showing `title`, running `handler`.
  static KelDlgButton* Add(KelDlgElement* parent, const char* name, const std::string& title, KelDlgHandler handler);

  const KelMetaClass* GetMetaObject() const override;
  static const KelMetaClass* MetaObject();

  void SetSensitivity(unsigned long state) override;
  void RequestDelayedDestruction() override;

  int GetId() const { return _state.GetId(); }
  KelDlgMirrorState& State() { return _state; }

 protected:
  ~KelDlgButton() override = default;

 private:
  KelDlgMirrorState _state;
};

// The elements of one window as the remote side sees them.
class KEL_EXPORT KelDlgView {
 public:
  KelDlgView() = default;
  KelDlgView(const KelDlgView&) = delete;
  KelDlgView& operator=(const KelDlgView&) = delete;

  // An element as the remote side reads it.
  struct Node {
    const KelDlgMirrorState* state;
    bool sensitive;
    std::vector<Node> children;
  };
  // The visible tree from the root window (the first element of the view);
  // elements whose destruction was asked for are left out with what they
  // hold. Empty root state when the window is gone. The states it points to
  // are the elements' own: read them before anything changes the dialogs.
  Node Tree() const;
  // Grows with every visible change.
  unsigned long GetRevision() const { return _revision; }
  // Number of live elements, hidden ones included.
  size_t Size() const { return _entries.size(); }
  // The live element numbered `id`, or null.
  KelDialog* Find(int id) const;

  // Runs the handler of element `id` with `value`. E_FAIL with *error saying
  // why when the element is unknown, hidden, insensitive, has no handler, or
  // when the handler refuses.
  HRESULT Activate(int id, const std::string& value, std::string* error = nullptr);

  // Platform use: elements enter and leave the view.
  int Enter(KelDlgMirrorState* state, KelDialog* parent);
  void Leave(int id);
  void Touch() { ++_revision; }

 private:
  struct Entry {
    KelDlgMirrorState* state;
    int parent;
    std::vector<int> children;
  };
  bool Visible(int id) const;
  Node Build(int id) const;

  std::map<int, Entry> _entries;
  int _nextId = 1;
  int _root = 0;
  unsigned long _revision = 0;
};

#endif
