// Message and resource catalogs, and the diagnostics of data files.
#include <cctype>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "testing/KelFaults.h"
#include "platform/KelSystem.h"
#include "objects/KelSystemImpl.h"

namespace {

std::vector<std::string>& Diagnostics() {
  static auto* diagnostics = new std::vector<std::string>();
  return *diagnostics;
}

// One catalog file: its keys with their texts and the lines that gave them.
struct Entry {
  std::string text;
  int line = 0;
};
struct Entries {
  std::string path;
  std::unordered_map<std::string, Entry> keys;
};

std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'n' || next == 't' || next == '\\') {
        out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Reads `path` as `Key = text` lines; bad lines are reported and skipped.
std::shared_ptr<const Entries> ParseCatalog(const std::string& path) {
  std::ifstream in;
  if (!KelFaultDataFileOpen(path)) in.open(path, std::ios::binary);  // test seam
  if (!in.is_open()) {
    KelAddDataDiagnostic(path + ": cannot be read");
    return nullptr;
  }
  auto entries = std::make_shared<Entries>();
  entries->path = path;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    const std::string trimmed = KelTrim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const std::string where = path + ":" + std::to_string(number) + ": ";
    const size_t equal = trimmed.find('=');
    if (equal == std::string::npos) {
      KelAddDataDiagnostic(where + "no '=' after the key; line skipped");
      continue;
    }
    const std::string key = KelTrim(trimmed.substr(0, equal));
    if (key.empty()) {
      KelAddDataDiagnostic(where + "empty key; line skipped");
      continue;
    }
    Entry entry{Unescape(KelTrim(trimmed.substr(equal + 1))), number};
    auto inserted = entries->keys.emplace(key, entry);
    if (!inserted.second) {
      KelAddDataDiagnostic(where + "key \"" + key + "\" given again; this line wins");
      inserted.first->second = std::move(entry);
    }
  }
  return entries;
}

struct CatalogCache {
  // Parsed files by path (null: unreadable).
  std::unordered_map<std::string, std::shared_ptr<const Entries>> files;
  // Files to search, in order, by "kind\nlanguage\nname".
  std::unordered_map<std::string, std::vector<std::shared_ptr<const Entries>>> searches;
};

CatalogCache& Cache() {
  static auto* cache = new CatalogCache();
  return *cache;
}

std::shared_ptr<const Entries> FileEntries(const std::string& path) {
  auto& files = Cache().files;
  auto it = files.find(path);
  if (it == files.end()) it = files.emplace(path, ParseCatalog(path)).first;
  return it->second;
}

// Language folder name from KEL_LANG, else LANG; "" for none.
std::string Language() {
  const char* value = KelGetEnv("KEL_LANG");
  if (!value || !*value) value = KelGetEnv("LANG");
  if (!value) return "";
  std::string lang = value;
  lang = lang.substr(0, lang.find_first_of("_.@"));
  if (lang == "C" || lang == "POSIX" || !KelIsSafeName(lang)) return "";
  return lang;
}

// The catalogs that may hold the keys of `name`, in search order: per root,
// the language folder's file before the default one.
const std::vector<std::shared_ptr<const Entries>>& Search(const char* kind, const char* extension,
                                                          const std::string& lang, const std::string& name) {
  // Built in a buffer kept from call to call: a lookup allocates nothing once
  // its catalog was searched.
  static std::string* scratch = new std::string();
  std::string& cacheKey = *scratch;
  cacheKey.assign(kind).append("\n").append(lang).append("\n").append(name);
  auto& searches = Cache().searches;
  auto it = searches.find(cacheKey);
  if (it != searches.end()) return it->second;
  std::vector<std::shared_ptr<const Entries>> found;
  const std::string file = name + extension;
  for (const std::string& root : KelInstallRoots()) {
    const std::string dir = root + "/share/kelrma/" + kind + "/";
    for (const std::string& path : {lang.empty() ? std::string() : dir + lang + "/" + file, dir + file}) {
      if (path.empty() || !KelIsRegularFile(path)) continue;
      if (auto entries = FileEntries(path)) found.push_back(entries);
    }
  }
  return searches.emplace(cacheKey, std::move(found)).first->second;
}

// The file and the entry that give `key` of catalog `catalogName`; null
// when no file of the roots has it.
std::pair<const Entries*, const Entry*> FindEntry(const char* kind, const char* extension, const std::string& lang,
                                                  const char* catalogName, const char* key) {
  if (!catalogName || !key) return {nullptr, nullptr};
  // The name in a buffer kept from call to call (a lookup allocates nothing
  // once its catalog was searched).
  static std::string* scratch = new std::string();
  std::string& name = *scratch;
  name.assign(catalogName);
  if (!KelIsSafeName(name)) return {nullptr, nullptr};
  for (const auto& entries : Search(kind, extension, lang, name)) {
    auto it = entries->keys.find(key);
    if (it != entries->keys.end()) return {entries.get(), &it->second};
  }
  return {nullptr, nullptr};
}

const std::string* Lookup(const char* kind, const char* extension, const std::string& lang, const char* catalogName,
                          const char* key) {
  // An unsafe name has no file and no contributed entries (they are refused).
  if (!catalogName || !key) return nullptr;
  if (const Entry* entry = FindEntry(kind, extension, lang, catalogName, key).second) return &entry->text;
  return KelContributedEntry(kind, catalogName, key);
}

// Replaces "/p1" .. "/pN" with the parameters; other text is kept.
template <class Text>
std::string Substitute(const std::string& text, const Text* parameters, int count) {
  if (!parameters || count <= 0) return text;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '/' && i + 2 < text.size() && text[i + 1] == 'p' &&
        isdigit(static_cast<unsigned char>(text[i + 2]))) {
      size_t end = i + 2;
      int index = 0;
      while (end < text.size() && isdigit(static_cast<unsigned char>(text[end])) && index < 100000)
        index = index * 10 + (text[end++] - '0');
      if (index >= 1 && index <= count) {
        out += parameters[index - 1].str();
        i = end - 1;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

namespace {
void (*g_diagnosticListener)(const std::string&) = nullptr;
}  // namespace

void KelAddDataDiagnostic(const std::string& text) {
  Diagnostics().push_back(text);
  if (g_diagnosticListener) g_diagnosticListener(text);
}
void KelSetDataDiagnosticListener(void (*listener)(const std::string& text)) { g_diagnosticListener = listener; }
std::vector<std::string> KelDataDiagnostics() { return Diagnostics(); }
void KelClearDataDiagnostics() { Diagnostics().clear(); }

namespace {
unsigned long g_catalogGeneration = 0;
}  // namespace

void KelNextCatalogGeneration() { ++g_catalogGeneration; }
unsigned long KelCatalogGeneration() { return g_catalogGeneration; }

void KelReloadCatalogs() {
  Cache().files.clear();
  Cache().searches.clear();
  KelNextCatalogGeneration();
}

KelUnicodeString KelMsgCatalog::BuildMessage(const char* catalogName, const char* key,
                                             const KelUnicodeString* parameters, int parameterCount,
                                             const KelUnicodeString& defaultMessage) {
  try {
    const std::string* text = Lookup("msg", ".msg", Language(), catalogName, key);
    return KelUnicodeString(Substitute(text ? *text : defaultMessage.str(), parameters, parameterCount));
  } catch (...) {
    return defaultMessage;
  }
}

int KelRscCatalog::BuildResource(const char* catalogName, const char* key, KelString& output,
                                 const KelString* parameters, int parameterCount, const char* defaultValue) {
  try {
    if (const std::string* text = Lookup("rsc", ".rsc", "", catalogName, key)) {
      output = KelString(Substitute(*text, parameters, parameterCount));
      return 1;
    }
  } catch (...) {
  }
  output = KelString(defaultValue ? defaultValue : "");
  return 0;
}

std::string KelRscCatalog::Origin(const char* catalogName, const char* key) {
  try {
    const auto found = FindEntry("rsc", ".rsc", "", catalogName, key);
    if (found.first) return found.first->path + ":" + std::to_string(found.second->line);
  } catch (...) {
  }
  return "";
}
