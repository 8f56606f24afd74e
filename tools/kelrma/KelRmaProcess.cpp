// The kelrma host's process: loading the library and the frameworks, and
// the roots it was installed in.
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

std::string KelRmaDefaultDemoRoot() {
  const std::string root = KelPlatformRoot();
  return (root.empty() ? std::string(".") : root) + "/share/kelrma-demo";
}
