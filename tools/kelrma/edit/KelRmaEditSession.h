// One editing session of `kelrma edit`: a document opened under its lock, the
// editor's window in the mirrored dialog toolkit, and the manager's
// navigation over the page builders of the EditorPages framework. The
// library's redraw requests on the document's materials go to its event
// queue (KelRmaEditEvents.h); the window reads as JSON through
// KelRmaEditView.h.
//
// The session is the pages' host: the changes they ask for go through the
// host's document functions. It holds the document's lock from opening to
// its end, and writes the file only when Save is called.
//
// Threading: every member but Events() belongs to one thread at a time (the
// caller serialises them); the event queue may be used from any thread.
#ifndef KEL_TOOLS_KELRMAEDITSESSION_H
#define KEL_TOOLS_KELRMAEDITSESSION_H

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KelIEditorPages.h"
#include "KelRmaDocumentFile.h"
#include "KelRmaEditEvents.h"
#include "KelRmaEditView.h"
#include "KelRmaHost.h"
#include "platform/KelDlgMirror.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelVisu.h"

class KelRmaEditSession : public KelEditorHost, private KelModelObserver {
 public:
  // Opens the document at `path` and shows the document page. Throws
  // KelRmaHostError when the file cannot be locked or read, or when the
  // editor's pages are not installed.
  explicit KelRmaEditSession(const std::string& path);
  ~KelRmaEditSession() override;
  KelRmaEditSession(const KelRmaEditSession&) = delete;
  KelRmaEditSession& operator=(const KelRmaEditSession&) = delete;

  // The window as the page draws it (KelRmaEditWindowText); the replies
  // add its revision, the document's path and the unsaved changes.
  KelRmaEditWindowText WindowText() const;
  // Acts on element `id` with `value` for the page's tab `tab`: "" when
  // done, else the reason. The pages destroyed meanwhile are ended before it
  // returns.
  std::string Act(int id, const std::string& value, const std::string& tab = "");
  // Counts the window as changed (its text changed without the toolkit
  // seeing it) and tells the pages.
  void Touch() {
    _view->Touch();
    Publish();
  }
  // Writes the document to its file (atomically) for the page's tab `tab`;
  // "" or the reason.
  std::string Save(const std::string& tab = "");
  // The swatch of the material named `material`; null when there is none.
  nlohmann::json SwatchOf(const std::string& material) const;
  // Whether a texture parameter of the document (of a material's shader or
  // of the nodes that drive it) holds the file name `file`.
  bool NamesFile(const std::string& file) const;
  // Changes made since the last save.
  int UnsavedChanges() const { return _unsaved; }
  const std::string& Path() const { return _path; }
  const std::shared_ptr<KelDlgView>& View() const { return _view; }
  KelRmaEditEvents& Events() { return _events; }

  // The manager's page history as Back and Forward walk it: the page shown
  // is `position` (0: the first) of `length`.
  struct History {
    int position = 0;
    int length = 1;
  };
  History PageHistory() const { return _history; }

  // KelEditorHost
  std::vector<KelISpecObject_var> Materials() override;
  KelISpecObject_var AddMaterial(const std::string& name, const std::string& kind) override;
  std::string ValueText(KelIRmaParameter* parameter, bool* isDefault) override;
  std::string SetValue(const std::string& material, const std::string& path, const std::string& text) override;
  void Link(const std::string& material, const std::string& path, const std::string& kind) override;
  void Unlink(const std::string& material, const std::string& path) override;
  std::vector<std::string> Upgrade(const std::string& material) override;

 private:
  void OnModelEvent(KelBaseUnknown* source, const KelModelNotification& event) override;
  // Tells the waiting pages the window's revision after an action of `tab`.
  void Publish(const std::string& tab = "") { _events.Publish(_view->GetRevision(), tab); }
  // The id of the page the window shows (0: none).
  int ShownPage() const;

  std::string _path;
  KelRmaDocumentFile _file;  // locked for the session: no other command changes the document meanwhile
  std::unique_ptr<KelDocument> _document;
  // Finds the pages' materials by name without a walk of the document; goes
  // before the document. Mutable: a look reads what was added since.
  mutable KelRmaMaterialIndex _index{*_document};
  KelIEditorPages_var _pages;
  KelBaseUnknown_var _window;
  std::shared_ptr<KelDlgView> _view;
  KelDlgButton* _back = nullptr;
  KelDlgButton* _forward = nullptr;
  int _unsaved = 0;
  History _history;
  int _page = 0;         // the page shown after the last action
  bool _walked = false;  // the action went Back or Forward
  KelRmaEditEvents _events;
};

#endif
