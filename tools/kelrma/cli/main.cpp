// kelrma: a host of the rendering-material framework. It loads the platform,
// the library and every installed framework, and works on documents.
//
// Errors are one line on stderr and a non-zero exit; a command that fails
// leaves its document file as it was.
#include <iostream>
#include <string>

#include "KelRmaCommands.h"
#include "KelRmaHost.h"

int main(int argc, char** argv) {
  CLI::App app{"kelrma: list shader kinds and work on rendering-material documents"};
  app.require_subcommand(1);
  KelRmaCommands commands(app);
  KelRmaAddKindCommands(commands);
  KelRmaAddDocumentCommands(commands);
  KelRmaAddParameterCommands(commands);
  KelRmaAddUpgradeCommands(commands);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    std::cerr << "kelrma: " << e.what() << " (see kelrma --help)\n";
    return 2;
  }

  try {
    for (const std::string& message : KelRmaLoadHost()) std::cerr << "kelrma: warning: " << message << '\n';
    const std::function<int()>* run = commands.Chosen();
    return run ? (*run)() : 2;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::string message = e.what();
    for (char& c : message)
      if (c == '\n' || c == '\r') c = ' ';
    std::cerr << "kelrma: " << message << '\n';
    return 1;
  }
}
