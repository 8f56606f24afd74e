// Class identity of the library's data extensions.
//
// Each extension class caches its meta-class record in its static
// `meta_object`. The record (name, late type, framework, instance size and
// the way to construct an instance) is made in one place, the registration
// unit, through KelExtensionClassRecord (platform/KelExtensionClass.h); it is
// the only code that knows which class extends which late type.
//
// Internal to the library; not installed.
#ifndef KEL_CATALOG_KELRMAEXTENSIONCLASS_H
#define KEL_CATALOG_KELRMAEXTENSIONCLASS_H

#include "platform/KelMetaClass.h"

// In the class body of extension class C.
#define KEL_RMA_DECLARE_CLASS(C)                                                                         \
 public:                                                                                                 \
  static const KelMetaClass* meta_object;                                                                \
  static const KelMetaClass* MetaObject();                                                               \
  static const char* ClassName() { return #C; }                                                          \
  const KelMetaClass* GetMetaObject() const override { return C::MetaObject(); }                         \
  const char* IsA() const override { return C::ClassName(); }                                            \
  int IsAKindOf(const char* name) const override { return name ? C::MetaObject()->IsAKindOf(name) : 0; } \
                                                                                                         \
 private:

#endif
