// The framework loader: a framework built by the tests is found under the
// fixture root, loaded, and its rows serve; missing and broken ones are
// reported by name.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "KelITestFwGreeter.h"
#include "KelPlatformTest.h"
#include "platform/KelDictionary.h"
#include "platform/KelSystem.h"

namespace {

// Checks loading a framework by name, deriving a framework's name from a library path, refusing
// bad names before a search, and loading everything under the roots. Failed loads return E_FAIL
// and write one message, which starts with the quoted name, into an optional string. The tests add
// the fixture root or a scratch root first, since the loader searches the registered roots. The
// first test also needs KelPlatformTestFw to be not yet loaded when it starts, because it checks
// that the rows are absent beforehand.
bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A text shorter than the prefix gives false rather than an exception: compare clamps the length,
// so "ab" against "abc" compares two characters with three.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

class LoaderTest : public KelPlatformTest {};

TEST_F(LoaderTest, LoadedFrameworkEntersRowsThatServe) {
  // The host is created before the load, so the greeter obtained later shows that new rows serve
  // objects that already exist.
  KelBaseUnknown_var host(KelAdopt, new TestHost("KelTestFwHost"));
  ASSERT_EQ(KelITestFwGreeter_var(host.get()).get(), nullptr);
  // The same dictionary row is asked for in two ways, by converting the handle and by class and
  // interface name; both must be empty here, or the later success would prove nothing about the
  // load.
  ASSERT_EQ(KelQueryFramework("KelTestFwHost", "KelITestFwGreeter", 0), nullptr);

  KelAddRoot(KEL_FIXTURE_ROOT);
  std::string error;
  ASSERT_EQ(KelLoadFramework("KelPlatformTestFw", &error), S_OK) << error;
  EXPECT_TRUE(Contains(KelLoadedFrameworks(), "KelPlatformTestFw"));

  KelITestFwGreeter_var greeter = host.get();
  ASSERT_NE(greeter.get(), nullptr);
  EXPECT_STREQ(greeter->Greet(), "hello from KelPlatformTestFw");
  EXPECT_STREQ(KelQueryFramework("KelTestFwHost", "KelITestFwGreeter", 0), "KelPlatformTestFw");

  // The row is listed with the creation function's exported name.
  const std::vector<KelDictionaryRow> rows = KelListDictionaryRows();
  // The exported name joins "CreateTIE", the interface KelITestFwGreeter and the class
  // KelTestFwGreeter.
  const auto row = std::find_if(rows.begin(), rows.end(), [](const KelDictionaryRow& r) {
    return r.createName == "CreateTIEKelITestFwGreeterKelTestFwGreeter";
  });
  ASSERT_NE(row, rows.end());
  EXPECT_STREQ(row->implementation->ClassName(), "KelTestFwGreeter");
  EXPECT_EQ(row->interface, KelITestFwGreeter::MetaObject());

  // Loading again does nothing.
  EXPECT_EQ(KelLoadFramework("KelPlatformTestFw", &error), S_OK);
  // `rows` was taken after the first load, so a second entry of the same rows would make the list
  // longer.
  EXPECT_EQ(KelListDictionaryRows().size(), rows.size());
  const std::vector<std::string> loaded = KelLoadedFrameworks();
  EXPECT_EQ(std::count(loaded.begin(), loaded.end(), "KelPlatformTestFw"), 1);
}

TEST_F(LoaderTest, FrameworkNameIsTheLibraryFileNameWithoutLibAndSo) {
  struct Case {
    const char* path;
    const char* name;
  };
  // The folder goes first, then "lib", then ".so" with whatever version follows it. A file name
  // with neither part is kept whole, and a path that ends in a slash leaves an empty name.
  const Case cases[] = {
      {"/root/lib/kelrma/libKelPlatformTestFw.so", "KelPlatformTestFw"},
      {"libKelRmaManager.so", "KelRmaManager"},
      {"/root/lib/libKel.solver.so", "Kel.solver"},    // ".so" inside the name stays
      {"/root/lib/libKelSample.so.1.2", "KelSample"},  // a versioned library
      {"/root/bin/platform_component_test", "platform_component_test"},
      {"/root/lib/", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(KelFrameworkNameOfLibrary(c.path), c.name) << c.path;
}

TEST_F(LoaderTest, MissingFrameworkNamesWhereItLooked) {
  KelAddRoot(KEL_FIXTURE_ROOT);
  std::string error;
  EXPECT_EQ(KelLoadFramework("KelNoSuchFw", &error), E_FAIL);
  EXPECT_TRUE(StartsWith(error, "cannot load framework \"KelNoSuchFw\": not found in ")) << error;
  EXPECT_NE(error.find(std::string(KEL_FIXTURE_ROOT) + "/lib/kelrma/"), std::string::npos) << error;
  // The comma after "/lib/" shows that the folder itself is listed, followed by another one;
  // without it the text would already match inside "/lib/kelrma/".
  EXPECT_NE(error.find(std::string(KEL_FIXTURE_ROOT) + "/lib/,"), std::string::npos) << error;
  EXPECT_FALSE(Contains(KelLoadedFrameworks(), "KelNoSuchFw"));
  EXPECT_EQ(KelLoadFramework("KelNoSuchFw"), E_FAIL);  // no error slot: no crash
}

TEST_F(LoaderTest, UnsafeNamesAreRejectedBeforeAnySearch) {
  // "x..y" is refused although its dots are no path step: two dots in a row are enough.
  for (const char* name : {"", "../KelPlatformTestFw", "a/b", "a\\b", "bad\x01name", "x..y"}) {
    std::string error;
    EXPECT_EQ(KelLoadFramework(name, &error), E_FAIL) << name;
    // The whole text is compared, so a message from the search stage ("not found in ...") would
    // fail here.
    EXPECT_EQ(error, std::string("cannot load framework \"") + name + "\": not a valid framework name");
  }
  std::string error;
  EXPECT_EQ(KelLoadFramework(nullptr, &error), E_FAIL);
  EXPECT_EQ(error, "cannot load framework \"(null)\": not a valid framework name");
}

TEST_F(LoaderTest, BrokenFrameworkReportsDlerrorAndLoadAllGoesOn) {
  KelScratchDir root;
  // The file exists under the right name but is no library, so the search succeeds and the failure
  // comes from opening it.
  root.Write("lib/kelrma/libKelBrokenFw.so", "this is not a shared object\n");
  root.Write("lib/kelrma/notaframework.txt", "ignored\n");
  std::filesystem::create_symlink(std::string(KEL_FIXTURE_ROOT) + "/lib/kelrma/libKelPlatformTestFw.so",
                                  root.path() + "/lib/kelrma/libKelPlatformTestFw.so");
  root.AddAsRoot();

  std::string error;
  EXPECT_EQ(KelLoadFramework("KelBrokenFw", &error), E_FAIL);
  EXPECT_TRUE(StartsWith(error, "cannot load framework \"KelBrokenFw\": ")) << error;
  EXPECT_NE(error.find("libKelBrokenFw.so"), std::string::npos) << error;  // dlerror names the file

  std::vector<std::string> errors;
  const std::vector<std::string> loaded = KelLoadAllFrameworks(&errors);
  EXPECT_TRUE(Contains(loaded, "KelPlatformTestFw"));
  EXPECT_FALSE(Contains(loaded, "KelBrokenFw"));
  // Errors about other frameworks are tolerated, since other roots are searched too; the broken
  // one must be reported exactly once.
  EXPECT_EQ(
      std::count_if(errors.begin(), errors.end(),
                    [](const std::string& e) { return StartsWith(e, "cannot load framework \"KelBrokenFw\": "); }),
      1);
  EXPECT_FALSE(Contains(KelLoadedFrameworks(), "KelBrokenFw"));
}

}  // namespace
