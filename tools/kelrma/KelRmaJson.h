// Machine-readable output of the kelrma host (`--json`): one JSON document
// per command, the schemas of docs/kelrma.md. Texts are UTF-8; bytes of a
// name that are not UTF-8 become U+FFFD. Pure functions over the data the
// text output is printed from.
#ifndef KEL_TOOLS_KELRMAJSON_H
#define KEL_TOOLS_KELRMAJSON_H

#include <iosfwd>
#include <string>
#include <vector>

#include "KelRmaHost.h"

std::string KelRmaKindsJson(const std::vector<KelRmaKindInfo>& kinds);
std::string KelRmaDictionaryJson(const std::vector<KelRmaDictionaryEntry>& entries);
// {"materials": [...]} of `document` (as `show --json`), written to `out` as
// the document is walked: one material in memory at a time.
void KelRmaWriteDocumentJson(KelDocument& document, std::ostream& out);
// The upgrade report of `document`; `written`: whether the document was saved.
std::string KelRmaUpgradesJson(const std::vector<KelRmaShaderUpgrade>& upgrades, const std::string& document,
                               bool written);

#endif
