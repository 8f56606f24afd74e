// Private to the platform: the object modeler's registries (meta-classes,
// late types, dictionary rows) and the per-object extension table.
//
// Every registry is a never-destroyed heap object reached from a function-local
// static pointer, so that static initialisers of any library may enter rows in
// any order and records stay valid (and reachable for leak checkers) until the
// process ends.
#ifndef KEL_PLATFORM_SRC_KELDICTIONARYIMPL_H
#define KEL_PLATFORM_SRC_KELDICTIONARYIMPL_H

#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/KelDictionary.h"
#include "platform/KelMetaClass.h"

// One dictionary row.
struct KelRow {
  const KelMetaClass* implementation;
  const KelMetaClass* interface;
  KelTieCreateFn create;
  const char* framework;  // the implementation's framework, or the library's name
};

// What the dictionary keeps on a late type (KelLateType::_rows).
struct KelLateTypeRows {
  std::vector<const KelRow*> rows;
  KelSupportedInterface* head = nullptr;
  KelSupportedInterface* tail = nullptr;
};

// A binding linked to one extension for one interface (weak pointers).
struct KelBindingEntry {
  const KelMetaClass* interface;
  KelBaseUnknown* implementation;
  KelBaseUnknown* binding;
};

// A live extension of the object (weak pointer).
struct KelExtensionEntry {
  const KelMetaClass* implementation;
  KelDataExtension* extension;
};

// Extensions and bindings of one extended object. The binding entries are
// also the fast path of KelQueryExtension: a query for an interface already
// bound finds it here without allocating.
class KelExtensionTable {
 public:
  std::vector<KelBindingEntry> bindings;
  std::vector<KelExtensionEntry> extensions;
};

class KelDictionaryImpl {
 public:
  static KelDictionaryImpl& Get();

  // Records.
  KelMetaClass* NewRecord(const char* name, int kind, const KelMetaClass* base, const IID& id,
                          const char* lateType, const char* framework, size_t size,
                          KelCreateInstanceFn create);
  KelMetaClass* FindRecord(const char* name) const;
  static void FillCreate(const KelMetaClass* meta, KelCreateInstanceFn create);
  static const KelLateType* LateTypeOfClass(const KelMetaClass* meta);
  static const KelSupportedInterface* SupportedInterfaces(const KelMetaClass* meta);

  // Rows.
  void AddRow(const KelMetaClass* implementation, const KelMetaClass* interface,
              KelTieCreateFn create);
  static KelLateTypeRows* RowsOf(const KelLateType* type);
  KelLateType* FindLateType(const char* name) const;
  KelLateType* InternLateType(const char* name);

  // Extensions.
  static void DetachExtension(KelDataExtension* extension) { extension->_extended = nullptr; }

  const char* Keep(const char* text);

  std::unordered_map<std::string, KelMetaClass*> records;
  std::unordered_map<std::string, KelMetaClass*> interfacesById;  // key: the 16 id bytes
  std::unordered_map<std::string, KelLateType*> lateTypes;
  std::vector<const KelRow*> rows;  // entry order
  std::deque<std::string> texts;    // stable storage of record names
};

// The extension table of `object`, created on first need when `create`.
KelExtensionTable* KelTableOf(KelBaseUnknown* object, bool create);

#endif
