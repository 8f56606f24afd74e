// Version 2 of the format: the start-up table, then one list per feature
// whose values are the columns of its start-up.
#include <algorithm>
#include <string>

#include "documents/KelDocumentLoader.h"

namespace kel_documents {

// Versions 2 and 3: the start-up table, [{"startUp", "catalog", "attributes"}]
// (version 3 adds "types").
void Loader::StartUps(const Tokens& t, const Place& where) {
  if (t[0].kind != Kind::kArray) Fail(where, "expected a list");
  size_t k = 0;
  for (uint32_t e = Tokens::First(0); e < t.End(0); e = t.Next(e), ++k) {
    const Place at = where.At(k);
    if (t[e].kind != Kind::kObject) Fail(at, "expected an object");
    static const char* const kMembers[] = {"startUp", "catalog", "attributes", "types"};
    uint32_t m[4];
    MembersOnce(t, e, kMembers, m, at);
    const uint32_t su = m[0], cat = m[1];
    if (!su) Fail(at, "\"startUp\" is missing");
    if (!cat) Fail(at, "\"catalog\" is missing");
    // Copied into a string, because the attribute names of the entry are decoded into the same
    // scratch while this name is still needed.
    const std::string name(DecodeText(t, su, at.Member("startUp"), &scratch));
    const std::string catalog(DecodeText(t, cat, at.Member("catalog"), &scratch2));
    Listed listed{LookUpStartUp(catalog, name), {}};
    std::string broken;
    if (listed.startUp) Columns(t, m[2], at, &listed);
    else if (kel_feature_catalogs::IsBroken(catalog, &broken))
      Fail(at.Member("catalog"), "catalog '" + catalog + "' cannot be used: " + broken);
    else OpaqueStartUp(t, m[2], m[3], at, name, catalog, &listed);
    startUps.push_back(std::move(listed));
  }
}

// The slots of the listed attributes (the entry's "attributes", 0 for none)
// of a start-up a catalog declares.
void Loader::Columns(const Tokens& t, uint32_t attributes, const Place& at, Listed* listed) {
  const KelStartUpDef* def = listed->startUp->Def();
  // With no attributes listed, slots stays empty and a record of this start-up may hold no values
  // after its father.
  if (!attributes) return;
  const Place aAt = at.Member("attributes");
  if (t[attributes].kind != Kind::kArray) Fail(aAt, "expected a list");
  size_t j = 0;
  for (uint32_t a = Tokens::First(attributes); a < t.End(attributes); a = t.Next(a), ++j) {
    const std::string_view attribute = DecodeText(t, a, aAt.At(j), &scratch);
    const int slot = SlotNamed(def, attribute, aAt.At(j));
    // Value does its own check for repeated attributes only in version 1 and relies on this one
    // for later versions.
    if (std::find(listed->slots.begin(), listed->slots.end(), slot) != listed->slots.end())
      Fail(aAt.At(j), "the attribute '" + std::string(attribute) + "' is listed twice");
    listed->slots.push_back(slot);
  }
}

KelFeature* Loader::ListedStartUp(int64_t index, const Place& where) const {
  if (index < 0 || index >= static_cast<int64_t>(startUps.size()))
    Fail(where,
         "no start-up " + std::to_string(index) + " is listed (there are " + std::to_string(startUps.size()) + ")");
  return startUps[static_cast<size_t>(index)].startUp;
}

// Versions 2 and 3: [start-up, name, reference, father, values...]; its id is its
// place among all features.
void Loader::RecordV2(const Tokens& t, KelFeatureContainer* into, const Place& where) {
  // Four elements or more: the fourth begins before the list's end.
  const uint32_t end = t.End(0), suAt = Tokens::First(0);
  // Each step stops at end: for [0, "a"], refAt and fatherAt both become end, and the check below
  // refuses the record.
  const uint32_t nameAt = suAt < end ? t.Next(suAt) : end, refAt = nameAt < end ? t.Next(nameAt) : end;
  const uint32_t fatherAt = refAt < end ? t.Next(refAt) : end;
  if (t[0].kind != Kind::kArray || fatherAt >= end)
    Fail(where, "expected a list [start-up, name, reference, father, values...]");
  int64_t index = 0;
  if (!t.Int64(suAt, &index)) Fail(where.At(0), "expected the index of a listed start-up");
  // Called for its failure message: the index is already known to be out of range.
  if (index < 0 || index >= static_cast<int64_t>(startUps.size())) ListedStartUp(index, where.At(0));
  const Listed& listed = startUps[static_cast<size_t>(index)];
  const std::string_view name = DecodeText(t, nameAt, where.At(1), &scratch);
  // The feature holds the slots up to the last one the record gives a value.
  int slots = -1;
  if (listed.opaque < 0) {
    slots = 0;
    const int* column = listed.slots.data();
    const int* const columns = column + listed.slots.size();
    // With columns for slots 3, 0 and 5 and the values 1.5, 7 and null, slots becomes 4: slot 0
    // lies below that and the null does not count. Values beyond the listed columns are left for
    // the loop at the end, which reports them.
    for (uint32_t e = t.Next(fatherAt); e < end && column < columns; e = t.Next(e), ++column)
      if (t[e].kind != Kind::kNull && *column >= slots) slots = *column + 1;
  }
  // Must come before the reference, father and values, which are recorded against the last feature
  // made.
  KelFeature* f = Make(listed.startUp, name, into, slots);
  if (t[refAt].kind != Kind::kNull) {
    int64_t r = 0;
    if (!t.Int64(refAt, &r)) Fail(where.At(2), "expected a feature id, a listed start-up or null");
    if (r >= 0) {
      SetFeatureReference(r);
    } else {
      // Negative numbers name listed start-ups, leaving 0 and up to feature ids: -1 is entry 0 and
      // -3 is entry 2. The result cannot be negative, so only the upper bound is checked.
      const int64_t listedAt = -1 - r;
      if (listedAt >= static_cast<int64_t>(startUps.size())) ListedStartUp(listedAt, where.At(2));
      f->SetReferenceFeature(startUps[static_cast<size_t>(listedAt)].startUp);
    }
  }
  if (t[fatherAt].kind != Kind::kNull) {
    // Only noted here; Finish compares it with the father that the aggregating links produce.
    SetFather(Id(t, fatherAt, where.At(3)));
  }
  if (listed.opaque >= 0) {
    OpaqueValues(f, listed, t, t.Next(fatherAt), where);
    return;
  }
  size_t column = 0;
  for (uint32_t e = t.Next(fatherAt); e < t.End(0); e = t.Next(e), ++column) {
    const Place at = where.At(4 + column);
    // A record may have fewer values than columns, but not more.
    if (column >= listed.slots.size())
      Fail(at, "more values than the " + std::to_string(listed.slots.size()) + " listed attributes of its start-up");
    if (t[e].kind == Kind::kNull) continue;
    const int slot = listed.slots[column];
    try {
      // For a link, the position 4 + column is kept with the run, so that Finish can still name
      // the place when an id is not found.
      Value(f, slot, t, e, at, static_cast<int32_t>(4 + column));
    } catch (LoadError& error) {
      // The place is only a list position, so the attribute's name is put before the message; the
      // rethrow passes on the same, changed error.
      error.what = AttributeNote(f, slot) + error.what;
      throw;
    }
  }
}

}  // namespace kel_documents
