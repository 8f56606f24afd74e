// `kelrma mtlx import` and `kelrma mtlx export`.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "KelRmaCommands.h"
#include "KelRmaHost.h"
#include "KelRmaMtlx.h"

void KelRmaAddMtlxCommands(KelRmaCommands& commands) {
  struct Arguments {
    std::string document, file;
    CLI::App* import = nullptr;
    KelRmaFileOptions options;
  };
  auto a = std::make_shared<Arguments>();
  CLI::App* mtlx = commands.Add("mtlx", "Import and export MaterialX documents", [a] {
    if (*a->import) {
      std::ostringstream report;
      KelRmaEditDocument(a->document, [&a, &report](KelDocument& doc) {
        KelRmaMtlxPrintImport(KelRmaMtlxImport(doc, a->file), report);
      }, a->options);
      std::cout << report.str();
    } else {
      KelRmaMtlxPrintExport(KelRmaMtlxExport(*KelRmaOpenDocument(a->document), a->file), a->file, std::cout);
    }
    return 0;
  });
  mtlx->require_subcommand(1);
  a->import = mtlx->add_subcommand(
      "import", "Add a rendering material for each surfacematerial of a MaterialX file; saved only when all went in");
  a->import->add_option("DOC", a->document, "document file")->required();
  a->import->add_option("FILE", a->file, "MaterialX file (.mtlx)")->required();
  KelRmaCommands::AddFileOptions(a->import, a->options);
  CLI::App* exportFile = mtlx->add_subcommand("export", "Write the document's materials as a MaterialX 1.39 file");
  exportFile->add_option("DOC", a->document, "document file")->required();
  exportFile->add_option("FILE", a->file, "MaterialX file to write (replaced atomically)")->required();
}
