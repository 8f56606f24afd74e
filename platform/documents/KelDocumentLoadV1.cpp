// Version 1 of the format (read only): one object per feature, members
// by name.
#include "documents/KelDocumentLoader.h"

namespace kel_documents {

// Version 1: {"id", "startUp", "catalog", "name", "reference", "father",
// "values"}, in any order.
void Loader::RecordV1(const Tokens& t, KelFeatureContainer* into, const Place& where) {
  if (t[0].kind != Kind::kObject) Fail(where, "expected an object");
  static const char* const kMembers[] = {"id", "startUp", "catalog", "name", "reference", "father", "values"};
  // The enumerators index the array at in the order of kMembers, so the two lists must change
  // together. A member left out has 0 there, which no value can have, since token 0 is the record
  // itself.
  enum { kId, kStartUp, kCatalog, kName, kReference, kFather, kValues, kCount };
  uint32_t at[kCount];
  MembersOnce(t, 0, kMembers, at, where);
  if (!at[kId]) Fail(where, "\"id\" is missing");
  const Place idAt = where.Member("id");
  int64_t id = 0;
  if (!t.Int64(at[kId], &id)) Fail(idAt, "expected an integer");
  KelFeature* startUp = StartUpIn(t, at[kStartUp], at[kCatalog], where);
  std::string_view name;
  // The name may lie in scratch, which StartUpIn decodes into as well, so it is read after that
  // call and used by Make before the next decoding.
  if (at[kName]) name = DecodeText(t, at[kName], where.Member("name"), &scratch);
  KelFeature* f = Make(startUp, name, into);
  // Make has just appended the feature, so Count() - 1 is its index.
  if (!byId.Add(id, Count() - 1)) Fail(idAt, "the id " + t.Dump(at[kId]) + " is used twice");
  if (const uint32_t r = at[kReference]; r && t[r].kind != Kind::kNull) {
    const Place rAt = where.Member("reference");
    if (t[r].kind != Kind::kObject) Fail(rAt, "expected an object");
    static const char* const kReferenceMembers[] = {"feature", "startUp", "catalog"};
    uint32_t ref[3];
    MembersOnce(t, r, kReferenceMembers, ref, rAt);
    if (ref[0]) {
      // The id may belong to a feature further on in the file, so it is only noted here and
      // resolved in Finish.
      SetFeatureReference(Id(t, ref[0], rAt.Member("feature")));
    } else {
      f->SetReferenceFeature(StartUpIn(t, ref[1], ref[2], rAt));
    }
  }
  if (const uint32_t father = at[kFather]; father && t[father].kind != Kind::kNull) {
    SetFather(Id(t, father, where.Member("father")));
  }
  if (const uint32_t values = at[kValues]) {
    const Place valuesAt = where.Member("values");
    if (t[values].kind != Kind::kObject) Fail(valuesAt, "expected an object");
    const KelStartUpDef* def = f->Def();
    // A key sits at k and its value at k + 1, so Next(k + 1) steps over the whole value to the
    // next key.
    for (uint32_t k = Tokens::First(values); k < t.End(values); k = t.Next(k + 1)) {
      const Place vAt = valuesAt.Member(t.Chars(k));
      Value(f, SlotNamed(def, t.Chars(k), vAt), t, k + 1, vAt, -1);
    }
  }
}

}  // namespace kel_documents
