// KelIAlias: the display label of an object (base library interface), and
// its binding template TIEKelIAlias<Impl>, which forwards both operations to
// the implementation's members of the same name.
//
// Labels pass by value. Application thread only.
#ifndef KEL_PLATFORM_KELIALIAS_H
#define KEL_PLATFORM_KELIALIAS_H

#include "platform/KelDictionary.h"
#include "platform/KelString.h"
#include "platform/KelVar.h"

class KEL_EXPORT KelIAlias : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIAlias)
 public:
  // Sets the label shown for the object.
  virtual void SetAlias(const KelUnicodeString& alias) = 0;
  // The label shown for the object (empty when none was set).
  virtual KelUnicodeString GetAlias() = 0;
};
typedef KelVar<KelIAlias> KelIAlias_var;
KEL_DEFINE_INTERFACE(KelIAlias, KelBaseUnknown,
                     {0x6b3f1a01, 0x1d2e, 0x4c11, {0x9a, 0x01, 0x5e, 0x11, 0x00, 0x00, 0x00, 0x20}})

template <class Impl>
class TIEKelIAlias : public KelTieBase<KelIAlias> {
 public:
  using KelTieBase<KelIAlias>::KelTieBase;
  // An exception of the implementation stops here: no label is set, or the
  // label read is empty.
  void SetAlias(const KelUnicodeString& alias) override {
    KelNoThrow([&] { impl()->SetAlias(alias); });
  }
  KelUnicodeString GetAlias() override {
    return KelNoThrow(KelUnicodeString(), [&] { return impl()->GetAlias(); });
  }

 private:
  Impl* impl() const { return static_cast<Impl*>(this->_implementation); }
};

#endif
