// The kelrma command line: each command group adds its subcommands, and the
// function that runs each, to one KelRmaCommands.
//
// A run is called after the command line was parsed and the host loaded; it
// returns the exit code, or throws (KelRmaHostError or any std::exception)
// for a one-line error and exit code 1.
//
// To add a command group: write KelRmaAdd<Group>Commands in a file of its
// own, declare it below and call it from main.cpp.
#ifndef KEL_TOOLS_KELRMACOMMANDS_H
#define KEL_TOOLS_KELRMACOMMANDS_H

#include <functional>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

class KelRmaCommands {
 public:
  explicit KelRmaCommands(CLI::App& app) : _app(app) {}
  KelRmaCommands(const KelRmaCommands&) = delete;
  KelRmaCommands& operator=(const KelRmaCommands&) = delete;

  // A new subcommand of the application; `run` is called when it is chosen.
  CLI::App* Add(const char* name, const char* description, std::function<int()> run);
  // The run of the subcommand the parsed command line chose, or null.
  const std::function<int()>* Chosen() const;

 private:
  CLI::App& _app;
  std::vector<std::pair<CLI::App*, std::function<int()>>> _commands;
};

// kinds, dictionary
void KelRmaAddKindCommands(KelRmaCommands& commands);
// new, add-material, show, graph
void KelRmaAddDocumentCommands(KelRmaCommands& commands);
// set, link, unlink
void KelRmaAddParameterCommands(KelRmaCommands& commands);
// upgrade, demo
void KelRmaAddUpgradeCommands(KelRmaCommands& commands);

#endif
