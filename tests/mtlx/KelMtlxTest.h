// Shared by the MaterialX tests that run the host in process: the host
// loaded with an extra root of node definitions, and a canonical text of a
// document's materials that round trips are compared by.
#ifndef KEL_TESTS_MTLX_KELMTLXTEST_H
#define KEL_TESTS_MTLX_KELMTLXTEST_H

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "KelRmaHost.h"
#include "KelRmaMtlx.h"
#include "catalog/KelRmaInterfaces.h"
#include "catalog/KelRmaShaderLists.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelSystem.h"
#include "support/KelTestSupport.h"
#include "support/KelRmaRefusal.h"

namespace kel_mtlx_test {

// Every material of `document` with, through its shader's parameters, every
// stored value (floats as the shortest text that reads back bit for bit)
// and every link, followed to the nodes. Independent of element and feature
// names and of the order of node lists.
inline void CanonicalShader(KelIRmaShader* shader, const std::string& indent, std::ostream& out, int depth) {
  KelString type;
  shader->GetType(type);
  out << type.str() << '\n';
  KelListPtrKelBaseUnknown* list = nullptr;
  shader->ListParameters(list);
  if (!list) return;
  for (KelBaseUnknown* item : *list) {
    KelIRmaParameter_var parameter(KelAdopt, static_cast<KelIRmaParameter*>(item));
    KelString name, kind;
    parameter->GetName(name);
    parameter->GetType(kind);
    out << indent << name.str() << ' ' << kind.str();
    const KelRmaValueKind* valueKind = KelRmaFindValueKind(kind.str());
    if (valueKind && KelRmaHasStoredValue(*valueKind, parameter)) {
      KelRmaValue value;
      parameter->GetValue(value.Pointer(*valueKind));
      out << " = " << KelRmaFormatValue(*valueKind, value);
    }
    if (const KelIRmaShader_var held = KelRmaNodeOf(parameter)) {
      out << " -> ";
      if (depth > 64) out << "...\n";
      else CanonicalShader(held, indent + "  ", out, depth + 1);
    } else {
      out << '\n';
    }
  }
  delete list;
}

inline std::string Canonical(KelDocument& document) {
  std::ostringstream out;
  for (const KelISpecObject_var& material : KelRmaListMaterials(document)) {
    out << "material " << material->GetDisplayName().str() << ": ";
    CanonicalShader(KelRmaMaterialShader(material), "  ", out, 0);
  }
  return out.str();
}

// The host with `root` added, loaded once per process; the live-component
// count is taken after a first import has read what stays for the process.
class HostTest : public KelLiveComponentTest {
 protected:
  static void LoadHost(const std::string& root, const std::string& warmUp) {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    KelAddRoot(root);
    ASSERT_TRUE(KelRmaLoadHost().empty());
    ASSERT_NE(KelRmaShaderManager::GetManager(), nullptr);
    if (!warmUp.empty()) {
      KelDocument document;
      KelRmaMtlxImport(document, warmUp);
      KelRmaMtlxExportText(document);
    }
  }
};

}  // namespace kel_mtlx_test

#endif
