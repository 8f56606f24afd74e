// kelrma: a host of the rendering-material framework. It loads the platform,
// the library and every installed framework, and works on documents.
//
// Exit codes: 0 done, 1 refused or failed (an error line on stderr; a
// command that fails leaves its document file as it was), 2 the command
// line is wrong (a line naming what is wrong and the --help to read).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "KelRmaCommands.h"
#include "KelRmaHost.h"
#include "KelRmaProgress.h"
#include "KelRmaText.h"
#include "platform/KelSystem.h"

namespace {

// CLI11 reads a word that begins with '-' as an option unless a digit
// follows; kelrma has no short option but -h and -q, so "-.5", "-inf" or
// "-nan" are values. They cross the parser behind this mark, which every
// option's transform takes off again.
const char kValueMark = '\x1f';

// Characters of an error message printed at the most.
constexpr size_t kLongestMessage = 10000;

bool LooksNegativeNumber(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return false;
  if (word[1] == '.' || std::isdigit(static_cast<unsigned char>(word[1]))) return true;
  std::string rest;
  for (size_t i = 1; i < word.size() && i < 4; ++i)
    rest += static_cast<char>(std::tolower(static_cast<unsigned char>(word[i])));
  return rest == "inf" || rest == "nan";
}

void Unmark(CLI::App& app) {
  for (CLI::Option* option : app.get_options())
    option->transform([](std::string word) {
      if (!word.empty() && word[0] == kValueMark) word.erase(0, 1);
      return word;
    });
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) Unmark(*command);
}

// Every subcommand that works on a document (it takes DOC) shows -q/--quiet
// in its help, beside the global one: its progress line is what -q silences.
void AddQuiet(CLI::App& app, bool& quiet) {
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    if (command->get_option_no_throw("DOC"))
      command->add_flag("-q,--quiet", quiet, "Show no progress line on the terminal");
    AddQuiet(*command, quiet);
  }
}

// A wrong command line: what is wrong, and the subcommand whose --help tells
// how it goes ("" for kelrma's own).
struct UsageError {
  std::string command, what;
};

int PrintUsageError(const UsageError& error);

// `kelrma help [COMMAND...]`: the help of the command the words name.
int PrintHelp(CLI::App& app, const std::vector<std::string>& words) {
  CLI::App* command = &app;
  std::string chosen, parents;  // "mtlx import", "kelrma mtlx"
  for (const std::string& word : words) {
    CLI::App* sub = nullptr;
    for (CLI::App* candidate : command->get_subcommands([](CLI::App*) { return true; }))
      if (candidate->get_name() == word) sub = candidate;
    if (!sub) {
      std::vector<std::string> names;
      for (CLI::App* candidate : command->get_subcommands([](CLI::App*) { return true; }))
        names.push_back(candidate->get_name());
      std::string list;
      for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
      return PrintUsageError({"help", "no subcommand " + KelRmaNamed((chosen.empty() ? "" : chosen + " ") + word) +
                                          (names.empty() ? "" : "; the subcommands are " + list)});
    }
    parents = "kelrma" + (chosen.empty() ? "" : " " + chosen);
    command = sub;
    chosen += (chosen.empty() ? "" : " ") + word;
  }
  std::cout << command->help(parents);
  return kKelRmaDone;
}

int PrintUsageError(const UsageError& error) {
  const std::string who = error.command.empty() ? "kelrma" : "kelrma " + error.command;
  std::cerr << who << ": " << KelRmaSafeLine(error.what) << " (see " << who << " --help)\n";
  return kKelRmaUsage;
}

std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The subcommand named on the command line, checked before the parser runs
// so that the messages name what is wrong: an unknown subcommand, an unknown
// option (rather than a positional the parser then misses). "" for none.
std::string CheckWords(CLI::App& app, const KelRmaCommands& commands, const std::vector<std::string>& words) {
  std::string chosen;  // "show", "mtlx import"
  CLI::App* command = &app;
  for (const std::string& word : words) {
    if (word == "--") break;
    const bool option = word.size() > 1 && word[0] == '-' && !LooksNegativeNumber(word);
    if (!option) {
      CLI::App* sub = nullptr;
      for (CLI::App* candidate : command->get_subcommands([](CLI::App*) { return true; }))
        if (candidate->get_name() == word) sub = candidate;
      if (sub) {
        command = sub;
        chosen += (chosen.empty() ? "" : " ") + word;
      } else if (command == &app) {
        throw UsageError{"",
                         "unknown subcommand " + KelRmaNamed(word) + "; the subcommands are " + Join(commands.Names())};
      } else if (command->get_require_subcommand_min() > 0) {
        std::vector<std::string> names;
        for (CLI::App* candidate : command->get_subcommands([](CLI::App*) { return true; }))
          names.push_back(candidate->get_name());
        throw UsageError{chosen, "unknown subcommand " + KelRmaNamed(word) + "; the subcommands are " + Join(names)};
      }
      continue;
    }
    // An option of the subcommand or of one it falls through to.
    const std::string name = word.substr(0, word.find('='));
    bool known = name == "-h" || name == "--help";
    for (CLI::App* owner = command; owner && !known; owner = owner->get_parent())
      known = owner->get_option_no_throw(name) != nullptr;
    if (!known) throw UsageError{chosen, "unknown option " + KelRmaNamed(name)};
  }
  return chosen;
}

// The parser's own message, made one of ours.
std::string ParseMessage(const CLI::ParseError& error) {
  std::string what = error.what();
  const std::string extra = "The following argument was not expected: ";
  const std::string extras = "The following arguments were not expected: ";
  for (const std::string& prefix : {extra, extras})
    if (what.compare(0, prefix.size(), prefix) == 0)
      return "unexpected argument " + KelRmaNamed(what.substr(prefix.size()));
  if (what.size() > 1 &&
      (std::islower(static_cast<unsigned char>(what[1])) || what[1] == ' '))  // not a name such as PARAM
    what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
  return what;
}

// What the command printed must have reached its output: a full disk or a
// failing pipe makes the command fail, with a message, whatever it returned.
// The reason is known when the last flush is what failed (an earlier
// failure leaves only the stream's error flag).
int CheckOutput(int status) {
  errno = 0;
  std::cout.flush();
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout) && std::cout.good()) return status;
  const int cause = errno;
  std::cerr << "kelrma: cannot write the output" << (cause ? std::string(": ") + std::strerror(cause) : std::string())
            << '\n';
  return status != kKelRmaDone ? status : kKelRmaFailed;
}

// Memory held back for a command that runs out: the first allocation that
// fails gives it back and fails, so that the unwinding (whose destructors may
// allocate: a JSON tree's does, in a destructor that may not throw) and the
// error line have room, and the command ends with one line and exit 1
// rather than in std::terminate.
constexpr size_t kMemoryReserve = 32 << 20;
char* g_reserve = nullptr;

void GiveBackReserve() {
  const bool unwinding = std::uncaught_exceptions() > 0;
  delete[] g_reserve;
  g_reserve = nullptr;
  std::set_new_handler(nullptr);
  // While another failure unwinds, the allocation is tried again in the
  // room given back.
  if (!unwinding) throw std::bad_alloc();
}

void HoldReserve() {
  g_reserve = new (std::nothrow) char[kMemoryReserve];
  if (g_reserve) std::set_new_handler(GiveBackReserve);
}

const char kOutOfMemory[] = "kelrma: out of memory: the command needs more memory than the process may have\n";

// A problem of a data file, said when it is met: before the result it
// concerns, which the command prints afterwards.
void PrintDiagnostic(const std::string& diagnostic) {
  std::cerr << "kelrma: warning: " << KelRmaSafeLine(diagnostic) << std::endl;
}

}  // namespace

int Main(int argc, char** argv) {
  CLI::App app{"kelrma: list shader kinds and work on rendering-material documents", "kelrma"};
  bool quiet = false;
  app.add_flag("-q,--quiet", quiet, "Show no progress line on the terminal");
  app.set_version_flag("--version", KelRmaVersionText());
  app.footer("Exit codes: 0 done, 1 refused or failed, 2 wrong command line.");
  KelRmaCommands commands(app);
  KelRmaAddKindCommands(commands);
  KelRmaAddDocumentCommands(commands);
  KelRmaAddParameterCommands(commands);
  KelRmaAddUpgradeCommands(commands);
  KelRmaAddEditCommands(commands);
  KelRmaAddMtlxCommands(commands);
  // help is answered before the parser, which would take its words for commands.
  std::vector<std::string> helpWords;
  CLI::App* help =
      commands.Add("help", "Show the help of a command: kelrma help COMMAND [SUBCOMMAND]", [] { return 0; });
  help->add_option("COMMAND", helpWords, "the command (and subcommand) whose help to show");
  AddQuiet(app, quiet);
  Unmark(app);

  std::vector<std::string> words(argv + 1, argv + argc);
  const auto first =
      std::find_if(words.begin(), words.end(), [](const std::string& w) { return w.empty() || w[0] != '-'; });
  if (first != words.end() && *first == "help") {
    std::vector<std::string> named;
    for (auto word = first + 1; word != words.end(); ++word) {
      if (*word == "-h" || *word == "--help") return CheckOutput(PrintHelp(app, {"help"}));
      if (word->empty() || (*word)[0] != '-') named.push_back(*word);
    }
    return CheckOutput(PrintHelp(app, named));
  }
  std::string chosen;
  try {
    chosen = CheckWords(app, commands, words);
  } catch (const UsageError& error) {
    return PrintUsageError(error);
  }
  for (std::string& word : words)
    if (LooksNegativeNumber(word)) word.insert(word.begin(), kValueMark);
  try {
    std::reverse(words.begin(), words.end());  // the order CLI11 takes a vector in
    app.parse(words);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    return PrintUsageError({chosen, ParseMessage(e)});
  }
  const std::function<int()>* run = commands.Chosen();
  if (!run) return PrintUsageError({"", "a subcommand is required: " + Join(commands.Names())});

  KelRmaProgress::Enable(!quiet && isatty(STDERR_FILENO));
  KelSetDataDiagnosticListener(PrintDiagnostic);
  try {
    for (const std::string& message : KelRmaLoadHost())
      std::cerr << "kelrma: warning: " << KelRmaSafeLine(message) << '\n';
    return CheckOutput((*run)());
  } catch (const std::bad_alloc&) {
    const int status = CheckOutput(kKelRmaFailed);
    std::fputs(kOutOfMemory, stderr);
    return status;
  } catch (const std::exception& e) {
    const int status = CheckOutput(kKelRmaFailed);
    // A bad line in a data file often shows only as its consequence (an
    // unknown start-up, a shader that cannot be made): point at the cause.
    const bool badData = !KelDataDiagnostics().empty();
    // Messages cut what they quote; a line that is long all the same is cut.
    std::cerr << "kelrma: " << KelRmaSafeLine(KelRmaShortened(e.what(), kLongestMessage))
              << (badData ? " (data files have errors: see the warnings above)" : "") << '\n';
    return status;
  }
}

int main(int argc, char** argv) {
  HoldReserve();
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {  // the command line's parsing, the messages
    std::fputs(kOutOfMemory, stderr);
    return kKelRmaFailed;
  }
}
