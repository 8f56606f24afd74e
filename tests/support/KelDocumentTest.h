// A live-component fixture with a fresh document per test: its container,
// an observer of the model events, and features made from start-ups.
//
// Header-only; include it as "support/KelDocumentTest.h". `Observer` is a
// KelModelObserver of the suite's own, named `events`, observing from SetUp
// to TearDown. A derived fixture releases its own handles before it calls
// KelDocumentTest::TearDown(), which closes the document, runs the exit
// call-backs (the shader manager, when a test made it) and then checks the
// live count. Tests run on one thread.
#ifndef KEL_TESTS_SUPPORT_KELDOCUMENTTEST_H
#define KEL_TESTS_SUPPORT_KELDOCUMENTTEST_H

#include <memory>

#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"
#include "platform/KelVisu.h"
#include "support/KelTestSupport.h"

template <class Observer>
class KelDocumentTest : public KelLiveComponentTest {
 protected:
  void SetUp() override {
    KelLiveComponentTest::SetUp();
    _document.reset(new KelDocument());
    _container.Attach(_document->GetContainer());
    KelAddModelObserver(&events);
  }

  void TearDown() override {
    KelRemoveModelObserver(&events);
    _container = nullptr;
    _document.reset();
    KelRunExitCallbacks();
    KelLiveComponentTest::TearDown();
  }

  // A new feature of `startUp` in `catalog`, in the document's container
  // (null when it cannot be made).
  KelISpecObject_var NewFeature(const char* startUp, const char* catalog) {
    KelOsmSUHandler handler(KelUnicodeString(startUp), KelUnicodeString(""), KelUnicodeString(catalog));
    KelISpecObject_var feature;
    handler.Instanciate(feature, _container, KelUnicodeString(startUp));
    return feature;
  }

  Observer events;
  std::unique_ptr<KelDocument> _document;
  KelIContainer_var _container;
};

#endif
