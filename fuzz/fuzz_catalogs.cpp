// Fuzzer of the message and resource catalog reader.
//
// The input is written as both FuzzCatalog.msg and FuzzCatalog.rsc of a
// scratch root; then every key that a line of it may define is looked up in
// both. The two catalogs share one file form, so:
//   - a key found as a resource gives the same text as a message, and a key
//     that is no resource gives the message's default;
//   - a key that no line names gives the default;
//   - every problem reported names the file it was found in;
//   - a catalog name that is no safe name is never opened.
#include <cstdint>
#include <string>
#include <vector>

#include "KelFuzzSupport.h"
#include "platform/KelSystem.h"

namespace {

const char* const kCatalog = "FuzzCatalog";
const char* const kDefault = "\x01no such text";

// The keys a line might define: the text before its first '=', with and
// without the blanks around it.
std::vector<std::string> CandidateKeys(const std::string& text) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (start < text.size() && keys.size() < 64) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t equal = line.find('=');
    if (equal != std::string::npos) {
      std::string key = line.substr(0, equal);
      keys.push_back(key);
      const size_t first = key.find_first_not_of(" \t\xEF\xBB\xBF");
      if (first != std::string::npos) keys.push_back(key.substr(first, key.find_last_not_of(" \t") - first + 1));
    }
    start = end + 1;
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KelAddRoot(KelFuzzScratchRoot());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = KelFuzzScratchRoot();
  const std::string msg = root + "/share/kelrma/msg/" + kCatalog + ".msg";
  const std::string rsc = root + "/share/kelrma/rsc/" + kCatalog + ".rsc";
  KelFuzzWriteFile(msg, data, size);
  KelFuzzWriteFile(rsc, data, size);
  KelReloadCatalogs();
  KelClearDataDiagnostics();

  const std::string text(reinterpret_cast<const char*>(data), size);
  const KelUnicodeString parameters[2] = {KelUnicodeString("first"), KelUnicodeString("/p1")};
  const KelString rscParameters[2] = {KelString("first"), KelString("/p1")};
  for (const std::string& key : CandidateKeys(text)) {
    for (int count : {0, 2}) {
      const KelUnicodeString message = KelMsgCatalog::BuildMessage(kCatalog, key.c_str(), count ? parameters : nullptr,
                                                                   count, KelUnicodeString(kDefault));
      KelString resource;
      const int found = KelRscCatalog::BuildResource(kCatalog, key.c_str(), resource, count ? rscParameters : nullptr,
                                                     count, kDefault);
      if (found) {
        KEL_FUZZ_CHECK(message.str() == resource.str(), "key \"%s\": message \"%s\" but resource \"%s\"", key.c_str(),
                       message.CastToCharPtr(), resource.CastToCharPtr());
      } else {
        KEL_FUZZ_CHECK(resource.str() == kDefault, "a missing resource did not give its default");
        KEL_FUZZ_CHECK(message.str() == kDefault, "key \"%s\" is no resource but a message \"%s\"", key.c_str(),
                       message.CastToCharPtr());
      }
    }
  }
  // A key that cannot stand on any line of the file.
  KEL_FUZZ_CHECK(
      KelMsgCatalog::BuildMessage(kCatalog, "no\nsuch=key", nullptr, 0, KelUnicodeString(kDefault)).str() == kDefault,
      "a key no line names has a text");
  for (const std::string& problem : KelDataDiagnostics())
    KEL_FUZZ_CHECK(problem.compare(0, msg.size(), msg) == 0 || problem.compare(0, rsc.size(), rsc) == 0,
                   "a problem report does not name its file: %s", problem.c_str());

  // The input's first line as a catalog name: unsafe names are not opened.
  const std::string name = text.substr(0, std::min<size_t>(text.find('\n'), 200));
  const KelUnicodeString byName =
      KelMsgCatalog::BuildMessage(name.c_str(), "Label", nullptr, 0, KelUnicodeString(kDefault));
  if (!KelIsSafeName(name))
    KEL_FUZZ_CHECK(byName.str() == kDefault, "the unsafe catalog name \"%s\" was opened", name.c_str());
  KelClearDataDiagnostics();
  return 0;
}
