// Building a document from the records of its file: the work that every
// format version shares (start-ups, values, links, fathers).
#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "documents/KelDocumentLoader.h"
#include "documents/KelDocumentText.h"

namespace kel_documents {

KelFeature* Loader::LookUpStartUp(std::string_view catalog, std::string_view name) {
  key.assign(catalog);
  key += '\n';
  key.append(name);
  auto it = startUpByName.find(key);
  if (it != startUpByName.end()) return it->second;
  KelFeature* startUp = kel_feature_catalogs::FindStartUp(std::string(catalog), std::string(name));
  if (startUp) startUpByName.emplace(key, startUp);
  return startUp;
}

KelFeature* Loader::FindStartUp(std::string_view catalog, std::string_view name, const Place& where) {
  KelFeature* startUp = LookUpStartUp(catalog, name);
  if (!startUp) Fail(where, "unknown start-up '" + std::string(name) + "' of catalog '" + std::string(catalog) + "'");
  return startUp;
}

// The start-up of the values `su` ("startUp") and `cat` ("catalog") of a
// record or a reference at `where`, 0 for a member not given.
KelFeature* Loader::StartUpIn(const Tokens& t, uint32_t su, uint32_t cat, const Place& where) {
  if (!su) Fail(where, "\"startUp\" is missing");
  if (!cat) Fail(where, "\"catalog\" is missing");
  const Place suAt = where.Member("startUp");
  const std::string_view name = DecodeText(t, su, suAt, &scratch);
  const std::string_view catalog = DecodeText(t, cat, where.Member("catalog"), &scratch2);
  return FindStartUp(catalog, name, suAt);
}

// Slots are numbered as the definition's attributes are, so the index of the matching name is the
// slot. There is no "not found" result: an unknown name throws.
int Loader::SlotNamed(const KelStartUpDef* def, std::string_view name, const Place& where) {
  for (int i = 0; i < def->SlotCount(); ++i)
    if (name == def->attributes[static_cast<size_t>(i)].key->GetName()) return i;
  Fail(where, "start-up '" + def->name + "' has no attribute '" + std::string(name) + "'");
}

double Loader::Real(const Tokens& t, uint32_t v, const Place& where) {
  double d = 0.0;
  switch (t[v].kind) {
    case Kind::kFloat:
      if (JsonNumber(t.Chars(v), &d)) return d;
      Fail(where, "real out of range");
    case Kind::kInt: return static_cast<double>(t[v].i);
    case Kind::kUint: return static_cast<double>(t[v].u);
    case Kind::kString: {
      if (DecodeReal(t.Chars(v), &d)) return d;
      break;
    }
    default: break;
  }
  Fail(where, "expected a real (such as 0.5 or \"0x1.8p+1\")");
}

// A new feature of `startUp` in `into`, the last one read, holding its first
// `slots` slots (every one for a negative count).
KelFeature* Loader::Make(KelFeature* startUp, std::string_view name, KelFeatureContainer* into, int slots) {
  KelISpecObject_var handle(
      KelAdopt, KelFeature::NewFeature(startUp, KelUnicodeString(name.data(), name.size()), slots)->AsObject());
  KelFeature* f = static_cast<KelFeature*>(handle.get());
  into->Adopt(f);
  fathers.push_back(kNoFather);
  if (version == 1) given.assign(static_cast<size_t>(f->Def()->SlotCount()), 0);
  return f;
}

// A value of slot `slot`; links are checked and kept for later.
void Loader::Value(KelFeature* f, int slot, const Tokens& t, uint32_t v, const Place& where, int32_t element) {
  // Version 2 columns are distinct, as the start-up table is checked.
  if (version == 1) {
    if (given[static_cast<size_t>(slot)]) Fail(where, "the attribute is given twice");
    given[static_cast<size_t>(slot)] = 1;
  }
  KelSlot& s = *f->WritableSlotAt(slot);
  switch (s.Type()) {
    case tk_integer: {
      int64_t i = 0;
      if (!t.IsInteger(v)) Fail(where, "expected an integer");
      if (!t.Int64(v, &i) || i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
        Fail(where, "integer out of range");
      s.Store(static_cast<int32_t>(i));
      break;
    }
    case tk_boolean:
      if (t[v].kind != Kind::kBool) Fail(where, "expected true or false");
      s.Store(t[v].boolean);
      break;
    case tk_double: s.Store(Real(t, v, where)); break;
    case tk_list_double: {
      if (t[v].kind != Kind::kArray) Fail(where, "expected a list of reals");
      if (t.End(v) == Tokens::First(v)) Fail(where, kEmptyList);
      // Filled in place: a value that does not read fails the whole load.
      double* reals = s.ResizeReals(t.Count(v));
      size_t i = 0;
      for (uint32_t e = Tokens::First(v); e < t.End(v); e = t.Next(e), ++i) reals[i] = Real(t, e, where.At(i));
      break;
    }
    case tk_string: {
      const std::string_view text = DecodeText(t, v, where, &scratch);
      s.SetText(text.data(), text.size());
      break;
    }
    case tk_octet: {
      auto octets = std::make_unique<std::vector<unsigned char>>();
      if (!t.IsString(v) || !FromHex(t.Chars(v), octets.get())) Fail(where, "expected octets as hexadecimal digits");
      s.Store(octets.release());
      break;
    }
    case tk_specobject:
    case tk_list_specobject: {
      const bool list = s.Type() == tk_list_specobject;
      LinkRun run{Count() - 1, slot, element, 1, list};
      if (!list) {
        AddId(Id(t, v, where));
      } else {
        if (t[v].kind != Kind::kArray) Fail(where, "expected a list of feature ids");
        if (t.End(v) == Tokens::First(v)) Fail(where, kEmptyList);
        uint32_t i = 0;
        for (uint32_t e = Tokens::First(v); e < t.End(v); e = t.Next(e)) AddId(Id(t, e, where.At(i++)));
        run.count = i;
      }
      runs.push_back(run);
      break;
    }
  }
}

void Loader::SetFather(int64_t id) {
  const int64_t k = Count() - 1;
  if (id >= 0 && id < k && k - id < kFatherAside) {
    fathers.back() = static_cast<uint16_t>(k - id);
    return;
  }
  fathers.back() = kFatherAside;
  fathersAside.push_back({Count() - 1, id});
}

void Loader::SetFeatureReference(int64_t id) { featureReferences.push_back({Count() - 1, id}); }

int64_t Loader::FatherOf(uint32_t k) const {
  if (fathers[k] != kFatherAside) return int64_t{k} - fathers[k];
  const auto it = std::lower_bound(fathersAside.begin(), fathersAside.end(), k,
                                   [](const Aside& a, uint32_t at) { return a.at < at; });
  return it->id;
}

int64_t Loader::Id(const Tokens& t, uint32_t v, const Place& where) {
  int64_t id = 0;
  // An integer too big for 64 bits cannot be the id of a feature, so it is reported as an unknown
  // one. Whether an id that fits exists is checked later, in Finish.
  if (!t.Int64(v, &id)) Fail(where, t.IsInteger(v) ? "no feature has the id " + t.Dump(v) : "expected a feature id");
  return id;
}

std::string Loader::AttributeNote(const KelFeature* f, int slot) {
  return std::string("attribute '") + f->Def()->attributes[static_cast<size_t>(slot)].key->GetName() + "': ";
}

// Once every feature exists.
void Loader::Finish() {
  OpaqueFathers();
  for (const OpaqueRun& r : opaqueRuns) OpaqueLinks(r);
  // References and links in the order of the features (a feature's
  // reference before its links), each table freed behind the reading.
  size_t run = 0, reference = 0;
  while (run < runs.size() || reference < featureReferences.size()) {
    if (reference < featureReferences.size() &&
        (run == runs.size() || featureReferences[reference].at <= runs[run].feature)) {
      const uint32_t k = featureReferences[reference].at;
      auto at = [&] { return RecordAt(k) + (version == 1 ? "/reference/feature" : "/2"); };
      FeatureAt(k)->SetReferenceFeature(Linked(featureReferences[reference].id, at));
      featureReferences.ReleaseBefore(++reference);
    } else {
      Links(runs[run]);
      runs.ReleaseBefore(++run);
      ids.ReleaseBefore(idAt);
    }
  }
  runs.clear();
  ids.clear();
  featureReferences.clear();
  std::vector<int64_t>().swap(idsAside);
  ForEachRead([this](uint32_t k, const KelFeature* f) { CheckFather(k, f); });
}

// The JSON pointer of the k-th feature read.
std::string Loader::RecordAt(uint32_t k) const {
  const size_t c = ContainerOf(k);
  return "/containers/" + std::to_string(c) + "/features/" + std::to_string(k - containerStarts[c]);
}

void Loader::Links(const LinkRun& run) {
  KelFeature* f = FeatureAt(run.feature);
  const char* attribute = f->Def()->attributes[static_cast<size_t>(run.slot)].key->GetName();
  // Version 2 places are list positions: messages name the attribute.
  auto note = [&] { return version == 1 ? std::string() : AttributeNote(f, run.slot); };
  // A list of the file takes the room of its links at once (no regrowth, no
  // room to spare).
  if (run.list && !f->SlotAt(run.slot)->IsValued()) f->ReserveLinks(run.slot, run.count);
  for (uint32_t i = 0; i < run.count; ++i) {
    auto where = [&] {
      std::string s = RecordAt(run.feature);
      s += version == 1 ? "/values/" + PointerStep(attribute) : "/" + std::to_string(run.element);
      if (run.list) s += "/" + std::to_string(i);
      return s;
    };
    const int64_t id = NextId();
    const int64_t k = Find(id);
    if (k < 0) throw LoadError{where(), note() + "no feature has the id " + std::to_string(id)};
    KelFeature* target = FeatureAt(static_cast<uint32_t>(k));
    if (f->IsAggregatingSlot(run.slot) && target->Father() && !AggregatesBy(f, run.slot, target))
      throw LoadError{where(), note() + "feature " + std::to_string(id) + " is aggregated twice"};
    if (KelFailed(f->AddLink(run.slot, target, 0)))
      throw LoadError{where(), note() + "the link cannot be made (an aggregation would loop)"};
  }
}

// True when `target`'s father is `f` through slot `slot` (a list may name
// a feature more than once; another attribute may not).
bool Loader::AggregatesBy(const KelFeature* f, int slot, const KelFeature* target) {
  // Being the father is not enough, since f may aggregate the target through another slot. The
  // back references tell by which key f links to it: if that is slot 2 only, asking for slot 5
  // gives false.
  if (target->Father() != f) return false;
  const KelBackRefs& backs = target->BackRefs();
  const uint32_t keyId = f->KeyIdOfSlot(slot);
  for (uint32_t i = 0; i < backs.Size(); ++i)
    if (backs.At(i).from == f && backs.At(i).keyId == keyId) return true;
  return false;
}

// CheckFather's whole check, through the father's id: for version 1 ids, ids
// past 32 bits and a father that is not the one given.
void Loader::CheckFatherById(uint32_t k, const KelFeature* f) const {
  auto where = [&] { return RecordAt(k) + (version == 1 ? "/father" : "/3"); };
  const KelFeature* expected = fathers[k] != kNoFather ? Linked(FatherOf(k), where) : nullptr;
  if (f->Father() != expected)
    throw LoadError{where(), expected ? "that feature does not aggregate this one"
                                      : "the feature is aggregated, yet no father is given"};
}

}  // namespace kel_documents
