// Document files of the kelrma host: opening, saving, making and editing
// them; a command that fails leaves its file as it was.
#include <sys/stat.h>

#include "KelRmaDocumentFile.h"
#include "platform/KelSystem.h"

std::unique_ptr<KelDocument> KelRmaOpenDocument(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    throw KelRmaHostError("no document at " + path + " (make one with `kelrma new " + path + "`)");
  std::string error;
  std::unique_ptr<KelDocument> document(KelLoadDocument(path, &error));
  if (!document) throw KelRmaHostError("cannot read " + path + ": " + (error.empty() ? "not a document" : error));
  return document;
}

void KelRmaSaveDocument(KelDocument& document, const std::string& path) {
  std::string error;
  if (KelFailed(KelSaveDocument(document, path, &error)))
    throw KelRmaHostError("cannot save " + path + ": " + (error.empty() ? "unknown error" : error));
}

void KelRmaNewDocument(const std::string& path, bool replace) {
  struct stat info {};
  if (!replace && stat(path.c_str(), &info) == 0)
    throw KelRmaHostError(path + " exists already (give --force to replace it)");
  KelDocument document;
  KelIContainer_var(KelAdopt, document.GetContainer());  // a document holds its container from the start
  KelRmaSaveDocument(document, path);
}

void KelRmaEditDocument(const std::string& path, const std::function<void(KelDocument&)>& edit) {
  std::unique_ptr<KelDocument> document = KelRmaOpenDocument(path);
  edit(*document);
  KelRmaSaveDocument(*document, path);
}
