// kelrma: a host of the rendering-material framework. It loads the platform,
// the library and every installed framework, and works on documents.
//
// Errors are one line on stderr and a non-zero exit; a command that fails
// leaves its document file as it was.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "KelRmaHost.h"

namespace {

// One instance of this receives the options of every subcommand: CLI11 stores references to these
// fields and fills them during parse, so the instance has to outlive the parser's use of it.
// Sharing fields such as document or kind between commands is sound because one run accepts
// exactly one subcommand. A field whose option was not given keeps its initial value, and main
// reads an empty usage or demoRoot as "use the default".
struct Arguments {
  std::string document, material, parameter, kind, usage, output, demoRoot;
  std::vector<std::string> values;
  bool force = false;
  bool dryRun = false;
};

// The returned pointer is owned by app and stays valid only as long as app does. With fallthrough
// off, an argument the subcommand does not know is an error there instead of being offered to the
// parent.
CLI::App* Command(CLI::App& app, const char* name, const char* description) {
  CLI::App* command = app.add_subcommand(name, description);
  command->fallthrough(false);
  return command;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kelrma: list shader kinds and work on rendering-material documents"};
  // Exactly one subcommand must be given; none at all is a parse error and ends with status 2.
  app.require_subcommand(1);
  Arguments a;

  CLI::App* kinds = Command(app, "kinds", "List the installed shader kinds");
  kinds->add_option("--usage", a.usage, "material, texture, none or a usage mask (default: every kind)");
  kinds->add_option("--output", a.output, "only kinds of this output type (KelRmaVoid also lists KelRmaVector)");

  CLI::App* dictionary = Command(app, "dictionary", "List the dictionary rows: class, late type, interface, creation function");

  CLI::App* create = Command(app, "new", "Make an empty document");
  create->add_option("DOC", a.document, "document file")->required();
  create->add_flag("--force", a.force, "replace an existing file");

  CLI::App* addMaterial = Command(app, "add-material", "Add a rendering material with a new shader of a kind");
  addMaterial->add_option("DOC", a.document, "document file")->required();
  addMaterial->add_option("NAME", a.material, "name of the material")->required();
  addMaterial->add_option("--shader", a.kind, "shader kind (see `kelrma kinds`)")->required();

  CLI::App* show = Command(app, "show", "Show materials, shaders, nodes and parameters");
  show->add_option("DOC", a.document, "document file")->required();

  CLI::App* set = Command(app, "set", "Set a parameter of a material's shader");
  set->add_option("DOC", a.document, "document file")->required();
  set->add_option("MATERIAL", a.material, "material name")->required();
  set->add_option("PARAM", a.parameter, "parameter name; node.param reaches a linked node's parameter")->required();
  // Being a vector, this positional takes all the remaining words, so it has to come last. `0.1
  // 0.2 0.3 1` arrives as four strings, while `0.1,0.2,0.3,1` arrives as one, since no delimiter
  // is set here.
  set->add_option("VALUE", a.values,
                  "true|false, 42, 0.25, 0.1,0.2,0.3,1 (or 4 numbers), 3 or 16 numbers, a file name, a text")
      ->required();

  CLI::App* link = Command(app, "link", "Drive a parameter from a new node shader");
  link->add_option("DOC", a.document, "document file")->required();
  link->add_option("MATERIAL", a.material, "material name")->required();
  link->add_option("PARAM", a.parameter, "parameter name")->required();
  link->add_option("NODE-KIND", a.kind, "shader kind of the node")->required();

  CLI::App* unlink = Command(app, "unlink", "Cut a parameter's node link and delete the node");
  unlink->add_option("DOC", a.document, "document file")->required();
  unlink->add_option("MATERIAL", a.material, "material name")->required();
  unlink->add_option("PARAM", a.parameter, "parameter name")->required();

  CLI::App* upgrade = Command(app, "upgrade", "Upgrade every shader to its kind's current version");
  upgrade->add_option("DOC", a.document, "document file")->required();
  upgrade->add_flag("--dry-run", a.dryRun, "report what would change and write nothing");

  CLI::App* graph = Command(app, "graph", "Write the shader network as Graphviz DOT");
  graph->add_option("DOC", a.document, "document file")->required();

  CLI::App* demo = Command(app, "demo", "Run the typical request end to end on an in-memory document");
  demo->add_option("--demo-root", a.demoRoot, "root holding the newer kind version (default: <root>/share/kelrma-demo)");

  // Parsing has its own try block ahead of the host's loading, so help and usage errors are
  // answered without loading any framework. Usage errors return 2, failures of a command return 1.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports a help request by throwing too, with exit code 0; app.exit prints the help
    // text and returns that code.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    std::cerr << "kelrma: " << e.what() << " (see kelrma --help)\n";
    return 2;
  }

  try {
    // Messages from loading are only warnings: the command still runs and they do not change the
    // exit status.
    for (const std::string& message : KelRmaLoadHost()) std::cerr << "kelrma: warning: " << message << '\n';

    // The dereference matters: CLI::App converts to true when it was parsed, whereas the pointer
    // itself is never null.
    if (*kinds) {
      // Without --usage the mask is 1 + 2 + 256 = 259.
      const unsigned mask = a.usage.empty() ? (1u | 2u | 256u) : KelRmaParseUsageMask(a.usage);
      KelRmaPrintKinds(KelRmaListKinds(mask, a.output), std::cout);
    } else if (*dictionary) {
      KelRmaPrintDictionary(std::cout);
    } else if (*create) {
      KelRmaNewDocument(a.document, a.force);
    } else if (*addMaterial) {
      KelRmaEditDocument(a.document, [&a](KelDocument& doc) { KelRmaAddMaterial(doc, a.material, a.kind); });
    } else if (*show) {
      // The opened document is a temporary that lives until the end of the full expression, so it
      // outlasts the printing.
      KelRmaShowDocument(*KelRmaOpenDocument(a.document), std::cout);
    } else if (*set) {
      std::string stored;
      KelRmaEditDocument(a.document, [&a, &stored](KelDocument& doc) {
        stored = KelRmaSetParameter(doc, a.material, a.parameter, a.values);
      });
      // Reached only if the edit did not throw, so a failed set prints no value.
      std::cout << a.parameter << " = " << stored << '\n';
    } else if (*link) {
      KelRmaEditDocument(a.document, [&a](KelDocument& doc) { KelRmaLinkParameter(doc, a.material, a.parameter, a.kind); });
    } else if (*unlink) {
      KelRmaEditDocument(a.document, [&a](KelDocument& doc) { KelRmaUnlinkParameter(doc, a.material, a.parameter); });
    } else if (*upgrade) {
      // A dry run performs the upgrade on the opened document in memory and reports it, without
      // going through KelRmaEditDocument.
      if (a.dryRun) {
        KelRmaPrintUpgrades(KelRmaUpgradeDocument(*KelRmaOpenDocument(a.document)), std::cout);
        std::cout << "dry run: " << a.document << " not written\n";
      } else {
        // The report is held back until the edit has returned; if it throws, stdout gets no list
        // of upgrades that did not take effect.
        std::ostringstream report;
        KelRmaEditDocument(a.document, [&report](KelDocument& doc) { KelRmaPrintUpgrades(KelRmaUpgradeDocument(doc), report); });
        std::cout << report.str();
      }
    } else if (*graph) {
      KelRmaWriteGraph(*KelRmaOpenDocument(a.document), std::cout);
    } else if (*demo) {
      // The demo supplies its own exit status, bypassing the final return 0.
      return KelRmaRunDemo(std::cout, a.demoRoot.empty() ? KelRmaDefaultDemoRoot() : a.demoRoot);
    }
  } catch (const std::exception& e) {
    // Pushes out partial results first, so they precede the error when both streams share a
    // terminal.
    std::cout.flush();
    std::string message = e.what();
    // Keeps the error on one line; each break character becomes one space, so "a\r\nb" gets two.
    for (char& c : message)
      if (c == '\n' || c == '\r') c = ' ';
    std::cerr << "kelrma: " << message << '\n';
    return 1;
  }
  return 0;
}
