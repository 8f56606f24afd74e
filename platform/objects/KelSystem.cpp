// Environment, exit callbacks, installation roots and the framework loader.
#include "platform/KelSystem.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "objects/KelSystemImpl.h"

// Resolves where the platform finds its files and libraries, and runs the work left for process
// exit. An ordered list of roots is rebuilt on each request from the environment, the roots added
// at run time and the library's own location. The data file searches and the framework loader both
// walk that list, so an earlier root takes precedence over a later one. Names are checked before
// they become part of a path. Exit callbacks, added roots and loaded frameworks sit in
// function-local registries on the heap that are never destroyed, and nothing here locks them.
const char* KelGetEnv(const char* name) { return name ? std::getenv(name) : nullptr; }

// --- exit callbacks ---

namespace {

struct ExitRegistry {
  // In order of registration and run from the back; the int is the argument handed to the
  // function.
  std::vector<std::pair<int (*)(int), int>> callbacks;
  bool handlerInstalled = false;
};

// Kept on the heap and never freed, so the atexit handler still finds the registry when static
// destructors have already run.
ExitRegistry& Exits() {
  static ExitRegistry* registry = new ExitRegistry();
  return *registry;
}

void RunExitCallbacksAtExit() { KelRunExitCallbacks(); }

}  // namespace

// The atexit handler is installed once, with the first callback. It stays installed after an
// explicit KelRunExitCallbacks, so callbacks registered later still run at exit. A null function
// is ignored, and registering the same pair twice runs it twice.
void KelCallOnExit(int (*fn)(int), int arg) {
  if (!fn) return;
  ExitRegistry& exits = Exits();
  if (!exits.handlerInstalled) {
    exits.handlerInstalled = true;
    std::atexit(RunExitCallbacksAtExit);
  }
  exits.callbacks.emplace_back(fn, arg);
}

void KelRunExitCallbacks() {
  ExitRegistry& exits = Exits();
  // Latest first; each is taken off before it runs, so a callback that
  // registers another sees that one run too, and none runs twice.
  while (!exits.callbacks.empty()) {
    // A copy, not a reference: pop_back ends the element's life, and the callback itself may grow
    // the vector.
    const auto callback = exits.callbacks.back();
    exits.callbacks.pop_back();
    // An exception leaving an atexit handler would terminate the process, so it stops here and the
    // remaining callbacks still run. The callback's int result is ignored.
    try {
      callback.first(callback.second);
    } catch (...) {
      std::fprintf(stderr, "KelRunExitCallbacks: an exit callback threw; ignored\n");
    }
  }
}

// --- roots ---

namespace {

// Roots from KelAddRoot, latest first, without trailing slashes or duplicates.
std::vector<std::string>& AddedRoots() {
  static auto* roots = new std::vector<std::string>();
  return *roots;
}

// The root of this library: <root>/lib/libKelPlatform.so.
std::string OwnRoot() {
  // Only its address matters: it lies inside this library, so dladdr reports the file this code
  // was loaded from.
  static const char marker = 0;
  Dl_info info{};
  if (!dladdr(&marker, &info) || !info.dli_fname) return "";
  // Symbolic links are resolved first, so the root is that of the real file. If that fails, the
  // path is used as the loader reported it.
  char* resolved = realpath(info.dli_fname, nullptr);
  std::string path = resolved ? resolved : info.dli_fname;
  std::free(resolved);
  // Drops the file name, then its folder: /opt/kel/lib/libKelPlatform.so becomes /opt/kel/lib,
  // then /opt/kel. A slash at position 0 is kept, so /lib/libKelPlatform.so gives "/". A path with
  // too few slashes gives no root.
  for (int up = 0; up < 2; ++up) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    path.erase(slash == 0 ? 1 : slash);
  }
  return path;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// stat follows symbolic links, so a link to a regular file counts, while a missing or unreachable
// path gives false.
bool KelIsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Order is precedence: KEL_ROOTS first, then added roots, then the platform's own. The list is
// built anew on each call, so a changed environment or added root takes effect at the next search.
std::vector<std::string> KelInstallRoots() {
  std::vector<std::string> roots;
  auto add = [&roots](std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // A root named twice keeps its first, strongest place.
    if (!root.empty() && std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(std::move(root));
  };
  if (const char* env = KelGetEnv("KEL_ROOTS")) {
    std::string list = env;
    size_t start = 0;
    // For "/a::/b/" the pieces are "/a", "" and "/b/", which add turns into /a and /b. The last
    // piece ends at the list's size, which puts start one past it and ends the loop.
    while (start <= list.size()) {
      const size_t colon = std::min(list.find(':', start), list.size());
      add(list.substr(start, colon - start));
      start = colon + 1;
    }
  }
  for (const std::string& root : AddedRoots()) add(root);
  add(KelPlatformRoot());
  return roots;
}

std::string KelPlatformRoot() {
  // Worked out once, on first use. It may be empty, in which case KelInstallRoots leaves it out.
  static const std::string own = OwnRoot();
  return own;
}

namespace {

// `root` without its trailing slashes.
std::string CleanRoot(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace

void KelAddRoot(const std::string& root) {
  const std::string clean = CleanRoot(root);
  if (clean.empty()) return;
  auto& roots = AddedRoots();
  // Adding a known root again moves it to the front instead of listing it twice.
  roots.erase(std::remove(roots.begin(), roots.end(), clean), roots.end());
  roots.insert(roots.begin(), clean);
  // Catalogs read so far may hide files of the new root.
  KelReloadCatalogs();
}

void KelRemoveRoot(const std::string& root) {
  const std::string clean = CleanRoot(root);
  auto& roots = AddedRoots();
  const auto kept = std::remove(roots.begin(), roots.end(), clean);
  // Only roots from KelAddRoot can be removed; for others nothing changed, so the catalogs are
  // left as they are.
  if (kept == roots.end()) return;
  roots.erase(kept, roots.end());
  // Catalogs read so far may hold files of the root that went.
  KelReloadCatalogs();
}

// Accepts a single path component: separators, control characters and ".." anywhere are refused,
// so "a..b" fails too. The unsigned loop variable lets UTF-8 bytes of 0x80 and above pass, which a
// signed char would make less than 0x20.
bool KelIsSafeName(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (const unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// Returns the matches of all roots, strongest first, so a caller can take the first or merge them.
std::vector<std::string> KelFindDataFiles(const std::string& folder, const std::string& relative) {
  std::vector<std::string> files;
  if (!KelIsSafeName(folder) || relative.empty()) return files;
  size_t start = 0;
  // Checks each piece between slashes by itself: "a/b.txt" is tested as "a" and "b.txt". A
  // leading, trailing or doubled slash yields an empty piece, which is refused.
  while (true) {
    const size_t slash = relative.find('/', start);
    if (!KelIsSafeName(relative.substr(start, slash == std::string::npos ? slash : slash - start))) return files;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (const std::string& root : KelInstallRoots()) {
    const std::string path = root + "/share/kelrma/" + folder + "/" + relative;
    if (KelIsRegularFile(path)) files.push_back(path);
  }
  return files;
}

// The result is sorted by file name, not by root. The extension is compared with its dot, as
// std::filesystem returns it.
std::vector<std::string> KelFindDataFolderFiles(const std::string& folder, const std::string& subfolder,
                                                const std::string& extension) {
  std::map<std::string, std::string> byName;  // first root wins
  if (!KelIsSafeName(folder) || (!subfolder.empty() && !KelIsSafeName(subfolder))) return {};
  for (const std::string& root : KelInstallRoots()) {
    std::filesystem::path dir = std::filesystem::path(root) / "share/kelrma" / folder;
    if (!subfolder.empty()) dir /= subfolder;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() != extension || !KelIsSafeName(name) || !entry.is_regular_file(ec)) continue;
      // emplace leaves an existing entry alone, which is what lets the earlier root win.
      byName.emplace(name, entry.path().string());
    }
  }
  std::vector<std::string> files;
  files.reserve(byName.size());
  for (const auto& file : byName) files.push_back(file.second);
  return files;
}

namespace {

constexpr int kMaxDataTreeDepth = 32;

// Appends the matching files under dir, with paths relative to the top folder. Entries are sorted
// before descending, so the result doesn't depend on the order the file system lists them in.
void ReadDataTree(const std::filesystem::path& dir, const std::string& relative, int depth,
                  const std::string& extension, std::set<std::filesystem::path>& seen,
                  std::vector<std::pair<std::string, std::string>>& found) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(dir, ec);
  // The canonical path in seen stops symbolic links from looping, and a folder reachable by two
  // paths is read only the first time. The depth limit bounds the recursion as well.
  if (ec || depth > kMaxDataTreeDepth || !seen.insert(real).second) return;
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!KelIsSafeName(name)) continue;
    // Separate from ec, so that one entry whose type can't be read doesn't end the loop over the
    // folder.
    std::error_code kind;
    if (it->is_directory(kind)) entries.emplace_back(name, true);
    else if (it->path().extension() == extension && it->is_regular_file(kind)) entries.emplace_back(name, false);
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, folder] : entries) {
    const std::string below = relative.empty() ? name : relative + "/" + name;
    if (folder) ReadDataTree(dir / name, below, depth + 1, extension, seen, found);
    else found.emplace_back(below, (dir / name).string());
  }
}

}  // namespace

// Unlike KelFindDataFolderFiles, files overridden by an earlier root stay in the result, marked
// hidden.
std::vector<KelDataTreeFile> KelFindDataTreeFiles(const std::string& folder, const std::string& extension) {
  std::vector<KelDataTreeFile> files;
  if (!KelIsSafeName(folder)) return files;
  std::set<std::string> taken;  // relative paths of earlier roots
  for (const std::string& root : KelInstallRoots()) {
    // Fresh for each root, so a folder that two roots share through links is still reported under
    // both.
    std::set<std::filesystem::path> seen;
    std::vector<std::pair<std::string, std::string>> found;
    ReadDataTree(std::filesystem::path(root) / "share/kelrma" / folder, "", 0, extension, seen, found);
    for (auto& [relative, path] : found) {
      const bool hidden = !taken.insert(relative).second;
      files.push_back({root, std::move(relative), std::move(path), hidden});
    }
  }
  return files;
}

// --- frameworks ---

namespace {

struct Loader {
  // Names in the order their loading finished; loaded holds the same names for quick lookup.
  std::vector<std::string> order;
  std::set<std::string> loaded;
};

Loader& Frameworks() {
  static Loader* loader = new Loader();
  return *loader;
}

// Frameworks are never dlclose'd: the dictionary rows their initialisers
// entered are never withdrawn and keep pointing into their code.
bool OpenFramework(const std::string& name, const std::string& path, std::string* error) {
  // Clears any older message, so that the one read below belongs to this dlopen.
  dlerror();
  if (!dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
    const char* why = dlerror();
    if (error) *error = "cannot load framework \"" + name + "\": " + (why ? why : ("dlopen failed on " + path));
    return false;
  }
  // Recorded only after dlopen returns, thus after the library's static initialisers. A framework
  // that one of them loads comes earlier in the order.
  Loader& loader = Frameworks();
  if (loader.loaded.insert(name).second) loader.order.push_back(name);
  return true;
}

}  // namespace

HRESULT KelLoadFramework(const char* name, std::string* error) {
  const std::string shown = name ? name : "(null)";
  if (!name || !KelIsSafeName(name)) {
    if (error) *error = "cannot load framework \"" + shown + "\": not a valid framework name";
    return E_FAIL;
  }
  if (Frameworks().loaded.count(name)) return S_OK;
  std::string searched;
  for (const std::string& root : KelInstallRoots())
    for (const char* folder : {"/lib/kelrma/", "/lib/"}) {
      const std::string dir = root + folder;
      const std::string path = dir + "lib" + name + ".so";
      // The first regular file found decides: if it fails to load, later folders and roots are not
      // tried.
      if (KelIsRegularFile(path)) return OpenFramework(name, path, error) ? S_OK : E_FAIL;
      searched += (searched.empty() ? "" : ", ") + dir;
    }
  if (error)
    *error = "cannot load framework \"" + shown + "\": not found in " + (searched.empty() ? "(no root)" : searched);
  return E_FAIL;
}

std::vector<std::string> KelLoadAllFrameworks(std::vector<std::string>* errors) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const std::string& root : KelInstallRoots()) {
    const std::string dir = root + "/lib/kelrma";
    if (!IsDirectory(dir)) continue;
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
      while (const dirent* entry = readdir(d)) {
        const std::string file = entry->d_name;
        // Longer than 6 means at least one character between "lib" and ".so". Versioned files such
        // as libX.so.1 are not picked up here.
        if (file.size() > 6 && file.compare(0, 3, "lib") == 0 && file.compare(file.size() - 3, 3, ".so") == 0)
          files.push_back(file);
      }
      closedir(d);
    }
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
      const std::string name = KelFrameworkNameOfLibrary(file);
      // The name is taken before loading, so a library that fails in an earlier root is not
      // replaced by one from a later root.
      if (!seen.insert(name).second) continue;  // an earlier root has it
      std::string error;
      // Frameworks loaded before this call are returned as well, without opening them again.
      if (Frameworks().loaded.count(name) || OpenFramework(name, dir + "/" + file, &error)) names.push_back(name);
      else if (errors) errors->push_back(error);
    }
  }
  return names;
}

std::vector<std::string> KelLoadedFrameworks() { return Frameworks().order; }

std::string KelFrameworkNameOfLibrary(const std::string& path) {
  // Without a slash find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole
  // string. "/a/lib/libFoo.so.1.2" ends up as "Foo".
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.compare(0, 3, "lib") == 0) name.erase(0, 3);
  // The ending ".so", or the last ".so." of a versioned file (".so.1.2").
  if (name.size() >= 3 && name.compare(name.size() - 3, 3, ".so") == 0) {
    name.erase(name.size() - 3);
  } else {
    const size_t versioned = name.rfind(".so.");
    if (versioned != std::string::npos) name.erase(versioned);
  }
  return name;
}
