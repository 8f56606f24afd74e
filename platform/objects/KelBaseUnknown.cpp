// The component root and the meta-class records.
#include "platform/KelBaseUnknown.h"

#include <cstring>
#include <string>

#include "platform/KelDictionary.h"
#include "platform/KelMetaClass.h"
#include "objects/KelDictionaryImpl.h"

namespace {

// Implements the reference-counted root object and the process-wide registry of class and
// interface records that it consults. Each record links to its base, so kind tests and interface
// queries come down to walking that chain from the object's own record. Class and interface
// records share one name table and are told apart by their type, while interfaces are also indexed
// by id. Registration returns the existing record when the name is known, so a record pointer can
// be cached by its caller. Extension tables are held outside the object, by address, and go when
// the object does.
long g_liveComponents = 0;

// Default extension slots of objects that keep none of their own, keyed by
// object address: made on first use and never destroyed (objects may die
// during static destruction). Every component's destructor looks here, so
// the pointer is a plain constant-initialised one.
using KelSideTables = std::unordered_map<const KelBaseUnknown*, KelExtensionTable*>;
KelSideTables* g_sideTables = nullptr;

// The object whose side slot was asked last, and the slot: a query, the
// binding it makes and their release ask for the same object's slot in a
// row. Cleared when that object dies (its entry goes then).
const KelBaseUnknown* g_lastSideObject = nullptr;
KelExtensionTable** g_lastSideSlot = nullptr;

KelSideTables& SideTables() {
  if (!g_sideTables) g_sideTables = new KelSideTables();
  return *g_sideTables;
}

// A stable class id derived from the class name: two FNV-1a 64-bit hashes
// with different offset bases fill the 16 bytes (in the byte order of the
// two words, as a copy of them on this little-endian host would).
constexpr uint64_t Fnv1a(const char* name, uint64_t hash) {
  for (const char* p = name; *p; ++p) {
    hash ^= static_cast<unsigned char>(*p);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

constexpr IID IdFromName(const char* name) {
  const uint64_t low = Fnv1a(name, 0xcbf29ce484222325ull);
  const uint64_t high = Fnv1a(name, 0x84222325cbf29ce4ull);
  IID id{static_cast<uint32_t>(low), static_cast<uint16_t>(low >> 32), static_cast<uint16_t>(low >> 48), {}};
  for (int k = 0; k < 8; ++k) id.Data4[k] = static_cast<uint8_t>(high >> (8 * k));
  return id;
}

// The root's id, asked by every query: a constant rather than a look at its
// record.
constexpr IID kBaseUnknownId = IdFromName("KelBaseUnknown");

// The explicit length matters: an id may contain zero bytes, which would cut short a key built as
// a C string.
std::string IdKey(const IID& id) { return std::string(reinterpret_cast<const char*>(&id), sizeof(id)); }

}  // namespace

// --- KelBaseUnknown ---

KelBaseUnknown::KelBaseUnknown() : _refCount(1) { ++g_liveComponents; }
// A copy starts with its own single reference and takes over no side table entry, since those are
// keyed by address.
KelBaseUnknown::KelBaseUnknown(const KelBaseUnknown&) : _refCount(1) { ++g_liveComponents; }

KelBaseUnknown::~KelBaseUnknown() {
  --g_liveComponents;
  if (this == g_lastSideObject) g_lastSideObject = nullptr;
  if (g_sideTables && !g_sideTables->empty()) {
    auto it = g_sideTables->find(this);
    if (it != g_sideTables->end()) {
      KelExtensionTable* table = it->second;
      g_sideTables->erase(it);
      KelDestroyExtensionTable(table);
    }
  }
}

long KelBaseUnknown::LiveComponents() { return g_liveComponents; }

HRESULT KelBaseUnknown::QueryInterface(const IID& iid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  if (iid == kBaseUnknownId || GetMetaObject()->IsAKindOf(iid)) {
    AddRef();
    *ppv = this;
    return S_OK;
  }
  return KelQueryExtension(this, iid, ppv);
}

// Interface names are tried before class names, and the id found goes through the query above. A
// reference obtained there passes to the caller, who must release it.
KelBaseUnknown* KelBaseUnknown::QueryInterface(const char* interfaceName) {
  if (!interfaceName) return nullptr;
  const KelMetaClass* meta = KelFindInterfaceMeta(interfaceName);
  if (!meta) meta = KelFindClassMeta(interfaceName);
  if (!meta) return nullptr;
  void* out = nullptr;
  if (KelFailed(QueryInterface(meta->ClassId(), &out))) return nullptr;
  // The cast is valid only if whatever answered the query stored a KelBaseUnknown pointer.
  return static_cast<KelBaseUnknown*>(out);
}

ULONG KelBaseUnknown::AddRef() { return ++_refCount; }

ULONG KelBaseUnknown::Release() {
  // The count is kept in a local because the object may be gone by the return. Going from 1 to 0
  // deletes it, so it must live on the heap.
  const ULONG left = --_refCount;
  if (left == 0) delete this;
  return left;
}

KelBaseUnknown* KelBaseUnknown::GetImpl(int) { return this; }

const KelMetaClass* KelBaseUnknown::GetMetaObject() const { return KelBaseUnknown::MetaObject(); }

int KelBaseUnknown::IsAKindOf(const char* name) const {
  const KelMetaClass* meta = GetMetaObject();
  return meta ? meta->IsAKindOf(name) : 0;
}

const char* KelBaseUnknown::IsA() const {
  const KelMetaClass* meta = GetMetaObject();
  return meta ? meta->ClassName() : "";
}

const KelMetaClass* KelBaseUnknown::MetaObject() {
  static const KelMetaClass* meta =
      fct_RetrieveMetaObject("KelBaseUnknown", Implementation, nullptr, "KelBaseUnknown", "KelPlatform", 0);
  return meta;
}

const char* KelBaseUnknown::ClassName() { return "KelBaseUnknown"; }
const IID& KelBaseUnknown::ClassId() { return kBaseUnknownId; }

const KelLateType* KelBaseUnknown::GetLateType() const { return KelDictionaryImpl::LateTypeOfClass(GetMetaObject()); }

KelExtensionTable** KelBaseUnknown::ExtensionSlot() {
  if (this != g_lastSideObject) {
    // Map nodes stay put while the map grows, so the slot stays valid.
    g_lastSideSlot = &SideTables()[this];
    g_lastSideObject = this;
  }
  return g_lastSideSlot;
}

// --- KelMetaClass ---

int KelMetaClass::IsAKindOf(const char* name) const {
  if (!name) return 0;
  for (const KelMetaClass* m = this; m; m = m->_base)
    if (std::strcmp(m->_name, name) == 0) return 1;
  return 0;
}

// The walk starts at the record itself, so a class is a kind of itself; with C derived from B
// derived from A, asking C for A's id matches on the third step.
int KelMetaClass::IsAKindOf(const IID& id) const {
  for (const KelMetaClass* m = this; m; m = m->_base)
    if (m->_id == id) return 1;
  return 0;
}

const KelSupportedInterface* KelMetaClass::ListOfSupportedInterface() const {
  return KelDictionaryImpl::SupportedInterfaces(this);
}

const char* KelSupportedInterface::GetInterfaceName() const { return _name; }
const KelSupportedInterface* KelSupportedInterface::GetNext() const { return _next; }

// --- registries ---

KelDictionaryImpl& KelDictionaryImpl::Get() {
  static KelDictionaryImpl* impl = new KelDictionaryImpl();
  return *impl;
}

// Records keep the returned pointer for good, so stored texts must not be moved or removed.
const char* KelDictionaryImpl::Keep(const char* text) {
  if (!text) return nullptr;
  texts.emplace_back(text);
  return texts.back().c_str();
}

KelMetaClass* KelDictionaryImpl::NewRecord(const char* name, int typeOfClass, const KelMetaClass* base, const IID& id,
                                           const char* lateType, const char* framework, size_t size,
                                           KelCreateInstanceFn create) {
  KelMetaClass* meta = new KelMetaClass();
  meta->_name = Keep(name);
  meta->_id = id;
  meta->_typeOfClass = typeOfClass;
  meta->_base = base;
  meta->_lateType = Keep(lateType);
  meta->_framework = Keep(framework);
  meta->_instanceSize = size;
  meta->_create = create;
  records.emplace(std::string_view(meta->_name), meta);
  return meta;
}

KelMetaClass* KelDictionaryImpl::FindRecord(const char* name) const {
  if (!name) return nullptr;
  auto it = records.find(std::string_view(name));
  return it == records.end() ? nullptr : it->second;
}

void KelDictionaryImpl::FillCreate(const KelMetaClass* meta, KelCreateInstanceFn create) {
  // Records are created non-const by NewRecord; the const view is the API's.
  if (create && !meta->_create) const_cast<KelMetaClass*>(meta)->_create = create;
}

const KelLateType* KelDictionaryImpl::LateTypeOfClass(const KelMetaClass* meta) {
  if (!meta) return nullptr;
  if (meta->_classLateType) return meta->_classLateType;
  KelLateType* type = Get().InternLateType(meta->ClassName());
  if (!type->GetParent() && meta->GetBaseMetaObject()) type->SetParent(LateTypeOfClass(meta->GetBaseMetaObject()));
  meta->_classLateType = type;
  return type;
}

const KelSupportedInterface* KelDictionaryImpl::SupportedInterfaces(const KelMetaClass* meta) {
  // Looks the type up without creating it, so a class with no late type or no rows gives null, the
  // empty list.
  const KelLateType* type = Get().FindLateType(meta->ClassName());
  const KelLateTypeRows* rows = type ? RowsOf(type) : nullptr;
  return rows ? rows->head : nullptr;
}

const KelMetaClass* fct_RetrieveMetaObject(const char* className, int typeOfClass, const KelMetaClass* base,
                                           const char* lateType, const char* framework, size_t instanceSize,
                                           KelCreateInstanceFn create) {
  if (!className || !*className) return nullptr;
  KelDictionaryImpl& dict = KelDictionaryImpl::Get();
  if (KelMetaClass* found = dict.FindRecord(className)) {
    KelDictionaryImpl::FillCreate(found, create);
    return found;
  }
  return dict.NewRecord(className, typeOfClass, base, IdFromName(className), lateType, framework, instanceSize, create);
}

const KelMetaClass* fct_RetrieveInterfaceMetaObject(const char* name, const IID& iid, const KelMetaClass* parent) {
  if (!name || !*name) return nullptr;
  KelDictionaryImpl& dict = KelDictionaryImpl::Get();
  if (KelMetaClass* found = dict.FindRecord(name)) return found;
  KelMetaClass* meta = dict.NewRecord(name, Interface, parent, iid, name, nullptr, 0, nullptr);
  dict.interfacesById.emplace(IdKey(iid), meta);
  return meta;
}

const KelMetaClass* KelFindInterfaceMeta(const char* name) {
  if (!name) return nullptr;
  const KelMetaClass* meta = KelDictionaryImpl::Get().FindRecord(name);
  return meta && meta->TypeOfClass() == Interface ? meta : nullptr;
}

const KelMetaClass* KelFindInterfaceMeta(const IID& iid) {
  const auto& byId = KelDictionaryImpl::Get().interfacesById;
  auto it = byId.find(IdKey(iid));
  return it == byId.end() ? nullptr : it->second;
}

const KelMetaClass* KelFindClassMeta(const char* className) {
  if (!className) return nullptr;
  const KelMetaClass* meta = KelDictionaryImpl::Get().FindRecord(className);
  // The type test keeps an interface of that name from being returned as a class.
  return meta && meta->TypeOfClass() != Interface ? meta : nullptr;
}
