// One editing session of `kelrma edit`.
#include "KelRmaEditSession.h"

#include <cstring>
#include <sstream>

#include "KelRmaDocumentFile.h"
#include "KelRmaHost.h"
#include "KelRmaHostSupport.h"
#include "KelRmaValues.h"
#include "catalog/KelRmaShaderLists.h"
#include "manager/KelRmaShaderManager.h"

namespace {

using kelrma_host::DisplayName;
using kelrma_host::Manager;
using kelrma_host::NameOf;

const KelRmaValueKind* KindOf(KelIRmaParameter* parameter) {
  KelString type;
  if (!parameter || KelFailed(parameter->GetType(type))) return nullptr;
  return KelRmaFindValueKind(type.str());
}

// The words the command line would give for `text`: numbers one by one, any
// other value whole.
std::vector<std::string> Words(const KelRmaValueKind& kind, const std::string& text) {
  if (kind.form != KelRmaValueForm::Reals) return {text};
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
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

// Parameter names that stand for a surface's base colour, roughness and
// metalness, in the sample and the MaterialX kinds.
const char* const kBaseNames[] = {"base_color", "baseColor", "diffuse", "diffuseColor", "tint", "color"};
const char* const kRoughnessNames[] = {"roughness", "specular_roughness", "specularRoughness"};
const char* const kGlossNames[] = {"gloss", "glossiness"};
const char* const kMetalnessNames[] = {"metalness", "metallic", "reflectivity"};

template <size_t N>
bool Named(const std::string& name, const char* const (&names)[N]) {
  for (const char* candidate : names)
    if (name == candidate) return true;
  return false;
}

}  // namespace

nlohmann::json KelRmaEditSwatch(KelBaseUnknown* material) {
  nlohmann::json swatch = {{"material", DisplayName(material)}, {"colors", nlohmann::json::array()}};
  KelIRmaShaderSupport_var support(material);
  KelIRmaShader* raw = nullptr;
  if (!support || KelFailed(support->GetShader(&raw))) raw = nullptr;
  KelIRmaShader_var shader(KelAdopt, raw);
  if (!shader) return swatch;
  HRESULT listed = S_OK;
  const std::vector<KelIRmaParameter_var> parameters = KelRmaParametersOf(shader, &listed);
  if (KelFailed(listed)) return swatch;
  for (const KelIRmaParameter_var& parameter : parameters) {
    const KelRmaValueKind* kind = KindOf(parameter);
    if (!kind || kind->form != KelRmaValueForm::Reals || kind->count > 4) continue;
    KelRmaValue value;
    if (KelFailed(parameter->GetValue(value.Pointer(*kind)))) continue;
    const std::string name = NameOf(parameter);
    if (std::strcmp(kind->type, "KelRmaColor") == 0) {
      const nlohmann::json rgba = {value.reals[0], value.reals[1], value.reals[2], value.reals[3]};
      swatch["colors"].push_back(rgba);
      if (!swatch.contains("base") && Named(name, kBaseNames))
        swatch["base"] = {value.reals[0], value.reals[1], value.reals[2]};
    } else if (kind->count == 1) {
      if (Named(name, kRoughnessNames)) swatch["roughness"] = value.reals[0];
      if (Named(name, kGlossNames) && !swatch.contains("roughness")) swatch["roughness"] = 1.0f - value.reals[0];
      if (Named(name, kMetalnessNames)) swatch["metalness"] = value.reals[0];
    }
  }
  return swatch;
}

KelRmaEditSession::KelRmaEditSession(const std::string& path)
    : _path(path), _file(path, KelRmaFileOptions{0, false}), _document(_file.Load()) {
  _pages = KelISampleEditorPages_var(Manager());
  if (!_pages) throw KelRmaHostError("the editor's pages are not installed (framework SampleEditorPages)");

  KelDlgElement* window = new KelDlgElement(nullptr, "window", "editor");
  _window = KelBaseUnknown_var(KelAdopt, window);
  _view = window->GetView();
  const size_t slash = path.find_last_of('/');
  window->SetTitle(slash == std::string::npos ? path : path.substr(slash + 1));

  KelDlgElement* bar = KelDlgElement::Add(window, "toolbar", "toolbar");
  _back = KelDlgButton::Add(bar, "back", "Back", [](const std::string&) {
    if (KelFailed(Manager()->BuildBackDialog())) throw KelRmaHostError("there is no page to go back to");
  });
  _forward = KelDlgButton::Add(bar, "forward", "Forward", [](const std::string&) {
    if (KelFailed(Manager()->BuildForwardDialog())) throw KelRmaHostError("there is no page to go forward to");
  });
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
  KelAddModelObserver(this);
  Publish();
}

KelRmaEditSession::~KelRmaEditSession() {
  KelRemoveModelObserver(this);
  // The page shown goes with the window; the manager forgets it.
  for (const KelDlgView::Node& child : _view->Tree().children)
    if (child.state->GetKind() == "page") child.state->GetOwner()->RequestDelayedDestruction();
  if (KelRmaShaderManager* manager = KelRmaShaderManager::GetManager()) manager->SetDialogParent(nullptr, nullptr, nullptr);
  KelCommand::RunPendingDestructions();
  _window = nullptr;
  KelCommand::RunPendingDestructions();
  WakeWaiters();
}

// --- the page's view ---

nlohmann::json KelRmaEditSession::Element(const KelDlgView::Node& node) const {
  const KelDlgMirrorState& state = *node.state;
  nlohmann::json element = {{"id", state.GetId()},
                            {"kind", state.GetKind()},
                            {"name", state.GetOwner()->GetName()},
                            {"title", state.title},
                            {"value", state.value},
                            {"sensitive", node.sensitive},
                            {"attributes", state.attributes}};
  if (!state.choices.empty()) {
    nlohmann::json choices = nlohmann::json::array();
    for (const KelDlgChoice& choice : state.choices) choices.push_back({{"value", choice.value}, {"label", choice.label}});
    element["choices"] = choices;
  }
  if (state.GetKind() == "swatch") {
    try {
      element["swatch"] = KelRmaEditSwatch(KelRmaFindMaterial(*_document, state.value));
    } catch (const std::exception&) {
      element["swatch"] = nullptr;
    }
  }
  nlohmann::json children = nlohmann::json::array();
  for (const KelDlgView::Node& child : node.children) children.push_back(Element(child));
  element["children"] = children;
  return element;
}

nlohmann::json KelRmaEditSession::Tree() const {
  const KelDlgView::Node root = _view->Tree();
  return {{"revision", _view->GetRevision()},
          {"document", _path},
          {"unsaved", _unsaved},
          {"window", root.state ? Element(root) : nlohmann::json()}};
}

std::string KelRmaEditSession::Act(int id, const std::string& value) {
  std::string error;
  _view->Activate(id, value, &error);
  KelCommand::RunPendingDestructions();
  Publish();
  return error;
}

std::string KelRmaEditSession::Save() {
  try {
    _file.Save(*_document);
  } catch (const std::exception& e) {
    return e.what();
  }
  _unsaved = 0;
  _view->Touch();
  Publish();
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
  if (isDefault) *isDefault = false;
  const KelRmaValueKind* kind = KindOf(parameter);
  if (!kind || kind->form == KelRmaValueForm::None) return "";
  KelRmaValue value;
  if (KelFailed(parameter->GetValue(value.Pointer(*kind)))) return "";
  if (isDefault) *isDefault = !KelRmaHasStoredValue(*kind, parameter);
  // Texts as they are: the page shows them verbatim and escapes them itself.
  return kind->form == KelRmaValueForm::Text ? value.text.str() : KelRmaFormatValue(*kind, value);
}

std::string KelRmaEditSession::SetValue(const std::string& material, const std::string& path,
                                        const std::string& text) {
  KelIRmaParameter_var parameter =
      KelRmaFindParameter(KelRmaMaterialShader(KelRmaFindMaterial(*_document, material)), path);
  const KelRmaValueKind* kind = KindOf(parameter);
  if (!kind) throw KelRmaHostError("parameter " + path + " has an unknown type");
  bool wasDefault = false;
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
  if (std::strcmp(event.GetEventName(), "KelModifyAttribut") != 0) return;
  const auto& modify = static_cast<const KelModifyAttribut&>(event);
  if (!(modify.GetInterfaceId() == IID_KelIGraphicMaterial()) || !modify.GetObject()) return;
  Push({{"event", "redraw"}, {"swatch", KelRmaEditSwatch(modify.GetObject())}});
}

void KelRmaEditSession::Push(const nlohmann::json& data) {
  std::lock_guard<std::mutex> hold(_eventsMutex);
  nlohmann::json numbered = data;
  numbered["sequence"] = ++_lastEvent;
  _events.push_back({_lastEvent, numbered.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  // A page that fell this far behind reloads the tree anyway.
  while (_events.size() > 256) _events.pop_front();
  _eventsChanged.notify_all();
}

KelRmaEditSession::News KelRmaEditSession::WaitNews(unsigned long after, unsigned long revision,
                                                   std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(_eventsMutex);
  const unsigned long wakes = _wakes;
  _eventsChanged.wait_for(hold, wait,
                          [&] { return _lastEvent > after || _shownRevision != revision || _wakes != wakes; });
  News news;
  for (const KelRmaEditEvent& event : _events)
    if (event.sequence > after) news.events.push_back(event);
  if (_shownRevision != revision) news.revision = _shownRevision;
  return news;
}

unsigned long KelRmaEditSession::ShownRevision() const {
  std::lock_guard<std::mutex> hold(_eventsMutex);
  return _shownRevision;
}

void KelRmaEditSession::Publish() {
  const unsigned long revision = _view->GetRevision();
  std::lock_guard<std::mutex> hold(_eventsMutex);
  _shownRevision = revision;
  _eventsChanged.notify_all();
}

unsigned long KelRmaEditSession::LastEvent() const {
  std::lock_guard<std::mutex> hold(_eventsMutex);
  return _lastEvent;
}

void KelRmaEditSession::WakeWaiters() {
  std::lock_guard<std::mutex> hold(_eventsMutex);
  ++_wakes;
  _eventsChanged.notify_all();
}
