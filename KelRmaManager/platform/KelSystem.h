// System services of the host: environment, exit callbacks, installation
// roots, the framework loader, and message and resource catalogs.
//
// Installation roots: a root holds lib/ (libraries; frameworks are
// lib<Name>.so in lib/kelrma/) and share/kelrma/ with feat/ (feature
// catalogs), msg/ (message catalogs, with optional per-language folders) and
// rsc/ (resource catalogs). Roots are searched in order, first match wins:
// the roots listed in KEL_ROOTS (colon-separated), roots added with
// KelAddRoot, then the root of the installed platform library itself.
//
// Catalog names are names: one that is empty or contains '/', '\\', "..", or
// a control character is never opened and counts as missing.
//
// Threading: application thread only, except KelGetEnv which only reads.
#ifndef KEL_PLATFORM_KELSYSTEM_H
#define KEL_PLATFORM_KELSYSTEM_H

#include <string>
#include <vector>

#include "platform/KelString.h"
#include "platform/KelTypes.h"

// Value of the environment variable, or null when it is undefined.
KEL_EXPORT const char* KelGetEnv(const char* name);

// `fn(arg)` is called once when the process ends (or when the host runs the
// exit callbacks earlier with KelRunExitCallbacks), latest registration first.
KEL_EXPORT void KelCallOnExit(int (*fn)(int), int arg);
// Runs and forgets every registered exit callback now (a host ending its
// session, or a test ending a case).
KEL_EXPORT void KelRunExitCallbacks();

// --- installation roots ---
// The roots in search order, without duplicates (KEL_ROOTS is read anew on
// every call).
KEL_EXPORT std::vector<std::string> KelInstallRoots();
// Puts `root` first among the added roots (the most recently added is
// searched first; adding one again moves it to the front). Catalogs read so
// far are forgotten, so that the new root's files are seen.
KEL_EXPORT void KelAddRoot(const std::string& root);
// True when `name` is acceptable as a catalog or framework name.
KEL_EXPORT bool KelIsSafeName(const std::string& name);
// Every existing file share/kelrma/<kind>/<relative> over the roots, in
// search order. `relative` is checked piece by piece with KelIsSafeName.
KEL_EXPORT std::vector<std::string> KelFindDataFiles(const std::string& kind,
                                                     const std::string& relative);

// --- frameworks ---
// Loads framework `name` (lib<name>.so from lib/kelrma/ or lib/ of the roots,
// in order) with dlopen; its static initialisers enter its dictionary rows.
// Loading a loaded framework again does nothing. On failure returns E_FAIL and
// sets *error (when given) to a message naming the library and what dlerror
// said.
KEL_EXPORT HRESULT KelLoadFramework(const char* name, std::string* error = nullptr);
// Loads every lib*.so found in lib/kelrma/ of the roots; returns the names
// loaded and appends one message per failure to *errors.
KEL_EXPORT std::vector<std::string> KelLoadAllFrameworks(std::vector<std::string>* errors = nullptr);
// Names of the frameworks loaded so far, in load order.
KEL_EXPORT std::vector<std::string> KelLoadedFrameworks();
// The framework name of the library file at `path`: its file name without a
// leading "lib" and without the ".so" ending (and any version after it), so
// "/x/lib/kelrma/libKelSample.so" gives "KelSample". A file without that
// form gives its file name; a path ending in '/' gives "".
KEL_EXPORT std::string KelFrameworkNameOfLibrary(const std::string& path);

// --- diagnostics of data files ---
// Problems met while reading installed data files ("file:line: what"), oldest
// first. Reading never fails on a bad line: it is skipped and reported here.
KEL_EXPORT std::vector<std::string> KelDataDiagnostics();
KEL_EXPORT void KelClearDataDiagnostics();
// Adds one problem ("file:line: what") for readers of other data files.
KEL_EXPORT void KelAddDataDiagnostic(const std::string& text);

// --- message and resource catalogs ---
// Files: share/kelrma/msg/[<lang>/]<catalog>.msg and
// share/kelrma/rsc/<catalog>.rsc, UTF-8, one `Key = text` per line, '#'
// comments, `\n`, `\t` and `\\` escapes in the text. The language is taken
// from KEL_LANG, then LANG (its part before '_' or '.'); a key missing in the
// language folder is looked up in the default one.
class KEL_EXPORT KelMsgCatalog {
 public:
  // The catalog's text for `key`, or `defaultMessage` when the catalog or the
  // key is missing. Parameters replace "/p1" .. "/pN" in the text.
  static KelUnicodeString BuildMessage(const char* catalogName, const char* key,
                                       const KelUnicodeString* parameters, int parameterCount,
                                       const KelUnicodeString& defaultMessage);
};

class KEL_EXPORT KelRscCatalog {
 public:
  // Non-zero with `output` set when the resource exists; 0 otherwise, with
  // `output` set to `defaultValue` (empty when null).
  static int BuildResource(const char* catalogName, const char* key, KelString& output,
                           const KelString* parameters, int parameterCount,
                           const char* defaultValue);
};

// Forgets the catalogs read so far, so that files installed since are seen.
KEL_EXPORT void KelReloadCatalogs();

#endif
