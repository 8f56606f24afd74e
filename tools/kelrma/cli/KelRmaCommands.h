// The kelrma command line: each command group adds its subcommands, and the
// function that runs each, to one KelRmaCommands.
//
// A run is called after the command line was parsed and the host loaded; it
// returns the exit code (kKelRmaDone, or kKelRmaFailed for a refusal it
// printed itself), or throws (KelRmaHostError or any std::exception) for a
// one-line error on stderr and kKelRmaFailed. Output goes to std::cout: one
// line for a command that changed a document, a table or a report otherwise,
// or one JSON document with --json (schemas in docs/kelrma.md).
//
// To add a command group: write KelRmaAdd<Group>Commands in a file of its
// own, declare it below and call it from main.cpp.
#ifndef KEL_TOOLS_KELRMACOMMANDS_H
#define KEL_TOOLS_KELRMACOMMANDS_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

struct KelRmaFileOptions;
class KelDocument;

// Exit codes of kelrma.
constexpr int kKelRmaDone = 0;    // the command did what was asked
constexpr int kKelRmaFailed = 1;  // refused or failed (the document file is as it was)
constexpr int kKelRmaUsage = 2;   // the command line is wrong

class KelRmaCommands {
 public:
  explicit KelRmaCommands(CLI::App& app) : _app(app) {}
  KelRmaCommands(const KelRmaCommands&) = delete;
  KelRmaCommands& operator=(const KelRmaCommands&) = delete;

  // A new subcommand of the application; `run` is called when it is chosen.
  CLI::App* Add(const char* name, const char* description, std::function<int()> run);
  // Gives `command` the flag --json, which sets `json`.
  static void AddJson(CLI::App* command, bool& json);
  // Gives a command that changes its document --wait SECONDS and --force
  // (what --force allows: `forceHelp`, or the default text).
  static void AddFileOptions(CLI::App* command, KelRmaFileOptions& options, const char* forceHelp = nullptr);
  // Gives `command` the required positional file argument `name` ("DOC",
  // "FILE"); an empty one is a wrong command line.
  static CLI::Option* AddFile(CLI::App* command, const char* name, std::string& path, const char* help);
  // The check of a file name an option gives: an empty one is a wrong command line.
  static CLI::Validator FileName();
  // The run of the subcommand the parsed command line chose, or null.
  const std::function<int()>* Chosen() const;
  // The names of the subcommands, in the order they were added.
  std::vector<std::string> Names() const;

 private:
  CLI::App& _app;
  std::vector<std::pair<CLI::App*, std::function<int()>>> _commands;
};

// Says on stderr, before the result, which shaders of the document at `path`
// (or of its material `material`) were saved by a newer version of their
// kind than the installed one, whose defaults and labels the command then
// works with, once per kind; gives those lines.
std::vector<std::string> KelRmaWarnNewer(const std::string& path, KelDocument& document,
                                         const std::string* material = nullptr);
// The same for the lines KelRmaNewerShaders gave already.
void KelRmaWarnNewer(const std::string& path, const std::vector<std::string>& lines);

// kinds, dictionary
void KelRmaAddKindCommands(KelRmaCommands& commands);
// new, add-material, show, graph
void KelRmaAddDocumentCommands(KelRmaCommands& commands);
// set, link, unlink
void KelRmaAddParameterCommands(KelRmaCommands& commands);
// upgrade, demo
void KelRmaAddUpgradeCommands(KelRmaCommands& commands);
// edit (tools/kelrma/edit)
void KelRmaAddEditCommands(KelRmaCommands& commands);
// mtlx import, mtlx export
void KelRmaAddMtlxCommands(KelRmaCommands& commands);

#endif
