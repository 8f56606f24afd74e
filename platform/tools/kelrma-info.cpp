// kelrma-info: loads every framework the installation roots offer and prints
// what was loaded and the dictionary rows the frameworks entered.
// Exit status: 0 when every framework loaded, 1 otherwise.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/KelDictionary.h"
#include "platform/KelMetaClass.h"
#include "platform/KelSystem.h"

int main() {
  std::printf("Roots:\n");
  for (const std::string& root : KelInstallRoots()) std::printf("  %s\n", root.c_str());

  // The rendering-material library lives in lib/, the frameworks in lib/kelrma/.
  std::vector<std::string> errors;
  std::string error;
  if (KelFailed(KelLoadFramework("KelRmaManager", &error))) errors.push_back(error);
  std::vector<std::string> loaded = KelLoadAllFrameworks(&errors);
  if (error.empty()) loaded.insert(loaded.begin(), "KelRmaManager");
  std::printf("Frameworks loaded (%zu):\n", loaded.size());
  for (const std::string& name : loaded) std::printf("  %s\n", name.c_str());
  if (!errors.empty()) {
    std::printf("Frameworks that failed (%zu):\n", errors.size());
    for (const std::string& failure : errors) std::printf("  %s\n", failure.c_str());
  }

  const std::vector<KelDictionaryRow> rows = KelListDictionaryRows();
  std::printf("Dictionary rows (%zu):\n", rows.size());
  int index = 0;
  for (const KelDictionaryRow& row : rows) {
    const char* lateType = row.implementation->GetLateType();
    const char* framework = row.implementation->GetFramework();
    std::printf("  %2d  %-30s on %-22s %-26s %s [%s]\n", ++index, row.implementation->ClassName(),
                lateType ? lateType : "-", row.interface->ClassName(),
                row.createName.empty() ? "(unnamed)" : row.createName.c_str(), framework ? framework : "-");
  }
  KelRunExitCallbacks();
  return errors.empty() ? 0 : 1;
}
