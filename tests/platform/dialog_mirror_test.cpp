// The mirrored dialog backend: the tree a remote view reads, what hides and
// ends an element, and what Activate refuses.
#include <gtest/gtest.h>

#include <stdexcept>

#include "KelPlatformTest.h"
#include "platform/KelDlgMirror.h"

namespace {

class DialogMirror : public KelPlatformTest {
 protected:
  // ActivateRunsTheHandlerOrSaysWhyNot requests the destruction of its page "gone" and never runs
  // the queue. It is emptied here, before the base fixture tears down, so that nothing pending
  // carries over into the next test.
  void TearDown() override {
    KelCommand::RunPendingDestructions();
    KelPlatformTest::TearDown();
  }
};

// Lists the direct children in tree order and does not descend further. The owner is dereferenced
// unchecked, so the elements must still be alive.
std::vector<std::string> Names(const KelDlgView::Node& node) {
  std::vector<std::string> names;
  for (const KelDlgView::Node& child : node.children) names.push_back(child.state->GetOwner()->GetName());
  return names;
}

TEST_F(DialogMirror, PagesHideAtOnceOnDelayedDestructionAndLeaveWhenEnded) {
  KelBaseUnknown_var window(KelAdopt, new KelDlgElement(nullptr, "window", "window"));
  auto* root = static_cast<KelDlgElement*>(window.get());
  std::shared_ptr<KelDlgView> view = root->GetView();
  KelDlgButton* back = KelDlgButton::Add(root, "back", "Back", nullptr);
  KelDlgElement* page = new KelDlgElement(root, "page", "first");  // the builder's reference
  KelDlgElement::Add(page, "checkbox", "flag")->SetValue("true");
  EXPECT_EQ(Names(view->Tree()), (std::vector<std::string>{"back", "first"}));
  EXPECT_EQ(view->Tree().children[1].children[0].state->value, "true");

  const unsigned long revision = view->GetRevision();
  back->SetSensitivity(KelDlgInsensitive);
  EXPECT_GT(view->GetRevision(), revision);
  EXPECT_FALSE(view->Tree().children[0].sensitive);

  page->RequestDelayedDestruction();
  EXPECT_EQ(Names(view->Tree()), (std::vector<std::string>{"back"}));
  // Tree leaves the page out as soon as its destruction is requested, while Size counts living
  // elements: window, back, first and flag make 4. After the queue has run, window and back are
  // left, so 2.
  EXPECT_EQ(view->Size(), 4u) << "the page and its control live until the pending destructions run";
  KelCommand::RunPendingDestructions();
  EXPECT_EQ(view->Size(), 2u);
}

TEST_F(DialogMirror, ActivateRunsTheHandlerOrSaysWhyNot) {
  KelBaseUnknown_var window(KelAdopt, new KelDlgElement(nullptr, "window", "window"));
  auto* root = static_cast<KelDlgElement*>(window.get());
  std::shared_ptr<KelDlgView> view = root->GetView();
  std::string seen;
  KelDlgElement* field = KelDlgElement::Add(root, "text", "field");
  field->OnActivate([&seen](const std::string& value) { seen = value; });
  KelDlgElement* refusing = KelDlgElement::Add(root, "text", "refusing");
  refusing->OnActivate([](const std::string&) { throw std::runtime_error("not that"); });
  KelDlgElement* label = KelDlgElement::Add(root, "label", "label");
  KelDlgElement* page = new KelDlgElement(root, "page", "gone");
  KelDlgElement* inside = KelDlgElement::Add(page, "text", "inside");
  // With a handler set, "takes no action" cannot be the reason for the refusal. The page is hidden
  // but not yet destroyed, so the id is still known and the answer is "is not shown".
  inside->OnActivate([](const std::string&) {});
  page->RequestDelayedDestruction();

  std::string error;
  EXPECT_EQ(view->Activate(field->GetId(), "typed", &error), S_OK);
  EXPECT_EQ(seen, "typed");
  struct Case {
    int id;
    const char* error;
  } cases[] = {
      {9999, "no element 9999"},
      {label->GetId(), "takes no action"},
      {inside->GetId(), "is not shown"},
      {refusing->GetId(), "not that"},
  };
  for (const Case& c : cases) {
    // The refusing case also shows that an exception thrown by a handler stays inside Activate and
    // that its text reaches the caller through error.
    EXPECT_EQ(view->Activate(c.id, "x", &error), E_FAIL) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  field->SetSensitivity(KelDlgInsensitive);
  EXPECT_EQ(view->Activate(field->GetId(), "again", &error), E_FAIL);
  // An unchanged value proves that the handler did not run, which the return code alone would not
  // show.
  EXPECT_EQ(seen, "typed");
  field->SetSensitivity(KelDlgSensitive);
  EXPECT_EQ(view->Activate(field->GetId(), "again", &error), S_OK);
}

TEST_F(DialogMirror, AHandlerMayClearTheControlsOfItsOwnPage) {
  KelBaseUnknown_var window(KelAdopt, new KelDlgElement(nullptr, "window", "window"));
  auto* root = static_cast<KelDlgElement*>(window.get());
  KelDlgElement* page = KelDlgElement::Add(root, "page", "page");
  KelDlgButton* refill = KelDlgButton::Add(page, "refill", "Refill", [page](const std::string&) {
    // This removes refill, the button whose handler is running. The next statement still reads the
    // captured page, so the closure has to survive the removal of its own button until the call
    // returns.
    page->ClearChildren();
    KelDlgElement::Add(page, "label", "new");
  });
  EXPECT_EQ(root->GetView()->Activate(refill->GetId(), ""), S_OK);
  EXPECT_EQ(Names(root->GetView()->Tree().children[0]), (std::vector<std::string>{"new"}));
}

TEST_F(DialogMirror, AViewOutlivesItsWindow) {
  std::shared_ptr<KelDlgView> view;
  {
    KelBaseUnknown_var window(KelAdopt, new KelDlgElement(nullptr, "window", "window"));
    view = static_cast<KelDlgElement*>(window.get())->GetView();
    KelDlgElement::Add(static_cast<KelDlgElement*>(window.get()), "label", "label");
  }
  // The window went with its last reference at the end of the block and took the label along. The
  // shared view stays usable: it is empty, its root state is null, and Activate fails instead of
  // reaching a dead element.
  EXPECT_EQ(view->Size(), 0u);
  EXPECT_EQ(view->Tree().state, nullptr);
  EXPECT_EQ(view->Activate(1, ""), E_FAIL);
}

}  // namespace
