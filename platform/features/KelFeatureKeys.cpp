// Interned attribute keys and the names of value types.
#include <cstdlib>
#include <map>
#include <new>
#include <utility>

#include "features/KelFeatureKeys.h"

namespace {

// Hands out one shared key per attribute name and value type, and implements the storage side of
// value slots and reverse links. Keys() builds the registry on first use, and lookups by name or
// by id go through it. A slot packs its value into a fixed payload, with a state byte telling how
// the bytes are read and whether a text lies on the heap. Reverse entries move between an inline
// pair and a heap array as their number changes.
struct KeyRegistry {
  std::map<std::pair<std::string, int>, KelFeatureKey*> byNameType;
  std::vector<KelFeatureKey*> byId;
};

// The id is the size of byId before the push, so byId[id] is the key itself: the third key gets id
// 2. Keys must never be removed or reordered, because the slotOfKey tables of start-up definitions
// are indexed by id.
KelFeatureKey* Add(KeyRegistry& keys, const std::string& name, KelAttrType type) {
  // The registry keeps the key's first reference for ever.
  KelFeatureKey* key = new KelFeatureKey(name, type, static_cast<int>(keys.byId.size()));
  keys.byId.push_back(key);
  keys.byNameType.emplace(std::make_pair(name, static_cast<int>(type)), key);
  return key;
}

// Never destroyed: keys are cached by libraries for the life of the process.
// It starts with the key of stand-in start-ups, so that reading a document
// never adds one.
KeyRegistry& Keys() {
  static KeyRegistry* registry = [] {
    auto* keys = new KeyRegistry();
    // Being first, this key gets id 0, which StandInChildren relies on. The registry is passed to
    // Add because calling Keys() here would re-enter the initialisation of its own static.
    Add(*keys, "KelStandInChildren", tk_list_specobject);
    return keys;
  }();
  return *registry;
}

struct TypeNameRow {
  KelAttrType type;
  const char* name;
};
const TypeNameRow kTypeNames[] = {
    {tk_integer, "integer"}, {tk_boolean, "boolean"}, {tk_double, "real"},     {tk_list_double, "real-list"},
    {tk_string, "string"},   {tk_octet, "octets"},    {tk_specobject, "link"}, {tk_list_specobject, "link-list"},
};

}  // namespace

namespace kel_feature_keys {

// The same name with another type is another key: "width" as real and "width" as string get
// separate ids.
KelFeatureKey* Intern(const std::string& name, KelAttrType type) {
  KeyRegistry& keys = Keys();
  auto it = keys.byNameType.find({name, static_cast<int>(type)});
  if (it != keys.byNameType.end()) return it->second;
  return Add(keys, name, type);
}

KelFeatureKey* StandInChildren() { return Keys().byId[0]; }

KelFeatureKey* FromId(int id) {
  const KeyRegistry& keys = Keys();
  return id >= 0 && id < static_cast<int>(keys.byId.size()) ? keys.byId[static_cast<size_t>(id)] : nullptr;
}

const char* TypeName(KelAttrType type) {
  for (const TypeNameRow& row : kTypeNames)
    if (row.type == type) return row.name;
  return "?";
}

// *type stays untouched for an unknown name, so it must not be read after false.
bool TypeFromName(const std::string& name, KelAttrType* type) {
  for (const TypeNameRow& row : kTypeNames)
    if (name == row.name) {
      *type = row.type;
      return true;
    }
  return false;
}

}  // namespace kel_feature_keys
