// What a document file says, read apart from the document reader, and the
// check that a loaded document holds exactly that: its containers in order,
// and for each feature its start-up, its name, its father and every value
// the file gives (reals to the bit, texts and octets to the byte, link lists
// in order with their repeats; a list in the file is never empty, as the
// loader refuses `[]`). A feature of a kind no catalog declares
// (opaque) is compared without its values.
//
// A file this reading does not follow in every detail (not JSON to it, an
// unexpected shape, a text with a zero byte) is not compared: the check only
// speaks about files it reads with certainty.
//
// Threading: one thread.
#ifndef KEL_FUZZ_DOCUMENT_KELDOCUMENTINPUT_H
#define KEL_FUZZ_DOCUMENT_KELDOCUMENTINPUT_H

#include <string>

#include "platform/KelFeatureModeler.h"

namespace kel_fuzz {

// "" when `document` holds what `text` says (or the text is not one this
// check reads); else what differs.
std::string CompareWithInput(KelDocument& document, const std::string& text);

}  // namespace kel_fuzz

#endif
