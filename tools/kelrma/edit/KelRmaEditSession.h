// One editing session of `kelrma edit`: a document opened under its lock, the
// editor's window in the mirrored dialog toolkit, the manager's navigation
// over the framework's page builders, and the redraw events of the document's
// materials.
//
// The session is the pages' host: the changes they ask for go through the
// host's document functions. It holds the document's lock from opening to
// its end, and writes the file only when Save is called.
//
// Threading: every member but the event queue's belongs to one thread at a
// time (the caller serialises them: the server holds its application lock).
// WaitNews, ShownRevision, LastEvent and WakeWaiters may be used from any
// thread.
#ifndef KEL_TOOLS_KELRMAEDITSESSION_H
#define KEL_TOOLS_KELRMAEDITSESSION_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KelISampleEditorPages.h"
#include "KelRmaDocumentFile.h"
#include "platform/KelDlgMirror.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelVisu.h"

// A redraw the display was asked for, as the page receives it.
struct KelRmaEditEvent {
  unsigned long sequence;
  std::string data;  // JSON text
};

class KelRmaEditSession : public KelSampleEditorHost, private KelModelObserver {
 public:
  // Opens the document at `path` and shows the document page. Throws
  // KelRmaHostError when the file cannot be locked or read, or when the
  // editor's pages are not installed.
  explicit KelRmaEditSession(const std::string& path);
  ~KelRmaEditSession() override;
  KelRmaEditSession(const KelRmaEditSession&) = delete;
  KelRmaEditSession& operator=(const KelRmaEditSession&) = delete;

  // The window as the page draws it: {"revision", "document", "dirty",
  // "window": element}, an element being {"id", "kind", "name", "title",
  // "value", "sensitive", "attributes", "choices", "children"} (and
  // "swatch" for a swatch).
  nlohmann::json Tree() const;
  // Acts on element `id` with `value`: "" when done, else the reason. The
  // pages destroyed meanwhile are ended before it returns.
  std::string Act(int id, const std::string& value);
  // Writes the document to its file (atomically); "" or the reason.
  std::string Save();
  // Changes made since the last save.
  int UnsavedChanges() const { return _unsaved; }
  const std::string& Path() const { return _path; }
  const std::shared_ptr<KelDlgView>& View() const { return _view; }

  // What a page has not seen yet: the redraw events after `after`, and the
  // window's revision when it differs from `revision` (0 otherwise). Waits
  // up to `wait` for either; empty on time-out.
  struct News {
    std::vector<KelRmaEditEvent> events;
    unsigned long revision = 0;
  };
  News WaitNews(unsigned long after, unsigned long revision, std::chrono::milliseconds wait);
  // The window's revision as the last action left it.
  unsigned long ShownRevision() const;
  // The sequence of the last event (0 before the first).
  unsigned long LastEvent() const;
  // Wakes every waiter (the server is stopping).
  void WakeWaiters();

  // KelSampleEditorHost
  std::vector<KelISpecObject_var> Materials() override;
  KelISpecObject_var AddMaterial(const std::string& name, const std::string& kind) override;
  std::string ValueText(KelIRmaParameter* parameter, bool* isDefault) override;
  std::string SetValue(const std::string& material, const std::string& path, const std::string& text) override;
  void Link(const std::string& material, const std::string& path, const std::string& kind) override;
  void Unlink(const std::string& material, const std::string& path) override;
  std::vector<std::string> Upgrade(const std::string& material) override;

 private:
  void OnModelEvent(KelBaseUnknown* source, const KelModelNotification& event) override;
  nlohmann::json Element(const KelDlgView::Node& node) const;
  void Push(const nlohmann::json& data);
  // Tells the waiting pages the window's revision after an action.
  void Publish();

  std::string _path;
  KelRmaDocumentFile _file;  // locked for the session: no other command changes the document meanwhile
  std::unique_ptr<KelDocument> _document;
  KelISampleEditorPages_var _pages;
  KelBaseUnknown_var _window;
  std::shared_ptr<KelDlgView> _view;
  KelDlgButton* _back = nullptr;
  KelDlgButton* _forward = nullptr;
  int _unsaved = 0;

  mutable std::mutex _eventsMutex;
  std::condition_variable _eventsChanged;
  std::deque<KelRmaEditEvent> _events;
  unsigned long _lastEvent = 0;
  unsigned long _wakes = 0;
  unsigned long _shownRevision = 0;
};

// The swatch of `material`: {"material", "colors": [[r,g,b,a]...], and,
// when its shader has them, "base": [r,g,b], "roughness", "metalness"}.
nlohmann::json KelRmaEditSwatch(KelBaseUnknown* material);

#endif
