// The entry points libKelRmaManager.so exports: exactly the published 55.
// Constructor and destructor variants (C1/C2, D0/D1/D2) demangle to one name
// and count as one entry point.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace {

// Each entry is the demangled text exactly as nm prints it, spaces and const placement included,
// because names are compared as whole strings. The groups add up as 25 + 16 + 13 + 1 = 55.
const char* const kExpected[] = {
    // KelRmaShaderManager (25)
    "KelRmaShaderManager::KelRmaShaderManager()",
    "KelRmaShaderManager::KelRmaShaderManager(KelRmaShaderManager&)",
    "KelRmaShaderManager::~KelRmaShaderManager()",
    "KelRmaShaderManager::operator=(KelRmaShaderManager const&)",
    "vtable for KelRmaShaderManager",
    "KelRmaShaderManager::BuildBackDialog()",
    "KelRmaShaderManager::BuildCurrentDialog(KelVar<KelIMaterialEditorDialog>&)",
    "KelRmaShaderManager::BuildForwardDialog()",
    "KelRmaShaderManager::ClassId()",
    "KelRmaShaderManager::ClassName()",
    "KelRmaShaderManager::CleanUp(int)",
    "KelRmaShaderManager::CleanUp()",
    "KelRmaShaderManager::CreateItself()",
    "KelRmaShaderManager::CreateShader(KelVar<KelIContainer>&, KelString&, KelIRmaShader**)",
    "KelRmaShaderManager::GetManager()",
    "KelRmaShaderManager::GetMetaObject() const",
    "KelRmaShaderManager::Init()",
    "KelRmaShaderManager::IsA() const",
    "KelRmaShaderManager::IsAKindOf(char const*) const",
    // One name, wrapped: the parentheses mark the two literals as one entry.
    ("KelRmaShaderManager::ListAvailableShaders(unsigned int, KelString&, KelList<KelString>&, "
     "KelList<KelUnicodeString>&)"),
    "KelRmaShaderManager::MetaObject()",
    "KelRmaShaderManager::SetDialogParent(KelDialog*, KelDlgPushButton*, KelDlgPushButton*)",
    "KelRmaShaderManager::UpgradeShader(KelIRmaShader*)",
    "KelRmaShaderManager::_manager",
    "KelRmaShaderManager::meta_object",
    // KelKeySetKelRmaCatalog (16)
    "KelKeySetKelRmaCatalog::operator=(KelKeySetKelRmaCatalog const&)",
    "KelKeySetKelRmaCatalog::operator=(KelKeySetKelRmaCatalog&&)",
    "KelKeySetKelRmaCatalog::GetKeyKelRmaShaderUsage(KelISpecAttrAccess*)",
    "KelKeySetKelRmaCatalog::GetKeyKelRmaShaderVersion(KelISpecAttrAccess*)",
    "KelKeySetKelRmaCatalog::GetKeyKelRmaShaderParameters(KelISpecAttrAccess*)",
    "KelKeySetKelRmaCatalog::GetKeyKelRmaShaderNodes(KelISpecAttrAccess*)",
    "KelKeySetKelRmaCatalog::GetKeyKelRmaShaderOutputType(KelISpecAttrAccess*)",
    "KelKeySetKelRmaCatalog::GetKeyKelRmaParameterName(KelISpecAttrAccess*)",
    "KelKeySetKelRmaCatalog::GetKeyKelRmaParameterGroup(KelISpecAttrAccess*)",
    "KelKeySetKelRmaCatalog::GetKeyKelRmaParameterNode(KelISpecAttrAccess*)",
    "KelKeySetKelRmaCatalog::GetKeyKelRmaScalarValue(KelISpecAttrAccess*)",
    "KelKeySetKelRmaCatalog::GetKeyKelRmaIntegerValue(KelISpecAttrAccess*)",
    "KelKeySetKelRmaCatalog::GetKeyKelRmaBooleanValue(KelISpecAttrAccess*)",
    "KelKeySetKelRmaCatalog::GetKeyKelRmaColorValue(KelISpecAttrAccess*)",
    "KelKeySetKelRmaCatalog::GetKeyKelRmaTextureValue(KelISpecAttrAccess*)",
    "KelKeySetKelRmaCatalog::GetKeyKelRmaStringValue(KelISpecAttrAccess*)",
    // Binding creation functions (13), plain names
    "CreateTIEKelIAliasKelRmaParameterBase",
    "CreateTIEKelIRmaParameterKelRmaParameterBoolean",
    "CreateTIEKelIRmaParameterKelRmaParameterColor",
    "CreateTIEKelIRmaParameterKelRmaParameterInteger",
    "CreateTIEKelIRmaParameterKelRmaParameterMatrix",
    "CreateTIEKelIRmaParameterKelRmaParameterScalar",
    "CreateTIEKelIRmaParameterKelRmaParameterShader",
    "CreateTIEKelIRmaParameterKelRmaParameterString",
    "CreateTIEKelIRmaParameterKelRmaParameterTexture",
    "CreateTIEKelIRmaParameterKelRmaParameterVector",
    "CreateTIEKelIRmaShaderKelRmaShaderFeature",
    "CreateTIEKelIAliasKelRmaShaderFeature",
    "CreateTIEKelIRmaShaderSupportKelRmaShaderSupport",
    // Marker
    "ORVANE_LABORIS_ZPX2_INTERNAL_KelRmaManager",
};

// Demangled names of the defined dynamic symbols of `library`.
std::set<std::string> ExportedNames(const std::string& library) {
  std::set<std::string> names;
  // Reads the dynamic symbol table, leaves out what the library merely imports, and demangles.
  // Error output is merged in, so a message from nm lands among the names and fails the comparison
  // instead of vanishing.
  const std::string command = std::string(KEL_NM) + " -D --defined-only -C '" + library + "' 2>&1";
  // pclose is the deleter, so the pipe is closed on each way out. If it can't be opened the set is
  // empty and the test reports every expected name as missing.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return names;
  char line[4096];
  while (std::fgets(line, sizeof(line), pipe.get())) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // "<address> <kind> <name>"
    const size_t first = text.find(' ');
    // In "0000 T Foo::Bar(int, char)" the first space is at 4 and the second at 6, so the name
    // starts at 7 and keeps its own spaces. A line without a first space gets npos here too, and
    // one check handles both.
    const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
    if (second == std::string::npos) {
      // Kept under a prefix that no expected name has, so an odd line shows up in the failure
      // output with its text.
      names.insert("unparsed: " + text);
      continue;
    }
    names.insert(text.substr(second + 1));
  }
  return names;
}

}  // namespace

TEST(Exports, ExactlyThePublishedEntryPoints) {
  const std::set<std::string> expected(std::begin(kExpected), std::end(kExpected));
  // A set drops duplicates, so a repeated entry makes it smaller. A forgotten comma does as well,
  // since the compiler joins the two literals into one name.
  ASSERT_EQ(expected.size(), 55u);
  const std::set<std::string> exported = ExportedNames(KEL_RMA_LIBRARY);
  // The two loops check both directions, missing names and surplus ones. They use EXPECT, so one
  // run lists all the differences.
  for (const std::string& name : expected) EXPECT_EQ(exported.count(name), 1u) << "not exported: " << name;
  for (const std::string& name : exported) EXPECT_EQ(expected.count(name), 1u) << "exported too: " << name;
}

TEST(Exports, MarkerUnderItsPlainNameReturnsOne) {
  // RTLD_NOW resolves the library's function references at load, so an unresolved one fails here
  // with the loader's message and not at some later call.
  void* library = dlopen(KEL_RMA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // dlsym looks for the symbol exactly as spelled, so it finds the function only if it was
  // exported without C++ name mangling.
  auto marker = reinterpret_cast<int (*)()>(dlsym(library, "ORVANE_LABORIS_ZPX2_INTERNAL_KelRmaManager"));
  ASSERT_NE(marker, nullptr) << dlerror();
  EXPECT_EQ(marker(), 1);
  // Closed last, because the marker's address lies inside the library.
  dlclose(library);
}
