// Meta-classes: the identity records of classes and interfaces.
//
// A record is created on the first fct_RetrieveMetaObject (or
// fct_RetrieveInterfaceMetaObject) for its name and lives for the life of the
// process; later calls with the same name return the same record. Records are
// owned by the platform and must never be deleted; the texts they return live
// as long as they do.
//
// Threading: records are made and read on the application thread only.
#ifndef KEL_PLATFORM_KELMETACLASS_H
#define KEL_PLATFORM_KELMETACLASS_H

#include <cstddef>

#include "platform/KelBaseUnknown.h"
#include "platform/KelTypes.h"

// Type of a class record (TypeOfClass).
enum ENUMTypeOfClass {
  Implementation = 1,  // a component class
  DataExtension = 2,   // a data extension of the late type it names
  Interface = 3,       // an interface
};

// One interface that extensions add to a class; records form a chain. Owned
// by the platform, like the meta-classes.
class KEL_EXPORT KelSupportedInterface {
 public:
  // The interface's name, never null.
  const char* GetInterfaceName() const;
  // The next record, or null at the end of the chain.
  const KelSupportedInterface* GetNext() const;

 private:
  friend class KelDictionaryImpl;
  KelSupportedInterface(const char* name) : _name(name), _next(nullptr) {}
  const char* _name;
  const KelSupportedInterface* _next;
};

// Creates an instance of a data-extension class (with one reference).
typedef KelBaseUnknown* (*KelCreateInstanceFn)();

class KEL_EXPORT KelMetaClass {
 public:
  // The name the record was made under; never null.
  const char* ClassName() const { return _name; }
  // For an interface, its id; for a class, an id derived from its name.
  const IID& ClassId() const { return _id; }
  // ENUMTypeOfClass, as given when the record was made.
  int TypeOfClass() const { return _typeOfClass; }
  // Base class record, or for an interface its parent interface; null at the root.
  const KelMetaClass* GetBaseMetaObject() const { return _base; }
  // The late type, framework name and instance size given when the record
  // was made (texts may be null or empty when none was given).
  const char* GetLateType() const { return _lateType; }
  const char* GetFramework() const { return _framework; }
  size_t GetInstanceSize() const { return _instanceSize; }

  // 1 when this record or one of its bases is named `name`, else 0.
  int IsAKindOf(const char* name) const;
  // 1 when this record or one of its bases has the id `id`, else 0.
  int IsAKindOf(const IID& id) const;

  // First record of the chain of interfaces that data extensions add to this
  // class (dictionary rows whose late type is this class's name), in the
  // order the rows were entered; null when none.
  const KelSupportedInterface* ListOfSupportedInterface() const;

  // A new instance of a data-extension class (one reference), or null when
  // the class was registered without a creation function.
  KelBaseUnknown* CreateInstance() const { return _create ? _create() : nullptr; }

  KelMetaClass(const KelMetaClass&) = delete;
  KelMetaClass& operator=(const KelMetaClass&) = delete;

 private:
  friend class KelDictionaryImpl;
  KelMetaClass() = default;
  const char* _name = nullptr;
  IID _id{};
  int _typeOfClass = 0;
  const KelMetaClass* _base = nullptr;
  const char* _lateType = nullptr;
  const char* _framework = nullptr;
  size_t _instanceSize = 0;
  KelCreateInstanceFn _create = nullptr;
  // The late type named after this class (platform cache, set on first use).
  mutable const KelLateType* _classLateType = nullptr;
};

// The record of class `className`, created on the first call with the values
// given; later calls return the same record (a creation function given later
// fills one that was missing). `typeOfClass` is ENUMTypeOfClass. Null for a null or
// empty name.
KEL_EXPORT const KelMetaClass* fct_RetrieveMetaObject(const char* className, int typeOfClass, const KelMetaClass* base,
                                                      const char* lateType, const char* framework, size_t instanceSize,
                                                      KelCreateInstanceFn create = nullptr);

// The record of interface `name` with id `iid` and parent interface `parent`
// (KelBaseUnknown's record for a root interface), created on the first call;
// later calls return the same record. Null for a null or empty name.
KEL_EXPORT const KelMetaClass* fct_RetrieveInterfaceMetaObject(const char* name, const IID& iid,
                                                               const KelMetaClass* parent);

// Lookup of interface records already created; null when unknown.
KEL_EXPORT const KelMetaClass* KelFindInterfaceMeta(const char* name);
KEL_EXPORT const KelMetaClass* KelFindInterfaceMeta(const IID& iid);
// Lookup of class records; null when unknown.
KEL_EXPORT const KelMetaClass* KelFindClassMeta(const char* className);

#endif
