// Records of start-ups that no catalog declares: the stand-in start-ups made
// from the table of a version 2 or 3 file, and each record's values kept as
// read (see KelDocumentKept.h).
#include <algorithm>
#include <string>

#include "documents/KelDocumentLoader.h"

namespace kel_documents {

namespace {

// The value types a version 3 table names, as feature catalogs spell them,
// with " aggregating" after a link type that aggregates.
bool IsTypeName(std::string_view text) {
  KelAttrType type;
  const size_t space = text.find(' ');
  if (space != std::string_view::npos) {
    if (text.substr(space) != " aggregating") return false;
    text = text.substr(0, space);
  }
  return kel_feature_keys::TypeFromName(std::string(text), &type) &&
         (space == std::string_view::npos || kel_feature_keys::IsLinkType(type));
}

// 1 when the column holds one link, 2 when it holds a list of links, else 0.
// Without types (version 2), a list of integers is a list of links: no other
// attribute is written so; a single link cannot be told from an integer and
// is kept as the number it is.
int LinkColumn(const KelDocumentKept::StartUp& s, size_t column, const Tokens& t, uint32_t v) {
  if (!s.types.empty()) {
    const std::string& type = s.types[column];
    if (type.rfind("link-list", 0) == 0) return 2;
    return type.rfind("link", 0) == 0 ? 1 : 0;
  }
  if (t[v].kind != Kind::kArray || t.End(v) == Tokens::First(v)) return 0;
  for (uint32_t e = Tokens::First(v); e < t.End(v); e = t.Next(e))
    if (!t.IsInteger(e)) return 0;
  return 2;
}

}  // namespace

void Loader::OpaqueStartUp(const Tokens& t, uint32_t attributes, uint32_t types, const Place& at, std::string_view name,
                           std::string_view catalog, Listed* listed) {
  KelDocumentKept::StartUp s;
  s.startUp = KelISpecObject_var(KelAdopt, NewOpaqueStartUp(std::string(name), std::string(catalog))->AsObject());
  s.name = name;
  s.catalog = catalog;
  if (attributes) {
    const Place aAt = at.Member("attributes");
    if (t[attributes].kind != Kind::kArray) Fail(aAt, "expected a list");
    size_t j = 0;
    for (uint32_t a = Tokens::First(attributes); a < t.End(attributes); a = t.Next(a), ++j) {
      std::string attribute(DecodeText(t, a, aAt.At(j), &scratch));
      if (std::find(s.attributes.begin(), s.attributes.end(), attribute) != s.attributes.end())
        Fail(aAt.At(j), "the attribute '" + attribute + "' is listed twice");
      s.attributes.push_back(std::move(attribute));
    }
  }
  if (types) {
    const Place tAt = at.Member("types");
    if (t[types].kind != Kind::kArray || t.Count(types) != s.attributes.size())
      Fail(tAt, "expected a list of one type per attribute");
    size_t j = 0;
    for (uint32_t e = Tokens::First(types); e < t.End(types); e = t.Next(e), ++j) {
      if (!t.IsString(e) || !IsTypeName(t.Chars(e))) Fail(tAt.At(j), "expected a value type (such as \"real\")");
      s.types.emplace_back(t.Chars(e));
    }
  }
  KelDocumentKept& kept = KeptOf(document);
  listed->startUp = KelFeature::Behind(s.startUp.get());
  listed->opaque = static_cast<int>(kept.startUps.size());
  kept.startUps.push_back(std::move(s));
}

void Loader::OpaqueValues(KelFeature* f, const Listed& listed, const Tokens& t, uint32_t first, const Place& where) {
  KelDocumentKept& kept = KeptOf(document);
  const KelDocumentKept::StartUp& s = kept.startUps[static_cast<size_t>(listed.opaque)];
  KelDocumentKept::Record& record = kept.records[f];
  record.feature = KelISpecObject_var(f->AsObject());
  uint32_t targets = 0;
  size_t column = 0;
  for (uint32_t e = first; e < t.End(0); e = t.Next(e), ++column) {
    const Place at = where.At(4 + column);
    if (column >= s.attributes.size())
      Fail(at, "more values than the " + std::to_string(s.attributes.size()) + " listed attributes of its start-up");
    KelDocumentKept::Value value;
    const int links = t[e].kind == Kind::kNull ? 0 : LinkColumn(s, column, t, e);
    if (links) {
      OpaqueRun run{&record, Count() - 1, static_cast<int32_t>(4 + column), static_cast<uint32_t>(opaqueIds.size()), 0};
      if (links == 1) {
        opaqueIds.push_back(Id(t, e, at));
      } else {
        if (t[e].kind != Kind::kArray) Fail(at, "expected a list of feature ids");
        if (t.End(e) == Tokens::First(e)) Fail(at, kEmptyList);
        size_t i = 0;
        for (uint32_t v = Tokens::First(e); v < t.End(e); v = t.Next(v)) opaqueIds.push_back(Id(t, v, at.At(i++)));
      }
      run.count = static_cast<uint32_t>(opaqueIds.size() - run.first);
      value.kind = links == 1 ? KelDocumentKept::Value::kLink : KelDocumentKept::Value::kLinks;
      value.first = targets;
      value.count = run.count;
      targets += run.count;
      opaqueRuns.push_back(run);
    } else if (t[e].kind != Kind::kNull) {
      value.kind = KelDocumentKept::Value::kJson;
      AppendJson(t, e, &value.json);
    }
    record.values.push_back(std::move(value));
  }
}

void Loader::OpaqueLinks(const OpaqueRun& run) {
  for (uint32_t i = 0; i < run.count; ++i) {
    const int64_t id = opaqueIds[run.first + i];
    const int64_t k = Find(id);
    if (k < 0)
      throw LoadError{RecordAt(run.feature) + "/" + std::to_string(run.element),
                      "no feature has the id " + std::to_string(id)};
    run.record->targets.emplace_back(FeatureAt(static_cast<uint32_t>(k))->AsObject());
  }
}

// A feature whose father is a stand-in is linked through the stand-in's one
// attribute, so that it has its father as other features do.
void Loader::OpaqueFathers() {
  if (!document.GetImplementation()->kept) return;
  ForEachRead([this](uint32_t k, KelFeature* feature) {
    if (fathers[k] == kNoFather) return;
    const int64_t father = Find(FatherOf(k));
    if (father < 0) return;  // reported by CheckFather
    KelFeature* f = FeatureAt(static_cast<uint32_t>(father));
    if (IsOpaqueDef(f->Def()) && KelFailed(f->AddLink(0, feature, 0)))
      throw LoadError{RecordAt(k) + "/3", "the link cannot be made (an aggregation would loop)"};
  });
}

}  // namespace kel_documents
