// Private to the platform: the object modeler's registries (meta-classes,
// late types, dictionary rows) and the per-object extension table.
//
// Every registry is a never-destroyed heap object reached from a function-local
// static pointer, so that static initialisers of any library may enter rows in
// any order and records stay valid (and reachable for leak checkers) until the
// process ends.
#ifndef KEL_PLATFORM_SRC_KELDICTIONARYIMPL_H
#define KEL_PLATFORM_SRC_KELDICTIONARYIMPL_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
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
  // Where the KelDataExtension sits in an instance of the implementation,
  // learnt from the first instance made (instances of one class share it).
  mutable bool extensionKnown = false;
  mutable bool isExtension = false;
  mutable ptrdiff_t extensionOffset = 0;
  // The class of a binding the row's creation function made that was a
  // kind of the row's interface.
  mutable const KelMetaClass* bindingMeta = nullptr;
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

// A short list of plain entries: the first N in place, more on the heap.
template <class T, uint32_t N>
class KelShortList {
 public:
  KelShortList() = default;
  ~KelShortList() {
    if (_data != _inline) delete[] _data;
  }
  KelShortList(const KelShortList&) = delete;
  KelShortList& operator=(const KelShortList&) = delete;

  const T* begin() const { return _data; }
  const T* end() const { return _data + _size; }
  bool empty() const { return _size == 0; }
  void push_back(const T& entry) {
    if (_size == _capacity) {
      T* grown = new T[static_cast<size_t>(_capacity) * 2];
      for (uint32_t i = 0; i < _size; ++i) grown[i] = _data[i];
      if (_data != _inline) delete[] _data;
      _data = grown;
      _capacity *= 2;
    }
    _data[_size++] = entry;
  }
  // Removes every entry that `match` accepts, keeping the order of the rest.
  template <class Match>
  void EraseIf(Match match) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < _size; ++i)
      if (!match(_data[i])) _data[kept++] = _data[i];
    _size = kept;
  }

 private:
  T _inline[N];
  T* _data = _inline;
  uint32_t _size = 0;
  uint32_t _capacity = N;
};

// Extensions and bindings of one extended object, made on the first
// extension and freed with the last. The binding entries are also the fast
// path of KelQueryExtension: a query for an interface already bound finds it
// here without allocating. Made by `new KelExtensionTable` without
// parentheses: the entries in place are read only below their count, so
// they are not zeroed first.
class KelExtensionTable {
  KEL_COMPONENT_MEMORY
 public:
  bool empty() const { return bindings.empty() && extensions.empty(); }
  KelShortList<KelBindingEntry, 2> bindings;
  KelShortList<KelExtensionEntry, 2> extensions;
};

class KelDictionaryImpl {
 public:
  static KelDictionaryImpl& Get();

  // Records.
  KelMetaClass* NewRecord(const char* name, int typeOfClass, const KelMetaClass* base, const IID& id,
                          const char* lateType, const char* framework, size_t size, KelCreateInstanceFn create);
  KelMetaClass* FindRecord(const char* name) const;
  static void FillCreate(const KelMetaClass* meta, KelCreateInstanceFn create);
  static const KelLateType* LateTypeOfClass(const KelMetaClass* meta);
  static const KelSupportedInterface* SupportedInterfaces(const KelMetaClass* meta);

  // Rows.
  void AddRow(const KelMetaClass* implementation, const KelMetaClass* interface, KelTieCreateFn create);
  static KelLateTypeRows* RowsOf(const KelLateType* type);
  KelLateType* FindLateType(const char* name) const;
  KelLateType* InternLateType(const char* name);

  // Extensions.
  static void DetachExtension(KelDataExtension* extension) { extension->_extended = nullptr; }

  const char* Keep(const char* text);

  // Keyed by the record's own kept name, so that a lookup makes no string.
  std::unordered_map<std::string_view, KelMetaClass*> records;
  std::unordered_map<std::string, KelMetaClass*> interfacesById;  // key: the 16 id bytes
  std::unordered_map<std::string, KelLateType*> lateTypes;
  std::vector<const KelRow*> rows;  // entry order
  std::deque<std::string> texts;    // stable storage of record names
};

// The extension table of `object`, created on first need when `create`.
KelExtensionTable* KelTableOf(KelBaseUnknown* object, bool create);

#endif
