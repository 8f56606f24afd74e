// Documents on disk.
#include "spec/KelSpecInternal.h"

HRESULT KelSaveDocument(KelDocument&, const std::string& path, std::string* error) {
  if (error) *error = path + ": saving documents is not available yet";
  return E_FAIL;
}

KelDocument* KelLoadDocument(const std::string& path, std::string* error) {
  if (error) *error = path + ": loading documents is not available yet";
  return nullptr;
}
