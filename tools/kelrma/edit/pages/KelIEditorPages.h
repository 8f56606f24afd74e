// KelIEditorPages: the page builders of the material editor (framework
// "EditorPages"), served on the shader manager's class.
//
// The builders make pages of the mirrored dialog toolkit (KelDlgMirror.h):
// the document's page (its materials, and the kind picker for a new one), a
// material's page (its shader's parameters, upgrade with its report) and a
// node shader's page. A widget stands for each parameter kind; opening a
// linked node's page is the manager's BuildCurrentDialog.
//
// What changes the document goes through a KelEditorHost the caller
// gives: the host owns the document and its rules (names, links, upgrades,
// reading and writing values as text). The host must outlive every builder
// and page made with it.
//
// Builders returned carry one reference for the caller. Threading: the host's
// application thread only.
#ifndef KEL_TOOLS_KELIEDITORPAGES_H
#define KEL_TOOLS_KELIEDITORPAGES_H

#include <string>
#include <vector>

#include "catalog/KelRmaInterfaces.h"
#include "platform/KelFeatureModeler.h"

// What the pages ask of the host. Every operation but the readers throws a
// std::exception with one line for the user when it refuses.
class KelEditorHost {
 public:
  virtual ~KelEditorHost() = default;
  // The document's rendering materials, in document order.
  virtual std::vector<KelISpecObject_var> Materials() = 0;
  // A new material named `name` carrying a new shader of kind `kind`.
  virtual KelISpecObject_var AddMaterial(const std::string& name, const std::string& kind) = 0;
  // The value of `parameter` as text (the form SetValue takes; "" for a
  // parameter without value); *isDefault tells that no value is stored.
  virtual std::string ValueText(KelIRmaParameter* parameter, bool* isDefault) = 0;
  // Sets parameter `path` ("name", "link.name", ...) of `material`'s shader
  // from `text`; returns the stored value as text.
  virtual std::string SetValue(const std::string& material, const std::string& path, const std::string& text) = 0;
  // Drives parameter `path` from a new node shader of `kind`.
  virtual void Link(const std::string& material, const std::string& path, const std::string& kind) = 0;
  // Cuts the node link of parameter `path`.
  virtual void Unlink(const std::string& material, const std::string& path) = 0;
  // Upgrades `material`'s shader and its nodes; the report, one line each.
  virtual std::vector<std::string> Upgrade(const std::string& material) = 0;
};

class KelIEditorPages : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIEditorPages)
 public:
  // The builder of the document page; null for a null host.
  virtual KelIMaterialEditorDialog* DocumentPage(KelEditorHost* host) = 0;
  // The builder of `material`'s page; null for a null host or material.
  virtual KelIMaterialEditorDialog* MaterialPage(KelEditorHost* host, KelISpecObject* material) = 0;
};
typedef KelVar<KelIEditorPages> KelIEditorPages_var;
KEL_DEFINE_INTERFACE(KelIEditorPages, KelBaseUnknown,
                     {0x51a7e001, 0x0c4d, 0x4e21, {0xb0, 0x5a, 0x11, 0x00, 0x00, 0x00, 0x00, 0x21}})

template <class Impl>
class TIEKelIEditorPages : public KelTieBase<KelIEditorPages> {
 public:
  using KelTieBase<KelIEditorPages>::KelTieBase;
  KelIMaterialEditorDialog* DocumentPage(KelEditorHost* host) override { return impl()->DocumentPage(host); }
  KelIMaterialEditorDialog* MaterialPage(KelEditorHost* host, KelISpecObject* material) override {
    return impl()->MaterialPage(host, material);
  }

 private:
  Impl* impl() const { return static_cast<Impl*>(this->_implementation); }
};

#endif
