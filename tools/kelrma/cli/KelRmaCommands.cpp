// The subcommands of kelrma, one adder per command group.
#include "KelRmaCommands.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "KelRmaDocumentFile.h"
#include "KelRmaHost.h"
#include "KelRmaJson.h"
#include "KelRmaText.h"

// Registers the kelrma subcommands with CLI11, each with its options and a callback that returns
// the exit code. CLI11 fills an Arguments struct shared by the commands of a group while it
// parses, so a callback may run only after parsing; Chosen finds the callback of the parsed
// command. Callbacks that change a document work through KelRmaEditDocument or hold a
// KelRmaDocumentFile from Load to Save, and report success only once that has returned.
// AboutDocument puts the document's path before refusals about its contents, results go to stdout
// and warnings to stderr.
CLI::App* KelRmaCommands::Add(const char* name, const char* description, std::function<int()> run) {
  CLI::App* command = _app.add_subcommand(name, description);
  command->fallthrough();  // the global options (--quiet) may follow the subcommand
  _commands.emplace_back(command, std::move(run));
  return command;
}

// CLI11 keeps a reference to `json` and sets it while parsing, so it must outlive this call; the
// adders pass a field of their shared Arguments.
void KelRmaCommands::AddJson(CLI::App* command, bool& json) {
  command->add_flag("--json", json, "write one JSON document (schema: docs/kelrma.md)");
}

// `options` is kept by reference too. A null `forceHelp` gives the wording for commands that save
// an existing document; a command where --force means more passes its own.
void KelRmaCommands::AddFileOptions(CLI::App* command, KelRmaFileOptions& options, const char* forceHelp) {
  // CLI11's own range check names the largest double in full.
  const CLI::Validator seconds(
      [](std::string& text) {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // Each test stops a case strtod lets through: an empty text reads as 0, "5s" stops at the
        // s, and "inf", "nan" and an overflowing "1e999" give values that aren't finite. 0 is
        // allowed.
        const bool ok = !text.empty() && end && *end == '\0' && std::isfinite(value) && value >= 0;
        return ok ? std::string() : "\"" + KelRmaSafeText(text) + "\" is not a number of seconds, 0 or more";
      },
      "SECONDS");
  command->add_option("--wait", options.waitSeconds, "seconds to wait for another command on the document (default 10)")
      ->check(seconds);
  command->add_flag(
      "--force", options.force,
      forceHelp ? forceHelp : "save over a write-protected document or through a symbolic link to nowhere");
}

// Looks at the text alone, not at whether the file exists, so it also suits names of files still
// to be made.
CLI::Validator KelRmaCommands::FileName() {
  // An unset shell variable gives "": no file has that name.
  return CLI::Validator([](std::string& text) { return text.empty() ? "an empty name names no file" : ""; }, "");
}

CLI::Option* KelRmaCommands::AddFile(CLI::App* command, const char* name, std::string& path, const char* help) {
  return command->add_option(name, path, help)->required()->check(FileName());
}

// A CLI::App converts to true once it was parsed from the command line. The result is null when no
// subcommand was given, and the first one added wins if several were.
const std::function<int()>* KelRmaCommands::Chosen() const {
  for (const auto& command : _commands)
    if (*command.first) return &command.second;
  return nullptr;
}

// In the order the commands were added.
std::vector<std::string> KelRmaCommands::Names() const {
  std::vector<std::string> names;
  for (const auto& command : _commands) names.push_back(command.first->get_name());
  return names;
}

namespace {

CLI::Option* AddDocument(CLI::App* command, std::string& document) {
  return KelRmaCommands::AddFile(command, "DOC", document, "document file");
}

// Runs `work`, the part of a command that is about what the document at
// `path` holds; its refusals name the document first ("scene.kel: no
// material named ..."), as the document's file errors do.
template <typename Work>
auto AboutDocument(const std::string& path, Work&& work) -> decltype(work()) {
  // Wrap only work on the contents: file errors already name the document, and a nested use would
  // put the path there twice. The return type follows `work`, so it serves void work as well as
  // work that gives a result.
  try {
    return work();
  } catch (const KelRmaHostError& e) {
    // Thrown as a plain KelRmaHostError, so a more special error type doesn't survive this point
    // and callers further out can't tell it apart.
    throw KelRmaHostError(KelRmaSafeText(path) + ": " + e.what());
  }
}

}  // namespace

// Finds the lines first and then prints them with the overload below. They are returned as well,
// so a caller can act on them.
std::vector<std::string> KelRmaWarnNewer(const std::string& path, KelDocument& document, const std::string* material) {
  const std::vector<std::string> lines = AboutDocument(path, [&] { return KelRmaNewerShaders(document, material); });
  KelRmaWarnNewer(path, lines);
  return lines;
}

void KelRmaWarnNewer(const std::string& path, const std::vector<std::string>& lines) {
  // Goes to stderr, so the JSON, DOT or SVG a command writes to stdout stays readable by a
  // program.
  for (const std::string& line : lines)
    std::cerr << "kelrma: warning: " << KelRmaSafeText(path) << ": " << KelRmaSafeLine(line) << '\n';
}

namespace {

// `parameter` of material `material`, for a line of output.
std::string Where(const std::string& material, const std::string& parameter) {
  return KelRmaSafeText(parameter) + " of material " + KelRmaQuoted(material);
}

}  // namespace

void KelRmaAddKindCommands(KelRmaCommands& commands) {
  struct Arguments {
    std::string usage, output;
    bool json = false;
  };
  // The callbacks copy this pointer, which keeps the struct alive after the adder returns. Both
  // commands bind --json to the same field, which works because only the chosen command's callback
  // is used.
  auto a = std::make_shared<Arguments>();
  CLI::App* kinds = commands.Add("kinds", "List the installed shader kinds", [a] {
    // Without --usage the mask takes in every usage; a given text is parsed when the command runs,
    // not while the options are read.
    const unsigned mask = a->usage.empty() ? kKelRmaEveryUsage : KelRmaParseUsageMask(a->usage);
    const std::vector<KelRmaKindInfo> listed = KelRmaListKinds(mask, a->output);
    if (a->json) {
      // With --json an empty listing is still written as a document, and only the exit code tells
      // that nothing matched; without it the refusal below is thrown.
      std::cout << KelRmaKindsJson(listed);
      return listed.empty() ? kKelRmaFailed : kKelRmaDone;
    }
    // A listing that matches nothing is a refusal like any other: one line on stderr.
    if (listed.empty()) {
      std::string filters;
      if (!a->usage.empty()) filters = "usage " + KelRmaSafeText(a->usage);
      // Joins only the filters that were given: usage texture and output KelRmaVoid make "usage
      // texture, output type KelRmaVoid", one alone has no comma, and with none the brackets are
      // left out too.
      if (!a->output.empty()) filters += (filters.empty() ? "" : ", ") + ("output type " + KelRmaSafeText(a->output));
      throw KelRmaHostError("no shader kind matches" + (filters.empty() ? "" : " (" + filters + ")"));
    }
    KelRmaPrintKinds(listed, std::cout);
    return kKelRmaDone;
  });
  kinds->add_option("--usage", a->usage, "material, texture, none or a usage mask (default: every kind)");
  kinds->add_option("--output", a->output, "only kinds of this output type (KelRmaVoid also lists KelRmaVector)");
  KelRmaCommands::AddJson(kinds, a->json);

  CLI::App* dictionary =
      commands.Add("dictionary", "List the dictionary rows: class, late type, interface, creation function", [a] {
        // Unlike kinds, this takes no filters, and an empty list still counts as done.
        const std::vector<KelRmaDictionaryEntry> entries = KelRmaListDictionary();
        if (a->json) std::cout << KelRmaDictionaryJson(entries);
        else KelRmaPrintDictionary(entries, std::cout);
        return kKelRmaDone;
      });
  KelRmaCommands::AddJson(dictionary, a->json);
}

void KelRmaAddDocumentCommands(KelRmaCommands& commands) {
  struct Arguments {
    std::string document, material, kind, svg;
    bool json = false;
    KelRmaFileOptions file;
  };
  // Shared by the four commands below; each one binds only the fields it needs.
  auto a = std::make_shared<Arguments>();

  CLI::App* create = commands.Add("new", "Make an empty document", [a] {
    // Throws when it can't make the file, so the line after it is printed only for a document that
    // was made.
    KelRmaNewDocument(a->document, a->file);
    std::cout << "made the empty document " << KelRmaSafeText(a->document) << '\n';
    return kKelRmaDone;
  });
  AddDocument(create, a->document);
  KelRmaCommands::AddFileOptions(create, a->file, "replace an existing document, also a write-protected one");

  CLI::App* addMaterial = commands.Add("add-material", "Add a rendering material with a new shader of a kind", [a] {
    // AboutDocument sits inside the edit, around the change alone, so an error KelRmaEditDocument
    // raises outside it keeps its own wording.
    KelRmaEditDocument(
        a->document,
        [&a](KelDocument& doc) { AboutDocument(a->document, [&] { KelRmaAddMaterial(doc, a->material, a->kind); }); },
        a->file);
    std::cout << "added material " << KelRmaQuoted(a->material) << " with a new " << KelRmaSafeText(a->kind)
              << " shader\n";
    return kKelRmaDone;
  });
  // CLI11 fills positional arguments in the order they are added, so DOC has to come before NAME
  // here.
  AddDocument(addMaterial, a->document);
  KelRmaCommands::AddFileOptions(addMaterial, a->file);
  addMaterial->add_option("NAME", a->material, "name of the material")->required();
  addMaterial->add_option("--shader", a->kind, "shader kind for a material (see `kelrma kinds --usage material`)")
      ->required();

  CLI::App* show = commands.Add("show", "Show materials, shaders, nodes and parameters", [a] {
    const std::unique_ptr<KelDocument> document = KelRmaOpenDocument(a->document);
    // Warns about every material, as no single one is named, and does so before the listing
    // starts.
    KelRmaWarnNewer(a->document, *document);
    // Written as the document is walked, one material at a time.
    AboutDocument(a->document, [&] {
      if (a->json) KelRmaWriteDocumentJson(*document, std::cout);
      else KelRmaShowDocument(*document, std::cout);
    });
    return kKelRmaDone;
  });
  AddDocument(show, a->document);
  KelRmaCommands::AddJson(show, a->json);

  CLI::App* graph = commands.Add("graph", "Write the shader network as Graphviz DOT, or draw it as SVG", [a] {
    // An empty `svg` means the option wasn't given, and the DOT text goes straight to stdout.
    if (a->svg.empty()) {
      const std::unique_ptr<KelDocument> document = KelRmaOpenDocument(a->document);
      KelRmaWarnNewer(a->document, *document);
      AboutDocument(a->document, [&] { KelRmaWriteGraph(*document, std::cout); });
      return kKelRmaDone;
    }
    const std::unique_ptr<KelDocument> document = KelRmaOpenDocument(a->document);
    KelRmaWarnNewer(a->document, *document);
    // The whole picture is made in memory before the target is touched, so a drawing that fails
    // leaves an existing file as it was.
    const std::string picture = KelRmaGraphSvg(*document);
    // For "-" only the picture is written: the closing message would end up inside the SVG on the
    // same stream.
    if (a->svg == "-") {
      std::cout << picture;
    } else {
      KelRmaWriteFile(a->svg, picture);
      std::cout << "drew the graph of " << KelRmaSafeText(a->document) << " in " << KelRmaSafeText(a->svg) << '\n';
    }
    return kKelRmaDone;
  });
  AddDocument(graph, a->document);
  // The name check matters twice here: an empty FILE would otherwise look like no --svg at all and
  // write DOT.
  graph->add_option("--svg", a->svg, "draw it with Graphviz's dot into FILE (- for standard output)")
      ->type_name("FILE")
      ->check(KelRmaCommands::FileName());
}

void KelRmaAddParameterCommands(KelRmaCommands& commands) {
  struct Arguments {
    std::string document, material, parameter, kind;
    std::vector<std::string> values;
    KelRmaFileOptions file;
    bool replace = false;
  };
  auto a = std::make_shared<Arguments>();
  // Adds DOC, MATERIAL and PARAM in that order, so a command's own positional arguments must be
  // added after it. It may capture `a` by reference because it is used only inside this function;
  // the callbacks outlive it and take a copy.
  auto addPlace = [&a](CLI::App* command, const char* parameterHelp, const char* forceHelp = nullptr) {
    AddDocument(command, a->document);
    command->add_option("MATERIAL", a->material, "material name")->required();
    command->add_option("PARAM", a->parameter, parameterHelp)->required();
    KelRmaCommands::AddFileOptions(command, a->file, forceHelp);
  };

  CLI::App* set = commands.Add("set", "Set a parameter of a material's shader", [a] {
    // Under the lock from loading to saving; a value equal to the stored one
    // leaves the file as it is, not even rewritten (as upgrade with nothing to do).
    KelRmaDocumentFile file(a->document, a->file);
    std::unique_ptr<KelDocument> document = file.Load();
    // A shader of a newer version than the installed one would be changed by
    // the installed version's rules: refused unless asked for.
    const std::vector<std::string> newer =
        AboutDocument(a->document, [&] { return KelRmaNewerShaders(*document, &a->material); });
    // Decided before anything is changed. Only the named material is looked at, so a newer shader
    // elsewhere in the document doesn't stop the command, and the message quotes just the first
    // line found.
    if (!newer.empty() && !a->file.force)
      throw KelRmaHostError(KelRmaSafeText(a->document) + ": " + newer.front() +
                            "; set refuses to change it (bring it down with kelrma upgrade --allow-downgrade " +
                            KelRmaSafeText(a->document) + ", or give --force)");
    // Reached with lines only under --force, which turns the refusal into a warning.
    KelRmaWarnNewer(a->document, newer);
    bool changed = false;
    const std::string stored = AboutDocument(
        a->document, [&] { return KelRmaSetParameter(*document, a->material, a->parameter, a->values, &changed); });
    // Saved while `file` still holds the document, and before the new value is printed, so a
    // failed save doesn't report the value as set.
    if (changed) file.Save(*document);
    std::cout << KelRmaSafeText(a->parameter) << " = " << stored << '\n';
    return kKelRmaDone;
  });
  addPlace(set, "parameter name; node.param reaches a linked node's parameter",
           "also set a shader saved by a newer version of its kind than the installed one; save over a "
           "write-protected document or through a symbolic link to nowhere");
  // Takes one word or more, so "0.1,0.2,0.3,1" and four separate numbers both end up in `values`.
  // It has to stay the last positional argument, as it takes the words that remain.
  set->add_option("VALUE", a->values,
                  "true|false, 42, 0.25, -.5, 0.1,0.2,0.3,1 (or 4 numbers), 3 or 16 numbers, a file name, a text")
      ->required();

  CLI::App* link = commands.Add("link", "Drive a parameter from a new node shader", [a] {
    // Filled inside the edit but printed after it, so a replaced node is reported only when the
    // edit went through. It stays empty when there is nothing to report.
    std::string replaced;
    KelRmaEditDocument(
        a->document,
        [&a, &replaced](KelDocument& doc) {
          // Only warns about newer shaders, where set refuses them without --force.
          KelRmaWarnNewer(a->document, doc);
          AboutDocument(a->document,
                        [&] { KelRmaLinkParameter(doc, a->material, a->parameter, a->kind, a->replace, &replaced); });
        },
        a->file);
    if (!replaced.empty()) std::cout << replaced << '\n';
    std::cout << "linked " << Where(a->material, a->parameter) << " to a new " << KelRmaSafeText(a->kind) << " node\n";
    return kKelRmaDone;
  });
  // No help for --force is passed, so the general wording about saving applies.
  addPlace(link, "parameter name");
  link->add_option("NODE-KIND", a->kind, "shader kind of the node (texture usage, output of the parameter's type)")
      ->required();
  link->add_flag("--replace", a->replace, "replace the node the parameter is linked to, deleting it and its values");

  CLI::App* unlink = commands.Add("unlink", "Cut a parameter's node link and delete the node", [a] {
    // Carries the node's type and its fate out of the edit; the type is needed for the message
    // after the node itself may be gone.
    KelRmaUnlinked done;
    KelRmaEditDocument(
        a->document,
        [&a, &done](KelDocument& doc) {
          KelRmaWarnNewer(a->document, doc);
          done = AboutDocument(a->document, [&] { return KelRmaUnlinkParameter(doc, a->material, a->parameter); });
        },
        a->file);
    // `deleted` is false when another parameter still uses the node: the link is cut all the same
    // and the node stays.
    std::cout << "unlinked " << Where(a->material, a->parameter) << "; its " << KelRmaSafeText(done.nodeType)
              << (done.deleted ? " node was deleted" : " node stays: another parameter uses it") << '\n';
    return kKelRmaDone;
  });
  addPlace(unlink, "parameter name");
}

void KelRmaAddUpgradeCommands(KelRmaCommands& commands) {
  struct Arguments {
    std::string document, demoRoot;
    bool dryRun = false, json = false, allowDowngrade = false;
    KelRmaFileOptions file;
  };
  auto a = std::make_shared<Arguments>();

  CLI::App* upgrade = commands.Add("upgrade", "Upgrade every shader to its kind's current version", [a] {
    std::vector<KelRmaShaderUpgrade> upgrades;
    bool written = false;
    // A dry run does the real upgrade on a document in memory and then drops it, so its report
    // comes from the same code as a real run. It takes no KelRmaDocumentFile, as nothing is saved.
    if (a->dryRun) {
      const std::unique_ptr<KelDocument> document = KelRmaOpenDocument(a->document);
      upgrades = AboutDocument(a->document, [&] { return KelRmaUpgradeDocument(*document, a->allowDowngrade); });
    } else {
      // Under the lock from loading to saving; a document whose shaders were
      // all up to date is left as it is, its file not even rewritten.
      KelRmaDocumentFile file(a->document, a->file);
      std::unique_ptr<KelDocument> document = file.Load();
      upgrades = AboutDocument(a->document, [&] { return KelRmaUpgradeDocument(*document, a->allowDowngrade); });
      // Also drives the report below: it stays false for a dry run and when no shader changed.
      written = KelRmaUpgradesChanged(upgrades);
      // The save comes before any output, so "written" is claimed only for a file that was saved.
      if (written) file.Save(*document);
    }
    if (a->json) {
      std::cout << KelRmaUpgradesJson(upgrades, a->document, written);
    } else {
      KelRmaPrintUpgrades(upgrades, std::cout);
      const std::string document = KelRmaSafeText(a->document);
      // The dry run is tested first because `written` is false there too, and it would otherwise
      // read as nothing to upgrade.
      std::cout << (a->dryRun ? "dry run: " + document + " not written\n"
                    : written ? "upgraded: " + document + " written\n"
                              : "nothing to upgrade: " + document + " not written\n");
    }
    return kKelRmaDone;
  });
  AddDocument(upgrade, a->document);
  upgrade->add_flag("--dry-run", a->dryRun, "report what would change and write nothing");
  upgrade->add_flag("--allow-downgrade", a->allowDowngrade,
                    "also bring shaders saved by a newer version of their kind down to the installed one");
  KelRmaCommands::AddFileOptions(upgrade, a->file);
  KelRmaCommands::AddJson(upgrade, a->json);

  CLI::App* demo = commands.Add("demo", "Run the typical request end to end on an in-memory document", [a] {
    // The demo's own result becomes the exit code. The default root is worked out only when the
    // command runs without --demo-root.
    return KelRmaRunDemo(std::cout, a->demoRoot.empty() ? KelRmaDefaultDemoRoot() : a->demoRoot);
  });
  demo->add_option("--demo-root", a->demoRoot,
                   "root holding the newer kind version (default: <root>/share/kelrma-demo)");
}
