// The component root of the object modeler.
//
// Every component and every interface derives from KelBaseUnknown. Reference
// counting is intrusive: an object starts with one reference (its creator's)
// and the last Release destroys it. Interfaces are abstract classes deriving
// from KelBaseUnknown, each with a meta-class (name, id, parent interface).
//
// QueryInterface by id first answers the interfaces the object's own class
// implements, then looks the object's late type up in the dictionary
// (KelDictionary.h), creating the data extension and its binding on first need.
// Pointers returned by QueryInterface carry one reference for the caller.
//
// Threading: the host's application thread only; nothing here is locked.
#ifndef KEL_PLATFORM_KELBASEUNKNOWN_H
#define KEL_PLATFORM_KELBASEUNKNOWN_H

#include "platform/KelTypes.h"

class KelMetaClass;
class KelLateType;
class KelExtensionTable;

// Memory for components that come and go often (data extensions, bindings):
// the platform keeps freed blocks of their sizes for reuse. A block is freed
// with the size it was asked with; KelComponentAllocate throws
// std::bad_alloc as operator new does.
KEL_EXPORT void* KelComponentAllocate(size_t size);
KEL_EXPORT void KelComponentFree(void* block, size_t size) noexcept;

// In the body of a class whose instances come and go often: its new and
// delete use that memory (the size is the dynamic type's, through the
// virtual destructor). Leaves the class body public.
#define KEL_COMPONENT_MEMORY                                                    \
 public:                                                                        \
  static void* operator new(size_t size) { return KelComponentAllocate(size); } \
  static void operator delete(void* block, size_t size) noexcept { KelComponentFree(block, size); }

class KEL_EXPORT KelBaseUnknown {
 public:
  KelBaseUnknown();
  // A copy is a new object with its own single reference.
  KelBaseUnknown(const KelBaseUnknown&);
  KelBaseUnknown& operator=(const KelBaseUnknown&) { return *this; }

  // Sets *ppv to the interface with one reference for the caller and returns
  // S_OK, or sets it to null and returns E_NOINTERFACE. A null ppv gives
  // E_INVALIDARG.
  virtual HRESULT QueryInterface(const IID& iid, void** ppv);
  // The same, by 8-bit interface (or class) name: the pointer with one
  // reference for the caller, or null when unsupported or unknown (an
  // interface is known once its record was made, as any interface a
  // dictionary row serves is).
  KelBaseUnknown* QueryInterface(const char* interfaceName);

  // Adds a reference; returns the new count.
  virtual ULONG AddRef();
  // Drops a reference and destroys the object when it was the last; returns
  // the count left (0: the object is gone).
  virtual ULONG Release();

  // For a data extension (and a binding), the object it extends; otherwise the
  // object itself. No reference is added.
  virtual KelBaseUnknown* GetImpl(int reserved = 0);

  // The object's meta-class: its class's record, or for an interface
  // pointer of a binding, the interface's. Owned by the platform.
  virtual const KelMetaClass* GetMetaObject() const;
  // 1 when this object's class, or one of its bases or interfaces, is named
  // `name`; 0 otherwise (also for null). The default follows the meta-class
  // chain; a class implementing several interfaces itself adds theirs.
  virtual int IsAKindOf(const char* name) const;
  // The class name of the object's meta-class; never null.
  virtual const char* IsA() const;

  // The root's record, name ("KelBaseUnknown") and id: every component
  // answers that id with its identity.
  static const KelMetaClass* MetaObject();
  static const char* ClassName();
  static const IID& ClassId();

  // --- platform hooks (used by the dictionary, not by ordinary callers) ---
  // The late type the dictionary looks up for this object; the default is the
  // late type named after the class's meta-class, whose parents follow the
  // base classes.
  virtual const KelLateType* GetLateType() const;
  // Where the platform keeps this object's extensions and bindings. The
  // default keeps them in a side table; objects extended often (features)
  // override it with a member.
  virtual KelExtensionTable** ExtensionSlot();

  // Number of KelBaseUnknown objects alive in the process: tests assert that it
  // returns to its starting value.
  static long LiveComponents();

 protected:
  // Objects die through Release (or their owner's delete), never by a
  // caller's delete.
  virtual ~KelBaseUnknown();
  // The current count (for tests and diagnostics).
  ULONG RefCount() const { return _refCount; }

 private:
  ULONG _refCount;
};

// Interface declaration helpers. In the class body of interface I:
//   KEL_DECLARE_INTERFACE(I)
// and once, at namespace scope in a header (everything is inline, so every
// library that includes it agrees on the same interned meta-class):
//   KEL_DEFINE_INTERFACE(I, Parent, {0x..., 0x..., 0x..., {..}})
#define KEL_DECLARE_INTERFACE(I)                                                 \
 public:                                                                         \
  static const IID& ClassId();                                                   \
  static const char* ClassName() { return #I; }                                  \
  static const KelMetaClass* MetaObject();                                       \
  const KelMetaClass* GetMetaObject() const override { return I::MetaObject(); } \
                                                                                 \
 private:

#define KEL_DEFINE_INTERFACE(I, Parent, ...)                                                                   \
  inline const IID& I::ClassId() {                                                                             \
    static const IID id = __VA_ARGS__;                                                                         \
    return id;                                                                                                 \
  }                                                                                                            \
  inline const KelMetaClass* I::MetaObject() {                                                                 \
    static const KelMetaClass* meta = fct_RetrieveInterfaceMetaObject(#I, I::ClassId(), Parent::MetaObject()); \
    return meta;                                                                                               \
  }

#endif
