// One editing session of `kelrma edit`.
#include "KelRmaEditSession.h"

#include <cstring>
#include <sstream>

#include "KelRmaDocumentFile.h"
#include "KelRmaEditView.h"
#include "KelRmaHost.h"
#include "KelRmaHostSupport.h"
#include "KelRmaValues.h"
#include "manager/KelRmaShaderManager.h"

namespace {

using kelrma_host::Manager;
using kelrma_host::TypeOf;

// Null when the type of the parameter has no known kind, so callers test the result before they
// use it.
const KelRmaValueKind* KindOf(KelIRmaParameter* parameter) { return KelRmaFindValueKind(TypeOf(parameter)); }

// The words the command line would give for `text`: numbers one by one, any
// other value whole.
std::vector<std::string> Words(const KelRmaValueKind& kind, const std::string& text) {
  // A text or file name keeps its spaces and commas this way. Empty text still gives one empty
  // word here, while for numbers it gives no words at all.
  if (kind.form != KelRmaValueForm::Reals) return {text};
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    // In "0.5, 1" the comma ends the first word, then the space finds `word` empty and adds
    // nothing, so the result is "0.5" and "1".
    if (c == ' ' || c == '\t' || c == '\n' || c == ',') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

// The initialisers run in the order the members are declared: _file must exist before Load reads
// through it, and _index, initialised in the class, binds to *_document and so comes after it.
// Destruction runs in reverse, so _file outlives the document.
KelRmaEditSession::KelRmaEditSession(const std::string& path)
    : _path(path), _file(path, KelRmaFileOptions{0, false}), _document(_file.Load()) {
  _pages = KelIEditorPages_var(Manager());
  if (!_pages)
    throw KelRmaHostError("the editor's pages are not installed (framework EditorPages in the root's lib/kelrma)");

  KelDlgElement* window = new KelDlgElement(nullptr, "window", "editor");
  _window = KelBaseUnknown_var(KelAdopt, window);
  _view = window->GetView();
  const size_t slash = path.find_last_of('/');
  window->SetTitle(slash == std::string::npos ? path : path.substr(slash + 1));

  KelDlgElement* bar = KelDlgElement::Add(window, "toolbar", "toolbar");
  // The position moves after the manager has succeeded, so a failed step throws with the history
  // unchanged. _walked tells Act that the page now shown was already in the history and is no
  // addition to it.
  _back = KelDlgButton::Add(bar, "back", "Back", [this](const std::string&) {
    if (KelFailed(Manager()->BuildBackDialog())) throw KelRmaHostError("there is no page to go back to");
    --_history.position;
    _walked = true;
  });
  _forward = KelDlgButton::Add(bar, "forward", "Forward", [this](const std::string&) {
    if (KelFailed(Manager()->BuildForwardDialog())) throw KelRmaHostError("there is no page to go forward to");
    ++_history.position;
    _walked = true;
  });
  // Leaves _walked alone, so a page opened by the Materials button counts in Act as a new last
  // page, not as a step back.
  auto showDocument = [this](const std::string&) {
    KelIMaterialEditorDialog_var builder(KelAdopt, _pages->DocumentPage(this));
    if (!builder || KelFailed(Manager()->BuildCurrentDialog(builder)))
      throw KelRmaHostError("cannot show the document page");
  };
  KelDlgButton::Add(bar, "materials", "Materials", showDocument);
  KelDlgButton::Add(bar, "save", "Save", [this](const std::string&) {
    const std::string error = Save();
    if (!error.empty()) throw KelRmaHostError(error);
  });

  Manager()->SetDialogParent(window, _back, _forward);
  showDocument("");
  // Read once the first page is built. With _page left at 0, the first action would take that page
  // for a new one and move the history from position 0 of 1 to position 1 of 2.
  _page = ShownPage();
  // Registered after the steps above that can throw: a constructor that throws runs no destructor,
  // and the observer would stay registered for an object that is gone.
  KelAddModelObserver(this);
  Publish();
}

KelRmaEditSession::~KelRmaEditSession() {
  KelRemoveModelObserver(this);
  // The page shown goes with the window; the manager forgets it.
  for (const KelDlgView::Node& child : _view->Tree().children)
    if (child.state->GetKind() == "page") child.state->GetOwner()->RequestDelayedDestruction();
  // The manager was given plain pointers to the window and its two buttons, so they are cleared
  // while the window still exists.
  if (KelRmaShaderManager* manager = KelRmaShaderManager::GetManager())
    manager->SetDialogParent(nullptr, nullptr, nullptr);
  // This run ends the page requested above while its window is still held; the run after the
  // release handles what letting go of the window has queued.
  KelCommand::RunPendingDestructions();
  _window = nullptr;
  KelCommand::RunPendingDestructions();
  _events.Wake();
}

// --- the page's view ---

nlohmann::json KelRmaEditSession::SwatchOf(const std::string& material) const {
  // A material that cannot be read gets a null swatch, so it does not fail the whole window that
  // WindowText is building.
  try {
    const KelISpecObject_var found = _index.Find(material);
    return found ? KelRmaEditSwatch(found) : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

namespace {

// Whether a texture parameter of `shader` or of the nodes below it (to a
// depth that no real network reaches) holds `file`.
bool ShaderNamesFile(KelIRmaShader* shader, const std::string& file, int depth) {
  HRESULT listed = S_OK;
  // Depths 0 to 32 are searched. The limit also ends the walk when nodes link back to one another.
  if (!shader || depth > 32) return false;
  for (const KelIRmaParameter_var& parameter : KelRmaParametersOf(shader, &listed)) {
    const KelRmaValueKind* kind = KindOf(parameter);
    KelRmaValue value;
    if (kind && kind->id == KelRmaValueKindId::Texture && KelSucceeded(parameter->GetValue(value.Pointer(*kind))) &&
        value.text.str() == file)
      return true;
    // The node is searched whatever the parameter's own value gave, even when reading that value
    // failed.
    const KelIRmaShader_var node = KelRmaNodeOf(parameter);
    if (node && ShaderNamesFile(node, file, depth + 1)) return true;
  }
  return false;
}

}  // namespace

bool KelRmaEditSession::NamesFile(const std::string& file) const {
  for (const KelISpecObject_var& material : KelRmaListMaterials(*_document)) {
    if (ShaderNamesFile(KelRmaShaderOf(material), file, 0)) return true;
  }
  return false;
}

KelRmaEditWindowText KelRmaEditSession::WindowText() const {
  return KelRmaEditWindowText(_view->Tree(), [this](const std::string& material) { return SwatchOf(material); });
}

std::string KelRmaEditSession::Act(int id, const std::string& value, const std::string& tab) {
  std::string error;
  _walked = false;
  _view->Activate(id, value, &error);
  // Runs before ShownPage, so that pages the action asked to destroy are ended before the window
  // is read.
  KelCommand::RunPendingDestructions();
  // A page shown otherwise than by Back or Forward is the manager's new last
  // page (it drops those after the current one).
  const int page = ShownPage();
  // A new page shown from position 0 of 3 gives position 1 of 2: the two pages ahead are dropped
  // and the new one is last. After Back or Forward the button has already moved the position and
  // the length stays.
  if (page != _page && !_walked) _history = {_history.position + 1, _history.position + 2};
  _page = page;
  // Published for a failed action too, since it may have changed part of the window before it
  // failed.
  Publish(tab);
  return error;
}

int KelRmaEditSession::ShownPage() const {
  int page = 0;
  for (const KelDlgView::Node& child : _view->Tree().children)
    if (child.state->GetKind() == "page") page = child.state->GetId();
  return page;
}

std::string KelRmaEditSession::Save(const std::string& tab) {
  try {
    _file.Save(*_document);
  } catch (const std::exception& e) {
    // Returns before the count is cleared, so a failed save still shows its unsaved changes.
    return e.what();
  }
  _unsaved = 0;
  // The unsaved count is no dialog element, so the toolkit cannot see it change; the touch marks
  // the window as changed before its revision is published.
  _view->Touch();
  Publish(tab);
  return "";
}

// --- the pages' host ---

std::vector<KelISpecObject_var> KelRmaEditSession::Materials() { return KelRmaListMaterials(*_document); }

KelISpecObject_var KelRmaEditSession::AddMaterial(const std::string& name, const std::string& kind) {
  KelISpecObject_var material = KelRmaAddMaterial(*_document, name, kind);
  ++_unsaved;
  return material;
}

std::string KelRmaEditSession::ValueText(KelIRmaParameter* parameter, bool* isDefault) {
  // Set before the early returns, so a caller that gets "" for an unknown type or a failed read
  // still finds a defined flag.
  if (isDefault) *isDefault = false;
  const KelRmaValueKind* kind = KindOf(parameter);
  if (!kind || kind->form == KelRmaValueForm::None) return "";
  KelRmaValue value;
  if (KelFailed(parameter->GetValue(value.Pointer(*kind)))) return "";
  if (isDefault) *isDefault = !KelRmaHasStoredValue(*kind, parameter);
  // Texts as they are: the page shows them verbatim and escapes them itself.
  return kind->form == KelRmaValueForm::Text ? value.text.str() : KelRmaFormatValue(*kind, value);
}

std::string KelRmaEditSession::SetValue(const std::string& material, const std::string& path, const std::string& text) {
  KelIRmaParameter_var parameter =
      KelRmaFindParameter(KelRmaMaterialShader(KelRmaFindMaterial(*_document, material)), path);
  const KelRmaValueKind* kind = KindOf(parameter);
  if (!kind) throw KelRmaHostError("parameter " + path + " has an unknown type");
  bool wasDefault = false;
  // Text and default flag are both compared. Storing 0.5 where the default is already 0.5 leaves
  // the text the same, but the flag goes from true to false and one change is counted.
  const std::string before = ValueText(parameter, &wasDefault);
  KelRmaSetParameter(*_document, material, path, Words(*kind, text));
  bool isDefault = false;
  const std::string after = ValueText(parameter, &isDefault);
  // Setting what is already stored changes nothing to save.
  if (after != before || isDefault != wasDefault) ++_unsaved;
  return after;
}

void KelRmaEditSession::Link(const std::string& material, const std::string& path, const std::string& kind) {
  KelRmaLinkParameter(*_document, material, path, kind);
  ++_unsaved;
}

void KelRmaEditSession::Unlink(const std::string& material, const std::string& path) {
  KelRmaUnlinkParameter(*_document, material, path);
  ++_unsaved;
}

std::vector<std::string> KelRmaEditSession::Upgrade(const std::string& material) {
  const std::vector<KelRmaShaderUpgrade> upgrades = KelRmaUpgradeMaterial(*_document, material);
  // Counts one change per shader whose version moved: three entries, one of them with equal
  // versions, add 2.
  for (const KelRmaShaderUpgrade& upgrade : upgrades)
    if (upgrade.oldVersion != upgrade.newVersion) ++_unsaved;
  // The report as `kelrma upgrade` prints it.
  std::ostringstream report;
  KelRmaPrintUpgrades(upgrades, report);
  std::vector<std::string> lines;
  std::istringstream text(report.str());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// --- redraw events ---

void KelRmaEditSession::OnModelEvent(KelBaseUnknown*, const KelModelNotification& event) {
  // The name is checked first because the static_cast below is valid only for an event of that
  // type.
  if (std::strcmp(event.GetEventName(), "KelModifyAttribut") != 0) return;
  const auto& modify = static_cast<const KelModifyAttribut&>(event);
  if (!(modify.GetInterfaceId() == IID_KelIGraphicMaterial()) || !modify.GetObject()) return;
  _events.Push({{"event", "redraw"}, {"swatch", KelRmaEditSwatch(modify.GetObject())}});
}
