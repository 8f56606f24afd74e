// The kelrma host's process: loading the library and the frameworks, and
// the roots it was installed in.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>

#include "KelRmaHost.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelSystem.h"

// The library's marker: what tells a host that the library it linked is the
// rendering-material library, and which one.
extern "C" int ORVANE_LABORIS_ZPX2_INTERNAL_KelRmaManager();

std::vector<std::string> KelRmaLoadHost() {
  static bool loaded = false;
  static std::vector<std::string> errors;
  if (!loaded) {
    loaded = true;
    // A root that is not there gives nothing: a mistyped KEL_ROOTS entry is said once.
    if (const char* roots = KelGetEnv("KEL_ROOTS")) {
      std::string list = roots;
      for (size_t start = 0; start <= list.size();) {
        const size_t colon = std::min(list.find(':', start), list.size());
        const std::string root = list.substr(start, colon - start);
        struct stat info {};
        if (!root.empty() && (stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)))
          errors.push_back("KEL_ROOTS names " + root + ", which is not a folder: nothing is read from it");
        start = colon + 1;
      }
    }
    std::string error;
    if (KelFailed(KelLoadFramework("KelRmaManager", &error))) errors.push_back(error);
    KelLoadAllFrameworks(&errors);
    // The shader catalog is read up front, so that every command says what
    // is wrong with it (the diagnostics), whether or not it reads a document.
    KelLoadFeatureCatalog("KelRmaCatalog.feat");
  }
  return errors;
}

std::string KelRmaDefaultDemoRoot() {
  const std::string root = KelPlatformRoot();
  return (root.empty() ? std::string(".") : root) + "/share/kelrma-demo";
}

std::string KelRmaVersionText() {
  std::string text = std::string("kelrma ") + KEL_PROJECT_VERSION + "\n";
  Dl_info info{};
  const bool found =
      dladdr(reinterpret_cast<void*>(&ORVANE_LABORIS_ZPX2_INTERNAL_KelRmaManager), &info) && info.dli_fname;
  text += std::string("library KelRmaManager") + (found ? std::string(" ") + info.dli_fname : std::string()) +
          ", marker ORVANE_LABORIS_ZPX2_INTERNAL_KelRmaManager() = " +
          std::to_string(ORVANE_LABORIS_ZPX2_INTERNAL_KelRmaManager());
  return text;
}
