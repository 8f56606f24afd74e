// The `edit` subcommand.
#include <iostream>
#include <memory>
#include <string>

#include "KelRmaCommands.h"
#include "KelRmaEdit.h"
#include "KelRmaEditServer.h"

// Registers `edit`, whose run passes the parsed arguments to KelRmaRunEdit and returns its exit
// code. The arguments are shared with the run, since parsing fills them after this function has
// returned.
void KelRmaAddEditCommands(KelRmaCommands& commands) {
  struct Arguments {
    std::string document, assets;
    int port = 0;
  };
  auto a = std::make_shared<Arguments>();
  CLI::App* edit = commands.Add("edit", "Serve the material editor for a document on 127.0.0.1 until Ctrl-C", [a] {
    // The default folder is looked up when the command runs, not at registration.
    return KelRmaRunEdit(a->document, a->port, a->assets.empty() ? KelRmaEditAssetsDir() : a->assets, std::cout,
                         std::cerr);
  });
  KelRmaCommands::AddFile(edit, "DOC", a->document, "document file");
  edit->add_option("--port", a->port, "port on 127.0.0.1 (default: any free port)")->check(CLI::Range(0, 65535));
  edit->add_option("--assets", a->assets, "folder of the editor's page (default: <root>/share/kelrma/web)");
}
