// kelrma-info: the check of an installation. It lists the roots searched,
// loads every framework the roots offer and prints what was loaded, what
// failed and the dictionary rows the frameworks entered.
//
// Exit codes: 0 every framework loaded, 1 one failed to load, 2 the command
// line is wrong (a line naming what is wrong and the --help to read), as
// kelrma's.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "KelRmaText.h"
#include "platform/KelDictionary.h"
#include "platform/KelMetaClass.h"
#include "platform/KelSystem.h"

namespace {

int PrintInstallation() {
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

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "kelrma-info: check an installation: the roots searched, the frameworks loaded or failed, "
      "the dictionary rows",
      "kelrma-info"};
  app.set_version_flag("--version", std::string("kelrma-info ") + KEL_PROJECT_VERSION);
  app.footer("Exit codes: 0 every framework loaded, 1 a framework failed to load, 2 wrong command line.");
  // It takes no argument: a word that is not an option of it is named as kelrma names it.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-h" || word == "--help" || word == "--version") continue;
    const bool option = word.size() > 1 && word[0] == '-';
    std::cerr << "kelrma-info: " << (option ? "unknown option " : "unexpected argument ")
              << KelRmaQuoted(option ? word.substr(0, word.find('=')) : word) << " (see kelrma-info --help)\n";
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);  // --help, --version
  }
  return PrintInstallation();
}
