// The dictionary, late types, data extensions and binding support.
#include "platform/KelDictionary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/KelSystem.h"
#include "objects/KelDictionaryImpl.h"

namespace {

// The shared object that holds `fn` and the symbol naming it, through dladdr.
bool LookUpSymbol(KelTieCreateFn fn, Dl_info* info) {
  // ISO C++ only conditionally supports casting a function pointer to void*, so the bytes are
  // copied instead; the assertion keeps that copy from truncating.
  void* address = nullptr;
  static_assert(sizeof(address) == sizeof(fn), "function and data pointers have one size");
  std::memcpy(&address, &fn, sizeof(address));
  // Success means only that a shared object was found: dli_sname can still be null when no
  // exported symbol covers the address, so callers test the fields they read.
  return address && dladdr(address, info) != 0;
}

// The framework name of the library holding `fn`; "" when unknown.
std::string LibraryNameOf(KelTieCreateFn fn) {
  Dl_info info{};
  if (!LookUpSymbol(fn, &info) || !info.dli_fname) return "";
  // A row created in /opt/x/lib/libFoo.so yields "Foo".
  return KelFrameworkNameOfLibrary(info.dli_fname);
}

}  // namespace

// --- late types ---

KelLateType* KelDictionaryImpl::FindLateType(const char* name) const {
  if (!name) return nullptr;
  auto it = lateTypes.find(name);
  return it == lateTypes.end() ? nullptr : it->second;
}

// Returns the one record of that name, making it on first request. Equal names therefore share one
// pointer, and the parent and rows set through one caller are seen by the others. Null gives null.
KelLateType* KelDictionaryImpl::InternLateType(const char* name) {
  if (!name) return nullptr;
  auto it = lateTypes.find(name);
  if (it != lateTypes.end()) return it->second;
  KelLateType* type = new KelLateType(name);
  lateTypes.emplace(name, type);
  return type;
}

// _rows is an untyped pointer that AddRow fills; it stays null for a type that was interned, for
// instance as a parent, but has no rows. Callers must test the result.
KelLateTypeRows* KelDictionaryImpl::RowsOf(const KelLateType* type) {
  return static_cast<KelLateTypeRows*>(type->_rows);
}

KelLateType* KelLateType::Intern(const char* name) { return KelDictionaryImpl::Get().InternLateType(name); }

// Walks up from the proposed parent and refuses if this type is met, itself included. With B's
// parent A, A.SetParent(B) returns false and changes nothing. FindRow relies on this: a cycle
// would make its climb endless. A null parent makes the type a root again.
bool KelLateType::SetParent(const KelLateType* parent) {
  for (const KelLateType* t = parent; t; t = t->_parent)
    if (t == this) return false;
  _parent = parent;
  return true;
}

// --- rows ---

void KelDictionaryImpl::AddRow(const KelMetaClass* implementation, const KelMetaClass* interface,
                               KelTieCreateFn create) {
  const char* framework = implementation->GetFramework();
  if (!framework || !*framework) framework = Keep(LibraryNameOf(create).c_str());
  KelRow* row = new KelRow{implementation, interface, create, framework};
  rows.push_back(row);

  const char* typeName = implementation->GetLateType();
  KelLateType* type = InternLateType(typeName && *typeName ? typeName : implementation->ClassName());
  KelLateTypeRows* typeRows = RowsOf(type);
  if (!typeRows) {
    typeRows = new KelLateTypeRows();
    type->_rows = typeRows;
  }
  typeRows->rows.push_back(row);
  KelSupportedInterface* record = new KelSupportedInterface(interface->ClassName());
  if (typeRows->tail) typeRows->tail->_next = record;
  else typeRows->head = record;
  typeRows->tail = record;
}

KelFillDictionary::KelFillDictionary(const KelMetaClass* implementation, const KelMetaClass* interface,
                                     KelTieCreateFn create, void* reserved, int flag) {
  if (!implementation || !interface || !create || reserved || flag != 1) {
    std::fprintf(stderr, "KelFillDictionary: row of \"%s\" for \"%s\" refused (%s)\n",
                 implementation ? implementation->ClassName() : "(null)", interface ? interface->ClassName() : "(null)",
                 !implementation || !interface || !create ? "null argument" : "bad reserved arguments");
    return;
  }
  try {
    KelDictionaryImpl::Get().AddRow(implementation, interface, create);
  } catch (...) {
    std::fprintf(stderr, "KelFillDictionary: out of memory\n");
  }
}

std::vector<KelDictionaryRow> KelListDictionaryRows() {
  std::vector<KelDictionaryRow> result;
  for (const KelRow* row : KelDictionaryImpl::Get().rows) {
    Dl_info info{};
    std::string name;
    // The name stays empty when the creation function has no visible symbol; the row is listed all
    // the same.
    if (LookUpSymbol(row->create, &info) && info.dli_sname) name = info.dli_sname;
    result.push_back({row->implementation, row->interface, row->create, name});
  }
  return result;
}

// Looks at the rows of the named type alone, without climbing to its parents as FindRow does. The
// first row for the interface decides, and an empty framework name is reported as null.
const char* KelQueryFramework(const char* className, const char* interfaceName, int) {
  if (!className || !interfaceName) return nullptr;
  const KelLateType* type = KelDictionaryImpl::Get().FindLateType(className);
  const KelLateTypeRows* rows = type ? KelDictionaryImpl::RowsOf(type) : nullptr;
  if (!rows) return nullptr;
  for (const KelRow* row : rows->rows)
    if (std::strcmp(row->interface->ClassName(), interfaceName) == 0)
      return row->framework && *row->framework ? row->framework : nullptr;
  return nullptr;
}

// --- extension tables ---

KelExtensionTable* KelTableOf(KelBaseUnknown* object, bool create) {
  KelExtensionTable** slot = object->ExtensionSlot();
  if (!slot) return nullptr;
  if (!*slot && create) *slot = new KelExtensionTable;
  return *slot;
}

void KelDestroyExtensionTable(KelExtensionTable*& table) {
  if (!table) return;
  // Extensions still listed here outlive the object only after a reference
  // was dropped too often; they must not reach the object any more.
  for (const KelExtensionEntry& entry : table->extensions) KelDictionaryImpl::DetachExtension(entry.extension);
  delete table;
  table = nullptr;
}

namespace {

// The extension whose binding a creation function is making right now, and
// the table of its extended object: Find and Link of that extension use the
// table directly instead of looking the object up again. Set around the
// creation call by QueryExtension (nested queries restore the outer one).
// An extension made by that query has no binding until one is linked, so
// Find need not look.
struct BindingContext {
  const KelBaseUnknown* implementation = nullptr;
  KelExtensionTable* table = nullptr;
  bool unbound = false;
};
BindingContext g_binding;

class BindingScope {
 public:
  BindingScope(const KelBaseUnknown* implementation, KelExtensionTable* table, bool unbound) : _outer(g_binding) {
    g_binding = {implementation, table, unbound};
  }
  ~BindingScope() { g_binding = _outer; }
  BindingScope(const BindingScope&) = delete;
  BindingScope& operator=(const BindingScope&) = delete;

 private:
  BindingContext _outer;
};

// The table of the object `implementation` extends, as KelTableOf.
KelExtensionTable* TableOfImplementation(KelBaseUnknown* implementation, bool create) {
  if (implementation == g_binding.implementation) return g_binding.table;
  return KelTableOf(implementation->GetImpl(), create);
}

// The type's own rows come before those of its parents, so a derived type can replace an inherited
// implementation. Within one type the row entered first wins.
const KelRow* FindRow(const KelLateType* type, const IID& iid) {
  for (; type; type = type->GetParent()) {
    const KelLateTypeRows* rows = KelDictionaryImpl::RowsOf(type);
    if (!rows) continue;
    for (const KelRow* row : rows->rows)
      if (row->interface->ClassId() == iid) return row;
  }
  return nullptr;
}

// The KelDataExtension of a new instance of the row's implementation, or
// null when the class makes none. The first instance is checked by its
// dynamic type; later ones use what it showed.
KelDataExtension* AsExtension(const KelRow* row, KelBaseUnknown* instance) {
  if (!row->extensionKnown) {
    KelDataExtension* extension = dynamic_cast<KelDataExtension*>(instance);
    row->isExtension = extension != nullptr;
    if (extension)
      row->extensionOffset =
          reinterpret_cast<char*>(static_cast<KelBaseUnknown*>(extension)) - reinterpret_cast<char*>(instance);
    row->extensionKnown = true;
  }
  if (!row->isExtension) return nullptr;
  return static_cast<KelDataExtension*>(
      reinterpret_cast<KelBaseUnknown*>(reinterpret_cast<char*>(instance) + row->extensionOffset));
}

// The extension of `object` of the row's implementation class, with one
// reference for the caller: the live one, or a new one entered in the table.
KelDataExtension* ExtensionFor(KelBaseUnknown* object, KelExtensionTable* table, const KelRow* row, bool* made) {
  const KelMetaClass* implementation = row->implementation;
  *made = false;
  for (const KelExtensionEntry& entry : table->extensions)
    if (entry.implementation == implementation) {
      entry.extension->AddRef();
      return entry.extension;
    }
  KelBaseUnknown* instance = nullptr;
  try {
    instance = implementation->CreateInstance();
  } catch (...) {
    return nullptr;
  }
  if (!instance) return nullptr;
  KelDataExtension* extension = AsExtension(row, instance);
  if (!extension) {
    instance->Release();
    return nullptr;
  }
  table->extensions.push_back({implementation, extension});
  extension->AttachExtended(object);
  *made = true;
  return extension;
}

HRESULT QueryExtension(KelBaseUnknown* object, const IID& iid, void** ppv) {
  KelExtensionTable** slot = object->ExtensionSlot();
  if (!slot) return E_NOINTERFACE;
  KelExtensionTable* table = *slot;
  if (table)
    for (const KelBindingEntry& entry : table->bindings)
      if (entry.interface->ClassId() == iid) {
        entry.binding->AddRef();
        *ppv = entry.binding;
        return S_OK;
      }

  const KelRow* row = FindRow(object->GetLateType(), iid);
  if (!row) return E_NOINTERFACE;
  if (!table) table = *slot = new KelExtensionTable;
  bool made = false;
  KelDataExtension* extension = ExtensionFor(object, table, row, &made);
  if (!extension) return E_NOINTERFACE;
  KelBaseUnknown* binding = nullptr;
  try {
    const BindingScope scope(extension, table, made);
    binding = row->create(extension, object);
  } catch (...) {
    binding = nullptr;
  }
  // The binding holds the extension now; without a binding this drops it.
  extension->Release();
  if (!binding) return E_NOINTERFACE;
  // A creation function that made the binding of another interface (a
  // framework's wrong row) must not have it handed out as this one.
  // Bindings of one row share their class: one that passed is known.
  const KelMetaClass* meta = binding->GetMetaObject();
  if (meta != row->bindingMeta) {
    if (!meta || !meta->IsAKindOf(iid)) {
      binding->Release();
      return E_NOINTERFACE;
    }
    row->bindingMeta = meta;
  }
  *ppv = binding;
  return S_OK;
}

}  // namespace

HRESULT KelQueryExtension(KelBaseUnknown* object, const IID& iid, void** ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!object) return E_NOINTERFACE;
  // Exceptions stop here and become an HRESULT, with *ppv cleared again so that a failure hands
  // out no pointer.
  try {
    return QueryExtension(object, iid, ppv);
  } catch (...) {
    *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
}

// --- data extensions ---

HRESULT KelDataExtension::QueryInterface(const IID& iid, void** ppv) {
  // While attached, the extension answers as the extended object does, so both show one identity
  // and one set of interfaces. Unattached, it answers for itself.
  if (_extended) return _extended->QueryInterface(iid, ppv);
  return KelBaseUnknown::QueryInterface(iid, ppv);
}

KelBaseUnknown* KelDataExtension::GetImpl(int) { return _extended ? _extended : this; }

// Attaches once; later calls and null are ignored. The reference taken keeps the object, and so
// its table, alive as long as the extension, and the destructor gives it back.
void KelDataExtension::AttachExtended(KelBaseUnknown* extended) {
  if (_extended || !extended) return;
  _extended = extended;
  _extended->AddRef();
}

KelDataExtension::~KelDataExtension() {
  if (!_extended) return;
  KelExtensionTable** slot = _extended->ExtensionSlot();
  if (KelExtensionTable* table = slot ? *slot : nullptr) {
    table->extensions.EraseIf([this](const KelExtensionEntry& e) { return e.extension == this; });
    table->bindings.EraseIf([this](const KelBindingEntry& e) { return e.implementation == this; });
    // The last extension takes the table along: an object keeps nothing for
    // extensions that are gone.
    if (table->empty()) {
      delete table;
      *slot = nullptr;
    }
  }
  // Release may destroy the object together with its slot, so it comes after the last use of both,
  // and the member is cleared before that can happen.
  KelBaseUnknown* extended = _extended;
  _extended = nullptr;
  extended->Release();
}

// --- bindings ---

namespace kel_binding {

KelBaseUnknown* Find(KelBaseUnknown* implementation, const KelMetaClass* interface) {
  if (!implementation || !interface) return nullptr;
  if (implementation == g_binding.implementation && g_binding.unbound) return nullptr;
  KelExtensionTable* table = TableOfImplementation(implementation, false);
  if (!table) return nullptr;
  for (const KelBindingEntry& entry : table->bindings)
    if (entry.implementation == implementation && entry.interface == interface) {
      entry.binding->AddRef();
      return entry.binding;
    }
  return nullptr;
}

void Link(KelBaseUnknown* implementation, const KelMetaClass* interface, KelBaseUnknown* binding) {
  if (!implementation || !interface || !binding) return;
  if (implementation == g_binding.implementation) g_binding.unbound = false;
  if (KelExtensionTable* table = TableOfImplementation(implementation, true))
    table->bindings.push_back({interface, implementation, binding});
}

void Unlink(KelBaseUnknown* implementation, const KelMetaClass* interface, KelBaseUnknown* binding) {
  if (!implementation || !binding) return;
  KelExtensionTable** slot = implementation->GetImpl()->ExtensionSlot();
  KelExtensionTable* table = slot ? *slot : nullptr;
  if (!table) return;
  table->bindings.EraseIf(
      [&](const KelBindingEntry& e) { return e.binding == binding && (!interface || e.interface == interface); });
  if (table->empty()) {
    delete table;
    *slot = nullptr;
  }
}

}  // namespace kel_binding
