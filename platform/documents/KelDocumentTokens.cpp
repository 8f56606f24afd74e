/*
 * Turns gathered tokens back into text and reports load failures. A failure renders its chain of
 * places into a JSON pointer only as it throws, while the writer walks the flat token list in one
 * pass, using a stack of end indices instead of recursion.
 */
#include "documents/KelDocumentTokens.h"

#include "documents/KelDocumentText.h"

namespace kel_documents {

std::string PointerStep(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  for (char c : name) {
    // One pass, so the "~" of an escape is not escaped again: "a/b~c" gives "a~1b~0c".
    if (c == '~') s += "~0";
    else if (c == '/') s += "~1";
    else s += c;
  }
  return s;
}

void Fail(const Place& where, const std::string& what) { throw LoadError{where.Render(), what}; }

std::string_view DecodeHexText(const Tokens& t, uint32_t v, const Place& where, std::string* scratch) {
  // One member, "hex".
  if (t[v].kind == Kind::kObject && t.End(v) > v + 1 && t.Next(v + 2) == t.End(v) && t.Chars(v + 1) == "hex") {
    scratch->clear();
    if (t.IsString(v + 2) && FromHex(t.Chars(v + 2), scratch)) return *scratch;
  }
  // Never returns, so a bad digit that leaves `scratch` partly filled yields no view.
  Fail(where, "expected a text (a string, or {\"hex\": \"...\"})");
}

void AppendJson(const Tokens& t, uint32_t v, std::string* out) {
  // Spaced as the writer spaces its own objects ({"hex": "..."}); lists
  // without spaces, as the writer's records.
  struct Open {
    uint32_t end;
    char close;
    bool any;  // a member or element was written
  };
  std::vector<Open> open;
  auto string = [&](std::string_view text) {
    const size_t at = out->size();
    out->resize(at + text.size() * 6 + 2);
    out->resize(static_cast<size_t>(EscapeJsonString(text.data(), text.size(), &(*out)[at]) - out->data()));
  };
  bool afterKey = false;
  const uint32_t stop = t.Next(v);
  for (uint32_t i = v; i < stop; ++i) {
    // Containers ending at the same token close here, innermost first.
    for (; !open.empty() && open.back().end == i; open.pop_back()) *out += open.back().close;
    // A value after its key belongs to a member already separated.
    if (!afterKey && !open.empty()) {
      if (open.back().any) *out += open.back().close == '}' ? ", " : ",";
      open.back().any = true;
    }
    afterKey = false;
    switch (t[i].kind) {
      case Kind::kNull: *out += "null"; break;
      case Kind::kBool: *out += t[i].boolean ? "true" : "false"; break;
      case Kind::kInt: *out += std::to_string(t[i].i); break;
      case Kind::kUint: *out += std::to_string(t[i].u); break;
      case Kind::kFloat: out->append(t.Chars(i)); break;
      case Kind::kString: string(t.Chars(i)); break;
      case Kind::kKey:
        string(t.Chars(i));
        *out += ": ";
        afterKey = true;
        break;
      case Kind::kObject:
      case Kind::kArray:
        *out += t[i].kind == Kind::kObject ? '{' : '[';
        open.push_back(Open{t.End(i), t[i].kind == Kind::kObject ? '}' : ']', false});
        break;
    }
  }
  // The loop stops before `stop`, so containers that end there are still open.
  for (; !open.empty(); open.pop_back()) *out += open.back().close;
}

}  // namespace kel_documents
