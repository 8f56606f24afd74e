// The material editor's page builders.
//
// Each builder keeps what its page shows (the host, a material, a node
// shader and the path that reaches it) and builds the page anew on every
// BuildDialog, so that going back or forward shows the document as it is
// now. A page holds its controls; a control's handler changes the document
// through the host, then the page fills itself again where the change alters
// what it shows (a link made or cut, an upgrade).
#include <algorithm>
#include <locale>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "KelIEditorPages.h"
#include "catalog/KelRmaShaderLists.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelDictionary.h"
#include "platform/KelDlgMirror.h"
#include "platform/KelSystem.h"

namespace {

// --- reading the interfaces ---

std::string LabelOf(KelBaseUnknown* object) {
  KelIAlias_var alias(object);
  return alias ? alias->GetAlias().str() : std::string();
}

std::string NameOf(KelIRmaParameter* parameter) {
  KelString name;
  return KelSucceeded(parameter->GetName(name)) ? name.str() : std::string();
}

std::string TypeOf(KelIRmaParameter* parameter) {
  KelString type;
  return KelSucceeded(parameter->GetType(type)) ? type.str() : std::string();
}

std::string TypeOf(KelIRmaShader* shader) {
  KelString type;
  return KelSucceeded(shader->GetType(type)) ? type.str() : std::string();
}

std::string DisplayName(KelBaseUnknown* feature) {
  KelISpecObject_var object(feature);
  return object ? object->GetDisplayName().str() : std::string();
}

std::vector<KelIRmaParameter_var> Parameters(KelIRmaShader* shader) {
  HRESULT listed = S_OK;
  std::vector<KelIRmaParameter_var> parameters = KelRmaParametersOf(shader, &listed);
  if (KelFailed(listed)) parameters.clear();
  return parameters;
}

KelRmaShaderManager* Manager() {
  KelRmaShaderManager* manager = KelRmaShaderManager::GetManager();
  if (!manager) throw std::runtime_error("the shader manager is not available");
  return manager;
}

// The kinds ListAvailableShaders gives for `usage` and `outputType`, as choices.
std::vector<KelDlgChoice> Kinds(unsigned usage, const std::string& outputType) {
  KelListValKelString types;
  KelListValKelUnicodeString labels;
  KelString output(outputType);
  std::vector<KelDlgChoice> choices;
  if (KelFailed(Manager()->ListAvailableShaders(usage, output, types, labels))) return choices;
  for (int i = 1; i <= types.Size(); ++i) {
    const std::string label = i <= labels.Size() ? labels[i].str() : std::string();
    choices.push_back({types[i].str(), label.empty() ? types[i].str() : label});
  }
  return choices;
}

// The widget of each parameter kind; null for a kind without value.
struct Widget {
  const char* type;
  const char* kind;
  int count;
};
constexpr Widget kWidgets[] = {
    {"KelRmaBoolean", "checkbox", 1}, {"KelRmaInteger", "integer", 1}, {"KelRmaScalar", "real", 1},
    {"KelRmaString", "text", 1},      {"KelRmaColor", "color", 4},     {"KelRmaVector", "numbers", 3},
    {"KelRmaMatrix", "numbers", 16},  {"KelRmaTexture", "file", 1},
};

const Widget* WidgetOf(const std::string& type) {
  for (const Widget& widget : kWidgets)
    if (type == widget.type) return &widget;
  return nullptr;
}

// Node kinds that fit a parameter of `type`: texture kinds of that output.
constexpr unsigned kTextureUsage = 2;
constexpr unsigned kMaterialUsage = 1;

// --- the editor's hints ---

// The hints of a parameter that its kind's catalogs give (resources
// "<parameter>.uimin" ..., the message "<parameter>.Doc"), as the row's
// attributes of the same names.
constexpr const char* kHintResources[] = {"uimin",      "uimax",    "uisoftmin",  "uisoftmax", "enum",
                                          "enumvalues", "uifolder", "uiadvanced", "channels"};

struct Hints {
  std::string title;
  std::map<std::string, std::string> given;  // attribute -> text
  std::string operator[](const char* key) const {
    auto found = given.find(key);
    return found == given.end() ? std::string() : found->second;
  }
};

Hints AddHints(KelDlgElement* row, const std::string& kind, const std::string& name) {
  Hints hints{row->GetTitle(), {}};
  for (const char* hint : kHintResources) {
    KelString text;
    if (KelRscCatalog::BuildResource(kind.c_str(), (name + "." + hint).c_str(), text, nullptr, 0, nullptr))
      hints.given[hint] = text.str();
  }
  const std::string doc =
      KelMsgCatalog::BuildMessage(kind.c_str(), (name + ".Doc").c_str(), nullptr, 0, KelUnicodeString()).str();
  if (!doc.empty()) hints.given["doc"] = doc;
  for (const auto& hint : hints.given) row->SetAttribute(hint.first, hint.second);
  return hints;
}

// The numbers of a value or a limit text ("0.5", "0.1, 0.2, 0.3"), read in
// the C locale; empty when a word is no number.
std::vector<double> Numbers(const std::string& text) {
  std::string spaced = text;
  for (char& c : spaced)
    if (c == ',') c = ' ';
  std::istringstream in(spaced);
  in.imbue(std::locale::classic());
  std::vector<double> numbers;
  double number;
  while (in >> number) numbers.push_back(number);
  if (!in.eof()) numbers.clear();
  return numbers;
}

// Why `text` is outside the hard limits (uimin, uimax) of `row`; "" when it
// is inside, or when it does not read as numbers (the host then says why).
// A limit of one number bounds every component.
std::string OutsideLimits(const Hints& hints, const std::string& text) {
  const std::vector<double> values = Numbers(text);
  for (const char* bound : {"uimin", "uimax"}) {
    const std::string limit = hints[bound];
    const std::vector<double> limits = Numbers(limit);
    if (limits.empty()) continue;
    const bool below = std::string(bound) == "uimin";
    for (size_t i = 0; i < values.size(); ++i) {
      const double at = limits[std::min(i, limits.size() - 1)];
      if (below ? values[i] < at : values[i] > at) {
        std::ostringstream reason;
        reason.imbue(std::locale::classic());
        reason << hints.title << ": " << values[i] << " is " << (below ? "below the minimum " : "above the maximum ")
               << at;
        return reason.str();
      }
    }
  }
  return "";
}

// Why `text` is not one of the choices of `row`'s enumeration ("" when it
// is, or when the row has none): the stored values are `enumvalues`, else
// the names of `enum` (a text) or their positions (an integer).
std::string OutsideChoices(const Hints& hints, const std::string& type, const std::string& text) {
  const std::string names = hints["enum"];
  if (names.empty()) return "";
  std::vector<std::string> choices;
  std::string given = hints["enumvalues"], word;
  const bool positions = given.empty() && type == "KelRmaInteger";
  std::istringstream in(given.empty() ? names : given);
  for (int i = 0; std::getline(in, word, ','); ++i) {
    const size_t first = word.find_first_not_of(' '), last = word.find_last_not_of(' ');
    if (positions) choices.push_back(std::to_string(i));
    else choices.push_back(first == std::string::npos ? "" : word.substr(first, last - first + 1));
  }
  for (const std::string& choice : choices)
    if (choice == text) return "";
  return hints.title + ": \"" + text + "\" is not one of its choices (" + names + ")";
}

// --- builders ---

class PageBuilder : public KelIMaterialEditorDialog {
 public:
  explicit PageBuilder(KelEditorHost* host) : _host(host) {}

  KelDialog* BuildDialog(KelDialog* parent) override {
    KelDlgElement* page = new KelDlgElement(parent, "page", PageName());
    Fill(page);
    return page;
  }

 protected:
  virtual const char* PageName() const = 0;
  // Adds the page's controls.
  virtual void Fill(KelDlgElement* page) = 0;

  // Empties `page` and fills it again.
  void Refill(KelDlgElement* page) {
    page->ClearChildren();
    Fill(page);
  }

  // A handle on this builder for a handler to hold: a control may outlive the
  // builder's place in the history.
  KelBaseUnknown_var Self() { return KelBaseUnknown_var(KelShare, static_cast<KelBaseUnknown*>(this)); }

  // Shows the page of `builder` through the manager's navigation.
  static void Open(KelIMaterialEditorDialog* builder) {
    KelIMaterialEditorDialog_var held(KelAdopt, builder);
    if (!held || KelFailed(Manager()->BuildCurrentDialog(held))) throw std::runtime_error("cannot open the page");
  }

  // A text field or choice whose value the page reads when a button is pressed.
  static KelDlgElement* Field(KelDlgElement* parent, const char* kind, const char* name, const std::string& title) {
    KelDlgElement* field = KelDlgElement::Add(parent, kind, name);
    field->SetTitle(title).OnActivate([field](const std::string& value) { field->SetValue(value); });
    return field;
  }

  // One row per parameter of `shader`, reached from `material` by `prefix`.
  void AddParameters(KelDlgElement* page, KelIRmaShader* shader, const std::string& material,
                     const std::string& prefix);

  KelEditorHost* _host;
};

class ShaderPageBuilder : public PageBuilder {
 public:
  ShaderPageBuilder(KelEditorHost* host, const std::string& material, const std::string& prefix, KelIRmaShader* shader)
      : PageBuilder(host), _material(material), _prefix(prefix), _shader(shader) {}

 protected:
  const char* PageName() const override { return "node"; }
  void Fill(KelDlgElement* page) override {
    page->SetTitle(LabelOf(_shader) + " (" + TypeOf(_shader) + ")");
    page->SetAttribute("material", _material).SetAttribute("path", _prefix.substr(0, _prefix.size() - 1));
    KelDlgElement::Add(page, "label", "heading")
        ->SetTitle("Node of " + _material + ", parameter " + _prefix.substr(0, _prefix.size() - 1));
    AddParameters(page, _shader, _material, _prefix);
  }

 private:
  std::string _material;
  std::string _prefix;
  KelIRmaShader_var _shader;
};

class MaterialPageBuilder : public PageBuilder {
 public:
  MaterialPageBuilder(KelEditorHost* host, KelISpecObject* material) : PageBuilder(host), _material(material) {}

 protected:
  const char* PageName() const override { return "material"; }
  void Fill(KelDlgElement* page) override { FillWith(page, {}); }

 private:
  void FillWith(KelDlgElement* page, const std::vector<std::string>& report) {
    const std::string name = DisplayName(_material);
    page->SetTitle(name).SetAttribute("material", name);
    KelDlgElement::Add(page, "swatch", "swatch")->SetValue(name);
    KelIRmaShader_var shader = KelRmaShaderOf(_material);
    if (!shader) {
      KelDlgElement::Add(page, "label", "shader")->SetTitle("This material has no shader.");
      return;
    }
    int version = 0;
    if (KelFailed(shader->GetVersion(version))) version = 0;
    KelDlgElement::Add(page, "label", "shader")
        ->SetTitle(LabelOf(shader) + " (" + TypeOf(shader) + "), version " + std::to_string(version));
    KelBaseUnknown_var self = Self();
    KelDlgButton::Add(page, "upgrade", "Upgrade", [this, self, page, name](const std::string&) {
      const std::vector<std::string> lines = _host->Upgrade(name);
      page->ClearChildren();
      FillWith(page, lines);
    });
    if (!report.empty()) {
      std::string text;
      for (const std::string& line : report) text += line + "\n";
      KelDlgElement::Add(page, "report", "report")->SetTitle("Upgrade report").SetValue(text);
    }
    AddParameters(page, shader, name, "");
  }

  KelISpecObject_var _material;
};

class DocumentPageBuilder : public PageBuilder {
 public:
  explicit DocumentPageBuilder(KelEditorHost* host) : PageBuilder(host) {}

 protected:
  const char* PageName() const override { return "document"; }
  void Fill(KelDlgElement* page) override {
    page->SetTitle("Materials");
    KelEditorHost* host = _host;
    const std::vector<KelISpecObject_var> materials = host->Materials();
    KelDlgElement* list = KelDlgElement::Add(page, "group", "materials");
    list->SetTitle(materials.empty() ? "The document has no material yet." : "Materials of the document");
    int row = 0;
    for (const KelISpecObject_var& material : materials) {
      KelIRmaShader_var shader = KelRmaShaderOf(material);
      KelDlgElement* item = KelDlgElement::Add(list, "group", ("material." + std::to_string(++row)).c_str());
      item->SetTitle(DisplayName(material)).SetAttribute("kind", shader ? LabelOf(shader) : "no shader");
      KelISpecObject_var held = material;
      KelDlgButton::Add(item, "edit", "Edit",
                        [host, held](const std::string&) { Open(new MaterialPageBuilder(host, held)); });
    }

    KelDlgElement* create = KelDlgElement::Add(page, "group", "new");
    create->SetTitle("New material");
    KelDlgElement* name = Field(create, "text", "name", "Name");
    KelDlgElement* kind = Field(create, "choice", "kind", "Shader kind");
    std::vector<KelDlgChoice> kinds = Kinds(kMaterialUsage, "");
    if (!kinds.empty()) kind->SetValue(kinds.front().value);
    kind->SetChoices(std::move(kinds));
    KelDlgButton::Add(create, "create", "Create", [host, name, kind](const std::string&) {
      if (name->GetValue().empty()) throw std::runtime_error("give the new material a name");
      KelISpecObject_var material = host->AddMaterial(name->GetValue(), kind->GetValue());
      Open(new MaterialPageBuilder(host, material));
    });
  }
};

void PageBuilder::AddParameters(KelDlgElement* page, KelIRmaShader* shader, const std::string& material,
                                const std::string& prefix) {
  KelEditorHost* host = _host;
  KelBaseUnknown_var self = Self();
  for (const KelIRmaParameter_var& parameter : Parameters(shader)) {
    const std::string name = NameOf(parameter), type = TypeOf(parameter), path = prefix + name;
    KelDlgElement* row = KelDlgElement::Add(page, "parameter", name.c_str());
    const std::string label = LabelOf(parameter);
    row->SetTitle(label.empty() ? name : label).SetAttribute("name", name).SetAttribute("type", type);
    const Hints hints = AddHints(row, TypeOf(shader), name);

    if (const Widget* widget = WidgetOf(type)) {
      bool isDefault = false;
      const std::string value = host->ValueText(parameter, &isDefault);
      KelDlgElement* field = KelDlgElement::Add(row, widget->kind, "value");
      field->SetValue(value).SetAttribute("default", isDefault ? "true" : "false");
      field->SetAttribute("count", std::to_string(widget->count));
      field->OnActivate([host, hints, field, material, path, type](const std::string& text) {
        // The definition's hard limits and choices are the editor's too.
        std::string refusal = OutsideLimits(hints, text);
        if (refusal.empty()) refusal = OutsideChoices(hints, type, text);
        if (!refusal.empty()) throw std::runtime_error(refusal);
        field->SetValue(host->SetValue(material, path, text)).SetAttribute("default", "false");
      });
    }

    if (KelIRmaShader_var node = KelRmaNodeOf(parameter)) {
      KelDlgElement::Add(row, "label", "link")->SetTitle("Driven by " + LabelOf(node) + " (" + TypeOf(node) + ")");
      KelIRmaShader_var held = node;
      KelDlgButton::Add(row, "open", "Open node", [host, material, path, held](const std::string&) {
        Open(new ShaderPageBuilder(host, material, path + ".", held));
      });
      KelDlgButton::Add(row, "unlink", "Unlink", [this, self, host, page, material, path](const std::string&) {
        host->Unlink(material, path);
        Refill(page);
      });
      continue;
    }
    std::vector<KelDlgChoice> kinds = Kinds(kTextureUsage, type);
    if (kinds.empty()) continue;
    KelDlgElement* kind = Field(row, "choice", "node", "Node kind");
    kind->SetValue(kinds.front().value).SetChoices(std::move(kinds));
    // The button takes the kind as its value (the choice's when none is given).
    KelDlgButton::Add(row, "link", "Link", [this, self, host, page, material, path, kind](const std::string& value) {
      host->Link(material, path, value.empty() ? kind->GetValue() : value);
      Refill(page);
    });
  }
}

// --- the framework's entry: an extension of the manager's class ---

class EditorPages : public KelDataExtension {
 public:
  static const KelMetaClass* MetaObject() {
    static const KelMetaClass* meta =
        fct_RetrieveMetaObject("EditorPages", DataExtension, KelBaseUnknown::MetaObject(), "KelRmaShaderManager",
                               "EditorPages", sizeof(EditorPages), &Create);
    return meta;
  }
  const KelMetaClass* GetMetaObject() const override { return MetaObject(); }

  KelIMaterialEditorDialog* DocumentPage(KelEditorHost* host) { return host ? new DocumentPageBuilder(host) : nullptr; }
  KelIMaterialEditorDialog* MaterialPage(KelEditorHost* host, KelISpecObject* material) {
    return host && material ? new MaterialPageBuilder(host, material) : nullptr;
  }

  static KelBaseUnknown* CreateBinding(KelBaseUnknown* implementation, KelBaseUnknown*) {
    return KelCreateBinding<TIEKelIEditorPages<EditorPages>, KelIEditorPages>(implementation);
  }

 private:
  static KelBaseUnknown* Create() { return new EditorPages(); }
};

KelFillDictionary g_row(EditorPages::MetaObject(), KelIEditorPages::MetaObject(), &EditorPages::CreateBinding, nullptr,
                        1);

}  // namespace
