// The document-link service: names of files that a document refers to.
//
// A linkable name is an octet sequence the document stores in place of a file
// name. GetFileFromName_B turns it back into the file name; for any file name
// (any UTF-8 text, spaces, long paths) the round trip gives the same text.
// Octets that are not a linkable name give an empty name.
//
// Values in, values out: nothing is kept, so any thread may call the
// conversions of octet sequences; the attribute forms below follow the
// feature modeler's threading (application thread only).
#ifndef KEL_PLATFORM_KELDOCLINK_H
#define KEL_PLATFORM_KELDOCLINK_H

#include "platform/KelFeatureModeler.h"
#include "platform/KelString.h"

// The linkable name of `fileName`; `loadMode` is a hint kept with the name
// (such as "KelUnloadable").
KEL_EXPORT _SEQUENCE_octet GetDocumentLinkableName(const KelUnicodeString& fileName, const KelUnicodeString& loadMode);
// The file name a linkable name holds, byte for byte; empty for octets that
// are not a linkable name (wrong marker, lengths that do not fit, bytes left
// over).
KEL_EXPORT KelUnicodeString GetFileFromName_B(const _SEQUENCE_octet& linkableName);

// The same two conversions on the octets attribute `key` of a feature, with
// no octet sequence in between: the linkable name is written into the
// attribute's own storage (no allocation when it holds a value that was as
// long), and the file name is read from it in place (no allocation for a
// short name). SetOctets' result: S_OK, or E_FAIL (no such attribute, a null
// access, a null name of non-zero size); a null load mode is empty. The get
// gives what GetFileFromName_B of GetOctets gives, and true when the
// attribute held a linkable name.
KEL_EXPORT HRESULT KelSetLinkedFileName(KelISpecAttrAccess* access, KelISpecAttrKey* key, const char* fileName,
                                        size_t size, const char* loadMode);
KEL_EXPORT bool KelGetLinkedFileName(KelISpecAttrAccess* access, KelISpecAttrKey* key, KelString& fileName);
// Whether the file name KelGetLinkedFileName would give is the `size` bytes
// at `fileName` (empty when the attribute holds no linkable name), compared
// in place: no copy of the name, no allocation. False for a null name of
// non-zero size.
KEL_EXPORT bool KelSameLinkedFileName(KelISpecAttrAccess* access, KelISpecAttrKey* key, const char* fileName,
                                      size_t size);

#endif
