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

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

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

#define KEL_FUZZ_CHECK(condition, ...)          \
  do {                                          \
    if (!(condition)) KelFuzzFail(__VA_ARGS__); \
  } while (0)

// Removes `path` once this process is gone, however it ends (a normal exit,
// an abort, a sanitizer report, a timeout, a signal, SIGKILL): a small shell
// reads the pipe this process holds open until it reaches its end, then
// removes the folder. The shell ignores the signals a terminal or a job
// control sends to the whole group, so that it outlives the fuzzer; it is
// started before any work (only async-signal-safe calls after the fork).
inline void KelFuzzRemoveWhenGone(const std::string& path) {
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) KelFuzzFail("cannot make the scratch folder's pipe");
  const pid_t child = fork();
  if (child < 0) KelFuzzFail("cannot start the scratch folder's remover");
  if (child == 0) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) std::signal(signal, SIG_IGN);
    const int quiet = open("/dev/null", O_RDWR);
    dup2(pipeEnds[0], 0);
    dup2(quiet, 1);
    dup2(quiet, 2);
    execl("/bin/sh", "sh", "-c", "while read -r _; do :; done; rm -rf -- \"$0\"", path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeEnds[0]);  // the write end stays open until this process ends
}

// A scratch root made once per process in $TMPDIR (/tmp when unset; point it
// at memory, such as /dev/shm, for speed: saves flush to disk), with
// share/kelrma/{feat,msg,rsc} inside, removed when the process is gone. It is
// not added to the platform's roots: targets that read data from it add it
// themselves.
inline const std::string& KelFuzzScratchRoot() {
  static const std::string root = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelrma-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    if (!made) KelFuzzFail("cannot make a scratch folder in %s", pattern.c_str());
    const std::string path = made;
    KelFuzzRemoveWhenGone(path);
    for (const char* kind : {"feat", "msg", "rsc"}) std::filesystem::create_directories(path + "/share/kelrma/" + kind);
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
    if (nodes) shader->ListNodes(list);
    else shader->ListParameters(list);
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
