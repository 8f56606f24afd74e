// `kinds` and `dictionary`: the registered shader kinds with their details,
// and the platform's dictionary rows.
#include <cctype>
#include <cstdlib>
#include <map>
#include <ostream>
#include <set>

#include "KelRmaHostSupport.h"
#include "KelRmaText.h"
#include "catalog/KelRmaKindResources.h"
#include "manager/KelRmaShaderManager.h"
#include "platform/KelDictionary.h"
#include "platform/KelSystem.h"

using namespace kelrma_host;

namespace {

// What one factory reports for a kind; FactoryKinds stores it under the kind's type name and
// KelRmaListKinds copies both texts into its result.
struct FactoryKind {
  std::string outputType;
  std::string framework;
};

// What the factories on the manager's class say of their kinds: output type
// and framework, first factory first (the registry's order).
std::map<std::string, FactoryKind> FactoryKinds(KelRmaShaderManager* manager) {
  // Walks the interfaces declared on the implementation's class and keeps those that can be
  // queried as shader factories. A candidate that fails a step is skipped, so one unusable factory
  // does not hide the kinds of the others.
  std::map<std::string, FactoryKind> kinds;
  const KelMetaClass* meta = manager->GetImpl(0)->GetMetaObject();
  for (const KelSupportedInterface* record = meta ? meta->ListOfSupportedInterface() : nullptr; record;
       record = record->GetNext()) {
    const std::string name = record->GetInterfaceName();
    // The base factory interface itself may be declared too; only the interfaces derived from it
    // are wanted.
    if (name == KelIRmaShaderFactory::ClassName()) continue;
    // Looked up before the query below, so an interface without a framework is never asked for.
    const char* framework = KelQueryFramework(KelRmaShaderManager::ClassName(), name.c_str(), 0);
    if (!framework) continue;
    // KelAdopt takes over the reference that QueryInterface returned, so it is released on each
    // way out of this iteration.
    KelBaseUnknown_var answer(KelAdopt, manager->QueryInterface(name.c_str()));
    if (!answer || !answer->IsAKindOf(KelIRmaShaderFactory::ClassName())) continue;
    KelIRmaShaderFactory_var factory(answer.get());
    KelListValKelString types, outputs;
    // The two lists are read in parallel below, so lists of different lengths cannot be paired and
    // are dropped whole.
    if (!factory || KelFailed(factory->ListShaders(types, outputs)) || types.Size() != outputs.Size()) continue;
    // Positions in these lists start at 1. emplace leaves an existing entry alone, which is what
    // makes the first factory win when two report the same type.
    for (int i = 1; i <= types.Size(); ++i) kinds.emplace(types[i].str(), FactoryKind{outputs[i].str(), framework});
  }
  return kinds;
}

// The type names the manager lists for `mask` with no output type asked for, as a set because the
// caller only tests membership.
std::set<std::string> Listed(KelRmaShaderManager* manager, unsigned mask) {
  KelListValKelString types;
  KelListValKelUnicodeString labels;
  KelString any;
  manager->ListAvailableShaders(mask, any, types, labels);
  std::set<std::string> names;
  for (const KelString& type : types) names.insert(type.str());
  return names;
}

}  // namespace

// Case does not matter: "Texture" gives 2. Anything that is neither a known word nor an acceptable
// decimal number throws.
unsigned KelRmaParseUsageMask(const std::string& text) {
  std::string word;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be.
  for (char c : text) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "material") return 1;
  if (word == "texture") return 2;
  if (word == "none") return 256;
  // Digits only, since strtoul would also take signs and leading blanks. Ten digits are enough for
  // the largest 32-bit value, 4294967295.
  if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos && word.size() <= 10) {
    const unsigned long value = std::strtoul(word.c_str(), nullptr, 10);
    if (value <= 0xffffffffUL) return static_cast<unsigned>(value);
  }
  throw KelRmaHostError("bad usage " + KelRmaNamed(text) + ": give material, texture, none or a number");
}

// Flags 259 (256 + 2 + 1) give "none,material,texture", and 5 gives "material,4".
std::string KelRmaUsageText(int flags) {
  if (flags == 0) return "any";
  std::string text;
  if (flags & 256) text = "none";
  if (flags & 1) text += std::string(text.empty() ? "" : ",") + "material";
  if (flags & 2) text += std::string(text.empty() ? "" : ",") + "texture";
  // Bits without a word are kept together and printed as one decimal number, so no flag is lost
  // from the text.
  const int other = flags & ~(1 | 2 | 256);
  if (other) text += (text.empty() ? "" : ",") + std::to_string(other);
  return text;
}

// The arguments choose which kinds are returned; the usage of each is worked out from separate
// listings, so it does not depend on `usageMask`.
std::vector<KelRmaKindInfo> KelRmaListKinds(unsigned usageMask, const std::string& outputType) {
  KelRmaShaderManager* manager = Manager();
  KelListValKelString types;
  KelListValKelUnicodeString labels;
  KelString output(outputType);
  manager->ListAvailableShaders(usageMask, output, types, labels);

  // The registry's flags, read back through the listing itself: a mask of 0
  // lists only the kinds of flags 0; a mask of one bit lists the kinds that
  // have the bit (and those of flags 0, told apart by the first list).
  const std::set<std::string> unrestricted = Listed(manager, 0), material = Listed(manager, 1),
                              texture = Listed(manager, 2), none = Listed(manager, 256);
  const std::map<std::string, FactoryKind> factories = FactoryKinds(manager);

  std::vector<KelRmaKindInfo> kinds;
  for (int i = 1; i <= types.Size(); ++i) {
    KelRmaKindInfo info;
    info.type = types[i].str();
    info.label = labels[i].str();
    // Flags 0 must be tested first: such a kind is in all four lists and would otherwise read as
    // 259. A kind in only the material and texture lists gets 1 | 2 = 3.
    info.usage = unrestricted.count(info.type)
                     ? 0
                     : (material.count(info.type) ? 1 : 0) | (texture.count(info.type) ? 2 : 0) |
                           (none.count(info.type) ? 256 : 0);
    info.version = KelRmaKindVersion(info.type.c_str());
    auto factory = factories.find(info.type);
    // A kind that no factory reported stays in the list, without output type or framework.
    if (factory != factories.end()) {
      info.outputType = factory->second.outputType;
      info.framework = factory->second.framework;
    }
    // A kind whose start-up is not in the catalog cannot be made: not listed, and said why.
    if (!HasStartUp(info.type)) {
      KelAddDataDiagnostic("shader kind " + info.type + " is unavailable: " + NoStartUpReason(info.type) +
                           (KelDataDiagnostics().empty() ? "" : " (see the warnings above)"));
      continue;
    }
    kinds.push_back(info);
  }
  return kinds;
}

void KelRmaPrintKinds(const std::vector<KelRmaKindInfo>& kinds, std::ostream& out) {
  if (kinds.empty()) {
    out << "no shader kind matches\n";
    return;
  }
  // The first row holds the headings; the cells pushed below must keep the same order.
  std::vector<std::vector<std::string>> rows = {{"TYPE", "LABEL", "OUTPUT", "USAGE", "VERSION", "FRAMEWORK"}};
  for (const KelRmaKindInfo& kind : kinds)
    rows.push_back({KelRmaSafeText(kind.type), KelRmaSafeText(kind.label), KelRmaSafeText(kind.outputType),
                    KelRmaUsageText(kind.usage), std::to_string(kind.version), KelRmaSafeText(kind.framework)});
  PrintTable(rows, out);
}

std::vector<KelRmaDictionaryEntry> KelRmaListDictionary() {
  std::vector<KelRmaDictionaryEntry> entries;
  for (const KelDictionaryRow& row : KelListDictionaryRows()) {
    const char* lateType = row.implementation ? row.implementation->GetLateType() : nullptr;
    // A row may lack its implementation or interface: "?" stands for a missing class name, and a
    // missing late type becomes empty text, since a std::string cannot be built from null.
    entries.push_back({row.implementation ? row.implementation->ClassName() : "?", lateType ? lateType : "",
                       row.interface ? row.interface->ClassName() : "?", row.createName});
  }
  return entries;
}

void KelRmaPrintDictionary(const std::vector<KelRmaDictionaryEntry>& entries, std::ostream& out) {
  // With no entries the table still has its heading row, unlike KelRmaPrintKinds, which prints a
  // sentence instead.
  std::vector<std::vector<std::string>> rows = {{"CLASS", "LATE TYPE", "INTERFACE", "CREATION FUNCTION"}};
  for (const KelRmaDictionaryEntry& entry : entries)
    rows.push_back({KelRmaSafeText(entry.className), KelRmaSafeText(entry.lateType),
                    KelRmaSafeText(entry.interfaceName),
                    entry.creationFunction.empty() ? "-" : KelRmaSafeText(entry.creationFunction)});
  PrintTable(rows, out);
}
