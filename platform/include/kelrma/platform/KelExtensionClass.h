// The class record of a data-extension class, written once.
//
// A framework's extension class C (derived from KelDataExtension) needs a
// meta-class record that names it, the late type it extends, its framework,
// its size and how to construct it; the dictionary row that serves an
// interface through C points at that record. KEL_DECLARE_EXTENSION_CLASS puts
// the record and the GetMetaObject override in the class body:
//
//   class MyMaterial : public KelDataExtension {
//     KEL_DECLARE_EXTENSION_CLASS(MyMaterial, "RenderingMaterial", "MyFramework")
//    public:
//     ...
//   };
//   static KelFillDictionary row(MyMaterial::MetaObject(), KelIRenderingMaterial::MetaObject(),
//                                &CreateTIEKelIRenderingMaterialMyMaterial, nullptr, 1);
//
// C must be default-constructible by KelNewExtension<C> (a public default
// constructor, or KelNewExtension<C> a friend). The record is made on the
// first MetaObject() call and lives for the process (see KelMetaClass.h).
//
// Threading: application thread only, like every record.
#ifndef KEL_PLATFORM_KELEXTENSIONCLASS_H
#define KEL_PLATFORM_KELEXTENSIONCLASS_H

#include "platform/KelBaseUnknown.h"
#include "platform/KelMetaClass.h"

// A new instance of C with one reference: the construction function of C's
// record.
template <class C>
KelBaseUnknown* KelNewExtension() {
  return new C();
}

// The record of data-extension class C under `className`, extending
// `lateType`, in framework `framework` (the first call makes it; later calls
// return the same record). For records whose name is not the class's own,
// such as one class template instantiated for several kinds.
template <class C>
const KelMetaClass* KelExtensionClassRecord(const char* className, const char* lateType, const char* framework) {
  return fct_RetrieveMetaObject(className, DataExtension, KelBaseUnknown::MetaObject(), lateType, framework, sizeof(C),
                                &KelNewExtension<C>);
}

// In the class body of C: the static MetaObject() (the record named
// `className`) and the GetMetaObject override. Leaves the class body private.
#define KEL_DECLARE_EXTENSION_CLASS_NAMED(C, className, lateType, framework)                                 \
 public:                                                                                                     \
  static const KelMetaClass* MetaObject() {                                                                  \
    static const KelMetaClass* const kelRecord = KelExtensionClassRecord<C>(className, lateType, framework); \
    return kelRecord;                                                                                        \
  }                                                                                                          \
  const KelMetaClass* GetMetaObject() const override { return C::MetaObject(); }                             \
                                                                                                             \
 private:

// The usual case: the record is named after the class.
#define KEL_DECLARE_EXTENSION_CLASS(C, lateType, framework) \
  KEL_DECLARE_EXTENSION_CLASS_NAMED(C, #C, lateType, framework)

#endif
