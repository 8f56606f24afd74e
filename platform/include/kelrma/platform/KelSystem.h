// System services of the host: environment, exit callbacks, installation
// roots, the framework loader, and message and resource catalogs.
//
// Installation roots: a root holds lib/ (libraries; frameworks are
// lib<Name>.so in lib/kelrma/) and share/kelrma/ with feat/ (feature
// catalogs), msg/ (message catalogs, with optional per-language folders) and
// rsc/ (resource catalogs). Roots are searched in order, first match wins:
// first the roots listed in KEL_ROOTS (colon-separated, in their order), then
// the roots added with KelAddRoot (the most recently added first), last the
// root of the platform library itself (the folder above its lib/), which is
// how a build tree or an installation finds its own files.
//
// Catalog names are names: one that is empty or contains '/', '\\', "..", or
// a control character is never opened and counts as missing.
//
// Everything returned is a value or a text owned by the platform that lives
// for the process (KelGetEnv's, until the variable changes).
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
// The root of the platform library itself: the folder above the lib/ that
// holds libKelPlatform.so, with links resolved; "" when it cannot be told.
KEL_EXPORT std::string KelPlatformRoot();
// Puts `root` first among the added roots (the most recently added is
// searched first; adding one again moves it to the front; an empty text does
// nothing). The message and resource catalogs read so far are forgotten, so
// that the new root's files are seen; feature catalogs already read are kept
// (KelForgetFeatureCatalogs, KelFeatureModeler.h).
KEL_EXPORT void KelAddRoot(const std::string& root);
// Takes `root` off the added roots (nothing when it is none of them); the
// message and resource catalogs read so far are forgotten, as for KelAddRoot.
KEL_EXPORT void KelRemoveRoot(const std::string& root);
// True when `name` is acceptable as a catalog or framework name.
KEL_EXPORT bool KelIsSafeName(const std::string& name);
// Every existing file share/kelrma/<folder>/<relative> over the roots, in
// search order. `relative` is checked piece by piece with KelIsSafeName.
KEL_EXPORT std::vector<std::string> KelFindDataFiles(const std::string& folder, const std::string& relative);
// The regular files named *<extension> in share/kelrma/<folder>[/<subfolder>]
// over the roots, one per file name (from the first root that has it), in
// name order; names that KelIsSafeName refuses are left out.
KEL_EXPORT std::vector<std::string> KelFindDataFolderFiles(const std::string& folder, const std::string& subfolder,
                                                           const std::string& extension);
// A file of a data folder's tree (KelFindDataTreeFiles).
struct KelDataTreeFile {
  std::string root;      // the root it was found in
  std::string relative;  // its path below share/kelrma/<folder>/, "/"-separated
  std::string path;      // the whole path
  bool hidden = false;   // a root searched earlier has a file at the same relative path
};
// The regular files named *<extension> in share/kelrma/<folder> and the
// folders below it, over the roots in search order, each root's in path
// order. A linked folder is followed; a folder reached twice (a link loop, or
// two links to one folder) is read once, and the tree is read no deeper than
// 32 folders. Names that KelIsSafeName refuses are left out, and so is what
// is below them.
KEL_EXPORT std::vector<KelDataTreeFile> KelFindDataTreeFiles(const std::string& folder, const std::string& extension);

// --- frameworks ---
// Loads framework `name` (lib<name>.so from lib/kelrma/ or lib/ of the roots,
// in order; the first file found is the one opened) with dlopen; its static
// initialisers enter its dictionary rows. Frameworks are never unloaded, so
// their rows stay. Loading a loaded framework again does nothing and returns
// S_OK. On failure (an unsafe name, no such file, dlopen refusing it) returns
// E_FAIL and sets *error (when given) to a message naming the framework and,
// for a file dlopen refused, what dlerror said.
KEL_EXPORT HRESULT KelLoadFramework(const char* name, std::string* error = nullptr);
// Loads every lib*.so found in lib/kelrma/ of the roots (a name found in two
// roots is taken from the first; in name order within a folder); returns the
// names loaded or already loaded, and appends one message per failure to
// *errors (when given).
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
// Has `listener` called with each problem as it is added (null: none), so a
// host can report it before the result it concerns; the problem is kept in
// KelDataDiagnostics all the same. Called on the thread that adds it.
KEL_EXPORT void KelSetDataDiagnosticListener(void (*listener)(const std::string& text));

// --- message and resource catalogs ---
// Files: share/kelrma/msg/[<lang>/]<catalog>.msg and
// share/kelrma/rsc/<catalog>.rsc, UTF-8, one `Key = text` per line, '#'
// comments, `\n`, `\t` and `\\` escapes in the text. The language is taken
// from KEL_LANG, then LANG (its part before '_', '.' or '@'; "C" and "POSIX"
// name none). A message key is looked up root by root, in each root first in
// the language folder, then in the default one; the first file that has it
// wins. Resources have no language folders.
// A file is read once (until KelReloadCatalogs or KelAddRoot); its bad lines
// are skipped and reported in KelDataDiagnostics.
class KEL_EXPORT KelMsgCatalog {
 public:
  // The catalog's text for `key`, or `defaultMessage` when the catalog or the
  // key is missing (or a name is null or unsafe). Parameters replace "/p1" ..
  // "/pN" in the text; "/pK" beyond `parameterCount` is kept as it stands.
  static KelUnicodeString BuildMessage(const char* catalogName, const char* key, const KelUnicodeString* parameters,
                                       int parameterCount, const KelUnicodeString& defaultMessage);
};

class KEL_EXPORT KelRscCatalog {
 public:
  // Non-zero with `output` set when the resource exists (an empty text
  // exists); 0 otherwise, with `output` set to `defaultValue` (empty when
  // null). Parameters as for BuildMessage.
  static int BuildResource(const char* catalogName, const char* key, KelString& output, const KelString* parameters,
                           int parameterCount, const char* defaultValue);
  // Where the resource `key` of the catalog comes from, "file:line", for a
  // diagnostic about its text; "" when no catalog file has it (a missing
  // key, or one a framework contributed).
  static std::string Origin(const char* catalogName, const char* key);
};

// Forgets the catalogs read so far, so that files installed since are seen.
KEL_EXPORT void KelReloadCatalogs();

// A number that changes whenever what the catalogs say may have changed:
// catalogs read so far are forgotten (KelReloadCatalogs, KelAddRoot,
// KelForgetFeatureCatalogs) or parts are contributed (KelCatalogParts.h).
// What a caller derived from catalogs (resources, messages, feature
// start-ups) is still what they say while the number stays the same.
KEL_EXPORT unsigned long KelCatalogGeneration();

#endif
