// Shared fixture of the platform tests: every test must leave the number of
// live components where it found it, and may use a scratch installation root
// (KelScratchDir), and hosts whose late type is given (TestHost).
#ifndef KEL_TESTS_PLATFORM_KELPLATFORMTEST_H
#define KEL_TESTS_PLATFORM_KELPLATFORMTEST_H

#include "platform/KelDictionary.h"
#include "support/KelTestSupport.h"

class KelPlatformTest : public KelLiveComponentTest {};

// A component whose late type is `lateType`, so that the dictionary rows of
// that late type (and of its parents) serve it.
class TestHost : public KelBaseUnknown {
 public:
  explicit TestHost(const char* lateType) : _type(KelLateType::Intern(lateType)) {}
  const KelLateType* GetLateType() const override { return _type; }
  ULONG References() const { return RefCount(); }

 private:
  const KelLateType* _type;
};

#endif
