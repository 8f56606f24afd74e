// The dictionary, data extensions and interface bindings.
//
// A dictionary row says: objects of late type L answer interface I through
// an extension of implementation class C, whose binding is made by function F.
// A row is entered by constructing a KelFillDictionary (normally a static of
// the library that implements C). Rows are never withdrawn: framework
// libraries are never unloaded.
//
// Asking an object for an interface that its own class lacks looks its late
// type up, climbing the late-type parents (a feature's late type is its
// start-up's name; a component class's late type is its class name). The
// first row for exactly that interface wins. The extension for (object, C) is
// created on first need and kept while referenced; its GetImpl is the object.
// The binding for (extension, I) is kept while referenced and handed back to
// every later query. A binding holds its extension, the extension holds the
// object, so the object lives while any of them is held.
//
// Ownership: rows, late types and records belong to the platform and live
// for the process. Extensions and bindings belong to the references that
// hold them; the platform's tables point to them weakly.
//
// Threading: application thread only.
#ifndef KEL_PLATFORM_KELDICTIONARY_H
#define KEL_PLATFORM_KELDICTIONARY_H

#include <string>
#include <vector>

#include "platform/KelBaseUnknown.h"
#include "platform/KelMetaClass.h"
#include "platform/KelTypes.h"
#include "platform/KelVar.h"

// Binding creation function: given the extension object and the extended
// object, returns the binding for the function's interface, with one
// reference for the caller (the one already linked, or a new one). A null
// result, an exception, or a binding that is not a kind of the row's
// interface serves nothing (the query answers E_NOINTERFACE).
typedef KelBaseUnknown* (*KelTieCreateFn)(KelBaseUnknown* implementation, KelBaseUnknown* extended);

// Constructing one enters one row. `reserved` must be null and `flag` 1.
class KEL_EXPORT KelFillDictionary {
 public:
  KelFillDictionary(const KelMetaClass* implementation, const KelMetaClass* interface, KelTieCreateFn create,
                    void* reserved, int flag);
  KelFillDictionary(const KelFillDictionary&) = delete;
  KelFillDictionary& operator=(const KelFillDictionary&) = delete;
};

// A late type: a name and an optional parent. Interned by the platform and
// never deleted.
class KEL_EXPORT KelLateType {
 public:
  const char* GetName() const { return _name.c_str(); }
  // The parent late type, whose rows serve this one's objects too; null at
  // the top.
  const KelLateType* GetParent() const { return _parent; }

  // The late type of that name, created (without parent) on first use; null
  // for a null name.
  static KelLateType* Intern(const char* name);
  // Sets the parent (the feature modeler does this for start-ups). A parent
  // that would make a cycle is refused (returns false).
  bool SetParent(const KelLateType* parent);

 private:
  friend class KelDictionaryImpl;
  explicit KelLateType(const char* name) : _name(name) {}
  std::string _name;
  const KelLateType* _parent = nullptr;
  void* _rows = nullptr;  // the dictionary's rows of this late type
};

// The dictionary part of QueryInterface: answers `iid` for `object` (the
// identity of a component, such as a feature) through the rows of its late
// type, creating extension and binding on first need. Components that
// override QueryInterface call it after their own interfaces. Sets *ppv and
// returns S_OK, or sets it to null and returns E_NOINTERFACE.
KEL_EXPORT HRESULT KelQueryExtension(KelBaseUnknown* object, const IID& iid, void** ppv);

// A row as the platform keeps it, for introspection (the `kelrma dictionary`
// command).
struct KelDictionaryRow {
  const KelMetaClass* implementation;
  const KelMetaClass* interface;
  KelTieCreateFn create;
  std::string createName;  // symbol name of the creation function, or ""
};
// Every row entered so far, in entry order (refused rows are not entered).
KEL_EXPORT std::vector<KelDictionaryRow> KelListDictionaryRows();

// Name of the framework that provides `interfaceName` for the component class
// `className` (a row on that class's own late type, as
// ListOfSupportedInterface lists them), or null. The name is the framework
// given in the implementation's record, else the name of the library holding
// the creation function (KelFrameworkNameOfLibrary); it lives for the
// process. `reserved` is 0.
KEL_EXPORT const char* KelQueryFramework(const char* className, const char* interfaceName, int reserved);

// Frees an extension table that an object keeps in a member slot (see
// KelBaseUnknown::ExtensionSlot); the object calls it from its destructor and
// the slot is null afterwards. Objects using the default slot need not call it.
KEL_EXPORT void KelDestroyExtensionTable(KelExtensionTable*& table);

// Base of every data-extension class: holds a reference on the extended
// object, answers GetImpl with it, and forwards QueryInterface to it (identity
// is the extended object's). An extension still held after its object was
// deleted by its owner (not released) is detached: GetImpl answers the
// extension itself and queries answer only its own class.
class KEL_EXPORT KelDataExtension : public KelBaseUnknown {
  KEL_COMPONENT_MEMORY
 public:
  using KelBaseUnknown::QueryInterface;
  HRESULT QueryInterface(const IID& iid, void** ppv) override;
  KelBaseUnknown* GetImpl(int reserved = 0) override;

  // Platform use: set once when the dictionary creates the extension.
  void AttachExtended(KelBaseUnknown* extended);

 protected:
  KelDataExtension() = default;
  ~KelDataExtension() override;

 private:
  friend class KelDictionaryImpl;
  KelBaseUnknown* _extended = nullptr;
};

// Binding support used by the creation functions.
namespace kel_binding {
// The binding linked to `implementation` for `interface`, with one more
// reference, or null.
KEL_EXPORT KelBaseUnknown* Find(KelBaseUnknown* implementation, const KelMetaClass* interface);
// Links `binding` (which holds `implementation`) for `interface`; unlinked by
// the binding's destruction.
KEL_EXPORT void Link(KelBaseUnknown* implementation, const KelMetaClass* interface, KelBaseUnknown* binding);
KEL_EXPORT void Unlink(KelBaseUnknown* implementation, const KelMetaClass* interface, KelBaseUnknown* binding);
}  // namespace kel_binding

// Common part of every binding of interface I: own reference count, holds the
// implementation, answers I and its parent interfaces itself and forwards
// every other query to the extended object. GetImpl is the extended object.
template <class I>
class KelTieBase : public I {
  KEL_COMPONENT_MEMORY
 public:
  using KelBaseUnknown::QueryInterface;
  explicit KelTieBase(KelBaseUnknown* implementation) : _implementation(implementation) { _implementation->AddRef(); }
  HRESULT QueryInterface(const IID& iid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    // KelBaseUnknown itself is the extended object's identity.
    if (iid != KelBaseUnknown::ClassId() && I::MetaObject()->IsAKindOf(iid)) {
      this->AddRef();
      *ppv = static_cast<I*>(this);
      return S_OK;
    }
    return _implementation->GetImpl()->QueryInterface(iid, ppv);
  }
  KelBaseUnknown* GetImpl(int = 0) override { return _implementation->GetImpl(); }
  KelBaseUnknown* GetImplementation() const { return _implementation; }

 protected:
  ~KelTieBase() override {
    kel_binding::Unlink(_implementation, I::MetaObject(), this);
    _implementation->Release();
  }
  KelBaseUnknown* _implementation;
};

// The binding of TIE (a KelTieBase<I> subclass templated on the
// implementation) for `implementation`: the linked one, or a new one linked
// now. One reference for the caller; null for a null implementation or when
// making or linking the binding throws (a binding not linked is released).
template <class TIE, class I>
KelBaseUnknown* KelCreateBinding(KelBaseUnknown* implementation) noexcept {
  if (!implementation) return nullptr;
  try {
    if (KelBaseUnknown* linked = kel_binding::Find(implementation, I::MetaObject())) return linked;
    KelVar<I> binding(KelAdopt, new TIE(implementation));
    kel_binding::Link(implementation, I::MetaObject(), binding);
    return binding.Detach();
  } catch (...) {
    return nullptr;
  }
}

// What a binding's operation hands back: the implementation's result, or
// `failed` (E_FAIL, or the null the interface allows) when it throws, so that
// no exception crosses an interface or a C entry point.
template <class R, class Operation>
R KelNoThrow(R failed, Operation&& operation) noexcept {
  try {
    return operation();
  } catch (...) {
    return failed;
  }
}
// The same for an operation that returns nothing: an exception is dropped.
template <class Operation>
void KelNoThrow(Operation&& operation) noexcept {
  try {
    operation();
  } catch (...) {
  }
}

#endif
