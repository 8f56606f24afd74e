// Helpers shared by the fuzz targets: a scratch installation root for the
// files a target writes, loading the host's frameworks, and the checks that
// end a run with a message when an invariant breaks.
//
// Every target is a libFuzzer target (LLVMFuzzerTestOneInput). A violated
// invariant prints "kelrma-fuzz: ..." on stderr and calls abort(), which
// libFuzzer reports as a crash with the input that caused it.
//
// Threading: libFuzzer's one thread only.
#ifndef KEL_FUZZ_KELFUZZSUPPORT_H
#define KEL_FUZZ_KELFUZZSUPPORT_H

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/KelRmaInterfaces.h"
#include "platform/KelBaseUnknown.h"
#include "platform/KelSystem.h"

// Ends the run: prints the message and aborts.
[[noreturn]] inline void KelFuzzFail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("kelrma-fuzz: invariant violated: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::fflush(stderr);
  std::abort();
}

#define KEL_FUZZ_CHECK(condition, ...) \
  do {                                 \
    if (!(condition)) KelFuzzFail(__VA_ARGS__); \
  } while (0)

// A scratch root made once per process (share/kelrma/{feat,msg,rsc} inside)
// and removed at exit. It is not added to the platform's roots: targets that
// read data from it add it themselves.
inline const std::string& KelFuzzScratchRoot() {
  static const std::string root = [] {
    char pattern[] = "/tmp/kelrma-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) KelFuzzFail("cannot make a scratch folder in /tmp");
    const std::string path = made;
    for (const char* kind : {"feat", "msg", "rsc"})
      std::filesystem::create_directories(path + "/share/kelrma/" + kind);
    static std::string removeAtExit;
    removeAtExit = path;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    return path;
  }();
  return root;
}

// Writes `size` bytes to `path`, replacing the file.
inline void KelFuzzWriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) KelFuzzFail("cannot write %s", path.c_str());
}

// Loads every framework of the roots (the build root is one of them); a
// framework that fails to load ends the run, as no invariant could hold.
inline void KelFuzzLoadFrameworks() {
  std::vector<std::string> errors;
  KelLoadAllFrameworks(&errors);
  if (!errors.empty()) KelFuzzFail("framework failed to load: %s", errors.front().c_str());
}

// Lists the parameters, then the nodes, of `shader`, and hands each element
// to `visit` (a callable taking KelBaseUnknown*); the references the lists
// hand over are released once visited. A list that fails is skipped.
template <class Visit>
void KelFuzzVisitShaderLists(KelIRmaShader* shader, Visit visit) {
  for (bool nodes : {false, true}) {
    KelListPtrKelBaseUnknown* list = nullptr;
    if (nodes) shader->ListNodes(list); else shader->ListParameters(list);
    if (!list) continue;
    for (KelBaseUnknown* element : *list) {
      KelBaseUnknown_var held(KelAdopt, element);
      visit(element);
    }
    delete list;
  }
}

// Lists the parameters and the nodes of `shader`, releasing what is handed over.
inline void KelFuzzListShader(KelIRmaShader* shader) {
  KelFuzzVisitShaderLists(shader, [](KelBaseUnknown*) {});
}

#endif
