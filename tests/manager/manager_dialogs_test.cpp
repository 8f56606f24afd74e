// Back and forward navigation between the shader pages of the material
// editor.
#include "KelFixturePages.h"
#include "KelManagerTestSupport.h"

using namespace kel_test;

namespace {

// Names the protected CleanUp() so that a test can call it; never
// instantiated (the library does not export the manager's typeinfo, so it
// cannot be subclassed outside).
struct ExposedManager : KelRmaShaderManager {
  using KelRmaShaderManager::CleanUp;
};
void CallCleanUp(KelRmaShaderManager* manager) {
  // Naming the member through ExposedManager passes the access check, yet the pointer has the base
  // class's type, because the using-declaration adds no member of its own. It can therefore be
  // applied to a plain manager without a cast.
  void (KelRmaShaderManager::*cleanUp)() = &ExposedManager::CleanUp;
  (manager->*cleanUp)();
}

// Plays the editor's part: a parent dialog, two buttons and four page builders that record what
// they build. The handles in _held and _builders own these objects; the plain pointers beside them
// only borrow.
class DialogTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    _manager = KelRmaShaderManager::GetManager();  // ended by the exit clean-up
    _parent = Keep(new KelDialog(nullptr, "editor"));
    _back = Keep(new KelDlgPushButton(_parent, "back"));
    _forward = Keep(new KelDlgPushButton(_parent, "forward"));
    for (const char* name : {"A", "B", "C", "D"}) {
      _pages.push_back(new KelFixturePageBuilder(name));
      _builders.emplace_back(KelAdopt, _pages.back());
    }
  }
  // The order matters. Dropping the handles leaves the manager's history as the last holder of the
  // builders it lists, so these go when the exit clean-up empties it; the dialogs follow, since
  // the pages have _parent as their parent. Only then can the base class run its check for
  // surviving components.
  void TearDown() override {
    _builders.clear();
    _pages.clear();
    KelRunExitCallbacks();  // the manager releases its history, then the builders end their pages
    _held.clear();
    ManagerTest::TearDown();
  }

  template <class T>
  T* Keep(T* dialog) {
    // The handle takes over the reference from `new`; the returned pointer is good until TearDown
    // clears _held.
    _held.emplace_back(KelAdopt, dialog);
    return dialog;
  }

  HRESULT Show(int builder) { return _manager->BuildCurrentDialog(_builders[static_cast<size_t>(builder)]); }
  void ExpectButtons(unsigned long back, unsigned long forward) {
    EXPECT_EQ(_back->GetSensitivity(), back);
    EXPECT_EQ(_forward->GetSensitivity(), forward);
  }
  KelFixturePageBuilder& Builder(int i) { return *_pages[static_cast<size_t>(i)]; }

  // The values index _pages and _builders, so they must follow the order of the names in SetUp.
  enum { A, B, C, D };
  // The sensitivities the buttons are given.
  static constexpr unsigned long kOn = 8, kOff = 16;

  KelRmaShaderManager* _manager = nullptr;
  std::vector<KelBaseUnknown_var> _held;
  KelDialog* _parent = nullptr;
  KelDlgPushButton* _back = nullptr;
  KelDlgPushButton* _forward = nullptr;
  std::vector<KelFixturePageBuilder*> _pages;
  std::vector<KelIMaterialEditorDialog_var> _builders;
};

}  // namespace

TEST_F(DialogTest, EachNewPageReplacesTheShownOneAndSetsTheButtons) {
  ASSERT_EQ(_manager->SetDialogParent(_parent, _back, _forward), S_OK);
  EXPECT_EQ(_back->GetSensitivityCallCount(), 0);  // SetDialogParent leaves the buttons

  ASSERT_EQ(Show(A), S_OK);
  ExpectButtons(kOff, kOff);
  ASSERT_EQ(Builder(A).Builds(), 1);
  EXPECT_EQ(Builder(A).LastPage()->GetParentDialog(), _parent);

  ASSERT_EQ(Show(B), S_OK);
  ExpectButtons(kOn, kOff);
  EXPECT_TRUE(Builder(A).LastPage()->WasAskedToGo());
  EXPECT_FALSE(Builder(B).LastPage()->WasAskedToGo());
}

// The history leads back to builders, not to finished pages: going back to A builds a second page
// instead of showing the first again. Page(n) counts from 1, so Page(2) is the one made by
// navigation.
TEST_F(DialogTest, BackAndForwardRebuildPagesFromTheHistory) {
  _manager->SetDialogParent(_parent, _back, _forward);
  Show(A);
  Show(B);

  ASSERT_EQ(_manager->BuildBackDialog(), S_OK);
  ExpectButtons(kOff, kOn);
  EXPECT_EQ(Builder(A).Builds(), 2);
  EXPECT_TRUE(Builder(B).Page(1)->WasAskedToGo());

  ASSERT_EQ(_manager->BuildForwardDialog(), S_OK);
  ExpectButtons(kOn, kOff);
  EXPECT_EQ(Builder(B).Builds(), 2);
  EXPECT_TRUE(Builder(A).Page(2)->WasAskedToGo());
  EXPECT_FALSE(Builder(B).Page(2)->WasAskedToGo());
}

TEST_F(DialogTest, NoBackFromTheFirstPageAndNoForwardFromTheLast) {
  _manager->SetDialogParent(_parent, _back, _forward);
  Show(A);
  const int calls = _back->GetSensitivityCallCount() + _forward->GetSensitivityCallCount();
  EXPECT_EQ(_manager->BuildBackDialog(), E_FAIL);
  EXPECT_EQ(_manager->BuildForwardDialog(), E_FAIL);
  Show(B);
  EXPECT_EQ(_manager->BuildForwardDialog(), E_FAIL);
  _manager->BuildBackDialog();
  EXPECT_EQ(_manager->BuildBackDialog(), E_FAIL);

  ExpectButtons(kOff, kOn);  // still those of the first of two pages
  // Show(B) and the one successful step back each set both buttons, which makes 4; the four
  // refused calls add nothing.
  EXPECT_EQ(_back->GetSensitivityCallCount() + _forward->GetSensitivityCallCount(), calls + 4);
  EXPECT_FALSE(Builder(A).LastPage()->WasAskedToGo());
  EXPECT_EQ(Builder(A).Builds(), 2);
}

TEST_F(DialogTest, NewPageDropsTheHistoryAfterThePosition) {
  _manager->SetDialogParent(_parent, _back, _forward);
  Show(A);
  Show(B);
  Show(C);
  _manager->BuildBackDialog();
  _manager->BuildBackDialog();  // position 1 of 3
  ASSERT_EQ(Show(D), S_OK);     // history A, D
  ExpectButtons(kOn, kOff);
  EXPECT_EQ(_manager->BuildForwardDialog(), E_FAIL);
  ASSERT_EQ(_manager->BuildBackDialog(), S_OK);
  ASSERT_EQ(_manager->BuildForwardDialog(), S_OK);
  EXPECT_EQ(Builder(D).Builds(), 2);  // forward leads to D, not to B or C
  // B was built by Show and by the first step back from C; C was built by Show alone.
  EXPECT_EQ(Builder(B).Builds(), 2);
  EXPECT_EQ(Builder(C).Builds(), 1);
}

TEST_F(DialogTest, NavigationWorksWithoutButtons) {
  ASSERT_EQ(_manager->SetDialogParent(_parent, nullptr, nullptr), S_OK);
  EXPECT_EQ(Show(A), S_OK);
  EXPECT_EQ(Show(B), S_OK);
  EXPECT_EQ(_manager->BuildBackDialog(), S_OK);
  EXPECT_EQ(_manager->BuildForwardDialog(), S_OK);
  EXPECT_EQ(Builder(B).Builds(), 2);
  // These buttons exist but were not given to the manager, so it must not have touched them.
  EXPECT_EQ(_back->GetSensitivityCallCount(), 0);
  EXPECT_EQ(_forward->GetSensitivityCallCount(), 0);
}

TEST_F(DialogTest, NullParentForgetsTheShownPageWithoutEndingIt) {
  _manager->SetDialogParent(_parent, _back, _forward);
  Show(A);
  ASSERT_EQ(_manager->SetDialogParent(nullptr, _back, _forward), S_OK);
  EXPECT_FALSE(Builder(A).LastPage()->WasAskedToGo());
  EXPECT_EQ(Show(B), E_FAIL);
  EXPECT_EQ(_manager->BuildBackDialog(), E_FAIL);
  EXPECT_EQ(_manager->BuildForwardDialog(), E_FAIL);
  // The missing parent is noticed before the builder is asked for a page.
  EXPECT_EQ(Builder(B).Builds(), 0);

  // The forgotten page is not ended by a later page either.
  _manager->SetDialogParent(_parent, _back, _forward);
  Show(B);
  EXPECT_FALSE(Builder(A).LastPage()->WasAskedToGo());
}

// Unlike a null parent, another parent keeps the shown page on record, so that the next build can
// end it. The history starts afresh: C is page 1 of 1, hence both buttons off.
TEST_F(DialogTest, NewParentKeepsTheShownPageUntilTheNextBuild) {
  _manager->SetDialogParent(_parent, _back, _forward);
  Show(A);
  Show(B);
  KelDialog* other = Keep(new KelDialog(nullptr, "other editor"));
  ASSERT_EQ(_manager->SetDialogParent(other, _back, _forward), S_OK);
  EXPECT_FALSE(Builder(B).LastPage()->WasAskedToGo());
  EXPECT_EQ(_manager->BuildBackDialog(), E_FAIL);  // the history went with the old parent
  ASSERT_EQ(Show(C), S_OK);
  EXPECT_TRUE(Builder(B).LastPage()->WasAskedToGo());
  EXPECT_EQ(Builder(C).LastPage()->GetParentDialog(), other);
  ExpectButtons(kOff, kOff);
}

TEST_F(DialogTest, NullBuilderIsRefused) {
  KelIMaterialEditorDialog_var none;
  EXPECT_EQ(_manager->BuildCurrentDialog(none), E_FAIL);  // no parent either
  _manager->SetDialogParent(_parent, _back, _forward);
  EXPECT_EQ(_manager->BuildCurrentDialog(none), E_FAIL);
  // A refused builder leaves the buttons alone even when a parent is set.
  EXPECT_EQ(_back->GetSensitivityCallCount(), 0);
}

TEST_F(DialogTest, CleanUpForgetsParentButtonsAndPageWithoutEndingThePage) {
  _manager->SetDialogParent(_parent, _back, _forward);
  Show(A);
  Show(B);
  const int calls = _back->GetSensitivityCallCount();
  // Called directly because the exit callbacks would also end the manager, and _manager is still
  // needed below.
  CallCleanUp(_manager);
  EXPECT_FALSE(Builder(B).LastPage()->WasAskedToGo());
  EXPECT_EQ(Show(C), E_FAIL);
  EXPECT_EQ(_manager->BuildBackDialog(), E_FAIL);
  EXPECT_EQ(_back->GetSensitivityCallCount(), calls);
  EXPECT_EQ(Builder(C).Builds(), 0);
}

TEST_F(DialogTest, CopyAndAssignmentTakeParentPagePositionAndHistoryAlong) {
  _manager->SetDialogParent(_parent, _back, _forward);
  Show(A);
  Show(B);
  // The copy is a component of its own beside the shared instance; the adopting handle releases it
  // at the end of the test.
  KelBaseUnknown_var held(KelAdopt, new KelRmaShaderManager(*_manager));
  KelRmaShaderManager* copy = static_cast<KelRmaShaderManager*>(held.get());

  ASSERT_EQ(copy->BuildBackDialog(), S_OK);  // position 2 of 2, and B's page shown
  EXPECT_TRUE(Builder(B).LastPage()->WasAskedToGo());
  EXPECT_EQ(Builder(A).Builds(), 2);
  EXPECT_EQ(Builder(A).LastPage()->GetParentDialog(), _parent);
  ExpectButtons(kOff, kOn);

  *_manager = *copy;  // position 1 of 2, A's page shown
  // Forward succeeds only because the position came along: the original stood at 2 of 2 before the
  // assignment, where a step forward is refused.
  ASSERT_EQ(_manager->BuildForwardDialog(), S_OK);
  EXPECT_TRUE(Builder(A).LastPage()->WasAskedToGo());
  EXPECT_EQ(Builder(B).Builds(), 2);
  ExpectButtons(kOn, kOff);
}
