// The kelrma host's process: loading the library and the frameworks, and
// the roots it was installed in.
#include <dlfcn.h>

#include <cstdlib>

#include "KelRmaHost.h"
#include "platform/KelSystem.h"

std::vector<std::string> KelRmaLoadHost() {
  static bool loaded = false;
  static std::vector<std::string> errors;
  if (!loaded) {
    loaded = true;
    std::string error;
    if (KelFailed(KelLoadFramework("KelRmaManager", &error))) errors.push_back(error);
    KelLoadAllFrameworks(&errors);
  }
  return errors;
}

std::string KelRmaPlatformRoot() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&KelInstallRoots), &info) || !info.dli_fname) return ".";
  char* resolved = realpath(info.dli_fname, nullptr);
  std::string path = resolved ? resolved : info.dli_fname;
  std::free(resolved);
  for (int up = 0; up < 2; ++up) {
    const size_t slash = path.find_last_of('/');
    path = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  }
  return path.empty() ? "/" : path;
}

std::string KelRmaDefaultDemoRoot() { return KelRmaPlatformRoot() + "/share/kelrma-demo"; }
