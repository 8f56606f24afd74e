// Document files of the kelrma host: the file functions save a document only
// when a command completed, so a failed command leaves its file as it was.
//
// Failures throw KelRmaHostError (KelRmaValues.h) with one line for the
// user. Threading: the application thread only.
#ifndef KEL_TOOLS_KELRMADOCUMENTFILE_H
#define KEL_TOOLS_KELRMADOCUMENTFILE_H

#include <functional>
#include <memory>
#include <string>

#include "KelRmaValues.h"
#include "platform/KelSpec.h"

// The document saved at `path`; throws naming the file and the problem.
std::unique_ptr<KelDocument> KelRmaOpenDocument(const std::string& path);
// Saves atomically; throws when it fails (the old file is kept then).
void KelRmaSaveDocument(KelDocument& document, const std::string& path);
// `new`: an empty document at `path`; refuses to replace a file unless
// `replace`.
void KelRmaNewDocument(const std::string& path, bool replace);
// Opens `path`, runs `edit` on the document and saves it when `edit`
// returns; a throw leaves the file untouched.
void KelRmaEditDocument(const std::string& path, const std::function<void(KelDocument&)>& edit);

#endif
