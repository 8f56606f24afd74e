#include "documents/KelDocumentTokens.h"

#include "documents/KelDocumentText.h"

namespace KelDocuments {

std::string PointerStep(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  for (char c : name) {
    if (c == '~') s += "~0";
    else if (c == '/') s += "~1";
    else s += c;
  }
  return s;
}

void Fail(const Place& where, const std::string& what) { throw LoadError{where.Render(), what}; }

std::string_view DecodeText(const Tokens& t, uint32_t v, const Place& where, std::string* scratch) {
  if (t.IsString(v)) return t.Chars(v);
  // One member, "hex".
  if (t[v].kind == Kind::kObject && t.End(v) > v + 1 && t.Next(v + 2) == t.End(v) && t.Chars(v + 1) == "hex") {
    scratch->clear();
    if (t.IsString(v + 2) && FromHex(t.Chars(v + 2), scratch)) return *scratch;
  }
  Fail(where, "expected a text (a string, or {\"hex\": \"...\"})");
}

}  // namespace KelDocuments
