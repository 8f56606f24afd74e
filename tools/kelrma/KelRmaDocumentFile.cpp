// Document files of the kelrma host: opening, saving, making and editing
// them; a command that fails leaves its file as it was.
#include <sys/stat.h>

#include "KelRmaDocumentFile.h"
#include "KelRmaProgress.h"
#include "platform/KelSystem.h"

namespace {

// The reader's or writer's message for one line after "cannot read PATH: ":
// without the path it may begin with, and with what a parser library says
// in its own words ("[json.exception...] parse error at line 1, column 1:
// syntax error while parsing value - unexpected end of input; expected ...")
// cut down to what went wrong ("unexpected end of input").
std::string Reason(std::string error, const std::string& path, const char* otherwise) {
  if (error.empty()) return otherwise;
  if (error.compare(0, path.size() + 2, path + ": ") == 0) error.erase(0, path.size() + 2);
  const size_t library = error.find("[json.exception.");
  if (library != std::string::npos) {
    const size_t end = error.find("] ", library);
    std::string what = end == std::string::npos ? std::string() : error.substr(end + 2);
    const size_t dash = what.rfind(" - ");
    if (dash != std::string::npos) what.erase(0, dash + 3);
    what = what.substr(0, what.find(';'));
    while (!what.empty() && (what.back() == ')' || what.back() == ' ')) what.pop_back();
    size_t open = library;
    if (open > 0 && error[open - 1] == '(') --open;
    while (open > 0 && error[open - 1] == ' ') --open;
    error = error.substr(0, open) + (what.empty() ? "" : " (" + what + ")");
  }
  return error;
}

}  // namespace

std::unique_ptr<KelDocument> KelRmaOpenDocument(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    throw KelRmaHostError("no document at " + path + " (make one with `kelrma new " + path + "`)");
  if (S_ISREG(info.st_mode) && info.st_size == 0)
    throw KelRmaHostError("cannot read " + path + ": the file is empty (make a document with `kelrma new --force " +
                          path + "`)");
  std::string error;
  std::unique_ptr<KelDocument> document;
  {
    KelRmaProgress progress("reading " + path);
    document.reset(KelLoadDocument(path, &error));
  }
  if (!document) throw KelRmaHostError("cannot read " + path + ": " + Reason(error, path, "not a document"));
  return document;
}

void KelRmaSaveDocument(KelDocument& document, const std::string& path) {
  std::string error;
  HRESULT status;
  {
    KelRmaProgress progress("writing " + path);
    status = KelSaveDocument(document, path, &error);
  }
  if (KelFailed(status)) throw KelRmaHostError("cannot save " + path + ": " + Reason(error, path, "unknown error"));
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
