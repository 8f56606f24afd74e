// `kelrma mtlx import` and `kelrma mtlx export`.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "KelRmaCommands.h"
#include "KelRmaHost.h"
#include "KelRmaMtlx.h"
#include "KelRmaText.h"

// Registers `mtlx` with its import and export subcommands and the single run that serves both.
// Parsing fills one shared set of arguments, and the run then branches on which subcommand was
// parsed. Import changes the document inside a callback, which throws to refuse the result; export
// opens the document, warns of newer shaders and writes the file. Each path ends by printing its
// report, and the run returns 0 or throws.
void KelRmaAddMtlxCommands(KelRmaCommands& commands) {
  struct Arguments {
    std::string document, file;
    CLI::App* import = nullptr;
    KelRmaFileOptions options;
    long long maxShaders = 0;  // by the file's size
    bool allowIncludeOutside = false;
  };
  // Shared with the run: the options write into it during parsing, after this function has
  // returned.
  auto a = std::make_shared<Arguments>();
  CLI::App* mtlx = commands.Add("mtlx", "Import and export MaterialX documents", [a] {
    // True when `import` was parsed; exactly one subcommand is required, so otherwise it was
    // `export`.
    if (*a->import) {
      std::ostringstream report;
      KelRmaEditDocument(
          a->document,
          [&a, &report](KelDocument& doc) {
            // The limit is still 0 when --max-shaders was not given, as the option itself refuses
            // 0.
            const std::vector<KelRmaMtlxMaterialReport> reports =
                KelRmaMtlxImport(doc, a->file, a->maxShaders, a->allowIncludeOutside);
            KelRmaMtlxPrintImport(reports, report);
            // A file of which a material could not be made imports nothing: a
            // failure, with the report that says why.
            const auto missing = std::count_if(reports.begin(), reports.end(),
                                               [](const KelRmaMtlxMaterialReport& r) { return r.kind.empty(); });
            const std::string file = a->file == "-" ? "standard input" : a->file;
            // Needs its own test: with no reports `missing` is 0 as well, and the run would end as
            // a success.
            if (reports.empty()) throw KelRmaHostError(file + ": no material to import");
            if (missing) {
              // Printed before the throw, which skips the print after the edit.
              std::cout << report.str();
              throw KelRmaHostError(file + ": " + std::to_string(missing) + " of its " +
                                    std::to_string(reports.size()) +
                                    " materials could not be made; the document is unchanged");
            }
          },
          a->options);
      // Reached only once the edit has returned, so a failed one never shows a report of success.
      std::cout << report.str();
    } else {
      // Arguments given the wrong way round must not cost the document.
      // "-" is standard output: the MaterialX goes there, the report to stderr.
      const bool toOutput = a->file == "-";
      struct stat document {
      }, file{};
      // Device and inode are compared, not names, so "a", "./a" and a link to it count as one
      // file. An output that does not exist yet fails its stat and passes.
      if (!toOutput && stat(a->document.c_str(), &document) == 0 && stat(a->file.c_str(), &file) == 0 &&
          document.st_dev == file.st_dev && document.st_ino == file.st_ino)
        throw KelRmaHostError("cannot write " + a->file + ": it is the document being exported");
      const std::unique_ptr<KelDocument> exported = KelRmaOpenDocument(a->document);
      KelRmaWarnNewer(a->document, *exported);
      const KelRmaMtlxExportReport report = KelRmaMtlxExport(*exported, a->file, &std::cout);
      KelRmaMtlxPrintExport(report, toOutput ? "standard output" : a->file, toOutput ? std::cerr : std::cout);
    }
    return 0;
  });
  // CheckWords in main.cpp also reads this minimum, to report a wrong word here as an unknown
  // subcommand.
  mtlx->require_subcommand(1);
  a->import = mtlx->add_subcommand(
      "import",
      "Add a rendering material for each material (surfacematerial, volumematerial) of a MaterialX file; saved only "
      "when every material went in whole");
  KelRmaCommands::AddFile(a->import, "DOC", a->document, "document file");
  KelRmaCommands::AddFile(a->import, "FILE", a->file, "MaterialX file (.mtlx); - reads standard input");
  KelRmaCommands::AddFileOptions(a->import, a->options);
  const CLI::Validator count(
      [](std::string& text) {
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        // The whole text must be a positive number: "12x" stops at the x, "0" fails the last test,
        // and a value too large for long long sets errno.
        const bool ok = !text.empty() && end && *end == '\0' && errno == 0 && value > 0;
        return ok ? std::string() : "\"" + KelRmaSafeText(text) + "\" is not a number of shaders, 1 or more";
      },
      "N");
  a->import
      ->add_option("--max-shaders", a->maxShaders,
                   "refuse a file that would make more shaders than this, each material with its own copy of the nodes "
                   "it uses (default " +
                       std::to_string(kKelRmaMtlxShadersAnyFile) + " and one more per " +
                       std::to_string(kKelRmaMtlxBytesPerShader) + " bytes of the file and its includes, at most " +
                       std::to_string(kKelRmaMtlxMaxShaders) + ")")
      ->check(count);
  a->import->add_flag("--allow-include-outside", a->allowIncludeOutside,
                      "read an xi:include that leads outside the folder of the file that includes it and the "
                      "installed MaterialX libraries");
  CLI::App* exportFile = mtlx->add_subcommand("export", "Write the document's materials as a MaterialX 1.39 file");
  // Bound to the same strings as import's arguments, which works because one run parses only one
  // of the two.
  KelRmaCommands::AddFile(exportFile, "DOC", a->document, "document file");
  KelRmaCommands::AddFile(exportFile, "FILE", a->file,
                          "MaterialX file to write (replaced atomically); - writes standard output");
}
