// Private to the platform: attribute keys, interned per (attribute name,
// value type) for the life of the process, and the names of value types.
//
// Threading: application thread only.
#ifndef KEL_PLATFORM_FEATURES_KELFEATUREKEYS_H
#define KEL_PLATFORM_FEATURES_KELFEATUREKEYS_H

#include <string>
#include <typeinfo>
#include <utility>

#include "platform/KelFeatureModeler.h"

class KelFeatureKey final : public KelISpecAttrKey {
 public:
  KelFeatureKey(std::string name, KelAttrType type, int id) : _name(std::move(name)), _type(type), _id(id) {}
  const char* GetName() const override { return _name.c_str(); }
  KelAttrType GetType() const override { return _type; }
  int GetKeyId() const override { return _id; }
  int Id() const { return _id; }

 private:
  ~KelFeatureKey() override = default;
  std::string _name;
  KelAttrType _type;
  int _id;
};

namespace kel_feature_keys {
// The key of (name, type), interned on first use; never freed.
KelFeatureKey* Intern(const std::string& name, KelAttrType type);
// The one attribute of stand-in start-ups (made by documents for start-ups
// that no catalog declares): the features they aggregate.
KelFeatureKey* StandInChildren();
// The key of an id, or null.
KelFeatureKey* FromId(int id);
// The id of a key the modeler made, else -1 (also for null). Inline and
// without a virtual call: the modeler's keys are known by their type (one
// type object in the platform, which alone makes them), which a key of
// someone else's does not have, whatever id it would answer.
inline int IdOf(const KelISpecAttrKey* key) {
  return key && &typeid(*key) == &typeid(KelFeatureKey) ? static_cast<const KelFeatureKey*>(key)->Id() : -1;
}
// Name of a value type in catalogs and documents ("integer", "real-list" ...),
// and back; false when unknown.
const char* TypeName(KelAttrType type);
bool TypeFromName(const std::string& name, KelAttrType* type);
inline bool IsLinkType(KelAttrType t) { return t == tk_specobject || t == tk_list_specobject; }
}  // namespace kel_feature_keys

#endif
