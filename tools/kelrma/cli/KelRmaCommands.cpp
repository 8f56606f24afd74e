// The subcommands of kelrma, one adder per command group.
#include "KelRmaCommands.h"

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "KelRmaHost.h"

CLI::App* KelRmaCommands::Add(const char* name, const char* description, std::function<int()> run) {
  CLI::App* command = _app.add_subcommand(name, description);
  command->fallthrough(false);
  _commands.emplace_back(command, std::move(run));
  return command;
}

const std::function<int()>* KelRmaCommands::Chosen() const {
  for (const auto& command : _commands)
    if (*command.first) return &command.second;
  return nullptr;
}

namespace {

CLI::Option* AddDocument(CLI::App* command, std::string& document) {
  return command->add_option("DOC", document, "document file")->required();
}

}  // namespace

void KelRmaAddKindCommands(KelRmaCommands& commands) {
  struct Arguments {
    std::string usage, output;
  };
  auto a = std::make_shared<Arguments>();
  CLI::App* kinds = commands.Add("kinds", "List the installed shader kinds", [a] {
    const unsigned mask = a->usage.empty() ? (1u | 2u | 256u) : KelRmaParseUsageMask(a->usage);
    KelRmaPrintKinds(KelRmaListKinds(mask, a->output), std::cout);
    return 0;
  });
  kinds->add_option("--usage", a->usage, "material, texture, none or a usage mask (default: every kind)");
  kinds->add_option("--output", a->output, "only kinds of this output type (KelRmaVoid also lists KelRmaVector)");

  commands.Add("dictionary", "List the dictionary rows: class, late type, interface, creation function", [] {
    KelRmaPrintDictionary(std::cout);
    return 0;
  });
}

void KelRmaAddDocumentCommands(KelRmaCommands& commands) {
  struct Arguments {
    std::string document, material, kind;
    bool force = false;
  };
  auto a = std::make_shared<Arguments>();

  CLI::App* create = commands.Add("new", "Make an empty document", [a] {
    KelRmaNewDocument(a->document, a->force);
    return 0;
  });
  AddDocument(create, a->document);
  create->add_flag("--force", a->force, "replace an existing file");

  CLI::App* addMaterial = commands.Add("add-material", "Add a rendering material with a new shader of a kind", [a] {
    KelRmaEditDocument(a->document, [&a](KelDocument& doc) { KelRmaAddMaterial(doc, a->material, a->kind); });
    return 0;
  });
  AddDocument(addMaterial, a->document);
  addMaterial->add_option("NAME", a->material, "name of the material")->required();
  addMaterial->add_option("--shader", a->kind, "shader kind (see `kelrma kinds`)")->required();

  CLI::App* show = commands.Add("show", "Show materials, shaders, nodes and parameters", [a] {
    KelRmaShowDocument(*KelRmaOpenDocument(a->document), std::cout);
    return 0;
  });
  AddDocument(show, a->document);

  CLI::App* graph = commands.Add("graph", "Write the shader network as Graphviz DOT", [a] {
    KelRmaWriteGraph(*KelRmaOpenDocument(a->document), std::cout);
    return 0;
  });
  AddDocument(graph, a->document);
}

void KelRmaAddParameterCommands(KelRmaCommands& commands) {
  struct Arguments {
    std::string document, material, parameter, kind;
    std::vector<std::string> values;
  };
  auto a = std::make_shared<Arguments>();
  auto addPlace = [&a](CLI::App* command, const char* parameterHelp) {
    AddDocument(command, a->document);
    command->add_option("MATERIAL", a->material, "material name")->required();
    command->add_option("PARAM", a->parameter, parameterHelp)->required();
  };

  CLI::App* set = commands.Add("set", "Set a parameter of a material's shader", [a] {
    std::string stored;
    KelRmaEditDocument(a->document, [&a, &stored](KelDocument& doc) {
      stored = KelRmaSetParameter(doc, a->material, a->parameter, a->values);
    });
    std::cout << a->parameter << " = " << stored << '\n';
    return 0;
  });
  addPlace(set, "parameter name; node.param reaches a linked node's parameter");
  set->add_option("VALUE", a->values,
                  "true|false, 42, 0.25, 0.1,0.2,0.3,1 (or 4 numbers), 3 or 16 numbers, a file name, a text")
      ->required();

  CLI::App* link = commands.Add("link", "Drive a parameter from a new node shader", [a] {
    KelRmaEditDocument(a->document,
                       [&a](KelDocument& doc) { KelRmaLinkParameter(doc, a->material, a->parameter, a->kind); });
    return 0;
  });
  addPlace(link, "parameter name");
  link->add_option("NODE-KIND", a->kind, "shader kind of the node")->required();

  CLI::App* unlink = commands.Add("unlink", "Cut a parameter's node link and delete the node", [a] {
    KelRmaEditDocument(a->document, [&a](KelDocument& doc) { KelRmaUnlinkParameter(doc, a->material, a->parameter); });
    return 0;
  });
  addPlace(unlink, "parameter name");
}

void KelRmaAddUpgradeCommands(KelRmaCommands& commands) {
  struct Arguments {
    std::string document, demoRoot;
    bool dryRun = false;
  };
  auto a = std::make_shared<Arguments>();

  CLI::App* upgrade = commands.Add("upgrade", "Upgrade every shader to its kind's current version", [a] {
    if (a->dryRun) {
      KelRmaPrintUpgrades(KelRmaUpgradeDocument(*KelRmaOpenDocument(a->document)), std::cout);
      std::cout << "dry run: " << a->document << " not written\n";
    } else {
      std::ostringstream report;
      KelRmaEditDocument(a->document,
                         [&report](KelDocument& doc) { KelRmaPrintUpgrades(KelRmaUpgradeDocument(doc), report); });
      std::cout << report.str();
    }
    return 0;
  });
  AddDocument(upgrade, a->document);
  upgrade->add_flag("--dry-run", a->dryRun, "report what would change and write nothing");

  CLI::App* demo = commands.Add("demo", "Run the typical request end to end on an in-memory document", [a] {
    return KelRmaRunDemo(std::cout, a->demoRoot.empty() ? KelRmaDefaultDemoRoot() : a->demoRoot);
  });
  demo->add_option("--demo-root", a->demoRoot, "root holding the newer kind version (default: <root>/share/kelrma-demo)");
}
