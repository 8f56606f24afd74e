// The document-link service: names of files that a document refers to.
//
// A linkable name is an octet sequence the document stores in place of a file
// name. GetFileFromName_B turns it back into the file name; for any file name
// (any UTF-8 text, spaces, long paths) the round trip gives the same text.
// Octets that are not a linkable name give an empty name.
//
// Values in, values out: nothing is kept, so any thread may call these.
#ifndef KEL_PLATFORM_KELDOCLINK_H
#define KEL_PLATFORM_KELDOCLINK_H

#include "platform/KelSpec.h"
#include "platform/KelString.h"

// The linkable name of `fileName`; `loadMode` is a hint kept with the name
// (such as "KelUnloadable").
KEL_EXPORT _SEQUENCE_octet GetDocumentLinkableName(const KelUnicodeString& fileName,
                                                   const KelUnicodeString& loadMode);
// The file name a linkable name holds, byte for byte; empty for octets that
// are not a linkable name (wrong marker, lengths that do not fit, bytes left
// over).
KEL_EXPORT KelUnicodeString GetFileFromName_B(const _SEQUENCE_octet& linkableName);

#endif
