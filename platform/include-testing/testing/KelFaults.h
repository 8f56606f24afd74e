// Test seams of the platform: make chosen platform operations fail on purpose,
// so that tests and fuzzers can check how the library and hosts cope with a
// feature modeler whose writes fail, a data file that cannot be read, or a
// disk that fills up during a save. Hosts never call these.
//
// Every seam is off until set and stays set, process-wide, until it is used
// up or cleared (KelClearFaults). The seams cost one load and one compare on
// the paths they guard while they are off.
//
// Threading: application thread only.
#ifndef KEL_PLATFORM_KELFAULTS_H
#define KEL_PLATFORM_KELFAULTS_H

#include <string>

#include "platform/KelTypes.h"

// The next `count` attribute writes made through KelISpecAttrAccess
// (SetInteger, SetBoolean, SetString, SetReal, SetOctets, SetSpecObject,
// RemoveSpecObject, UnsetValue) return E_FAIL and change nothing. Reads are
// not affected. 0 (or a negative count) turns the seam off.
KEL_EXPORT void KelFailAttributeWrites(int count);

// Opening a data file whose last path piece is `fileName` fails as if the
// file could not be read: feature catalogs (a .feat file and the files of a
// .feat.d folder) and message and resource catalogs. Each seam stays until
// cleared; several names can be set at once. A null or empty name does
// nothing.
KEL_EXPORT void KelFailDataFileOpen(const char* fileName);

// The next KelSaveDocument fails after writing `afterBytes` bytes of the new
// file (then removed), as a full disk would make it; a negative value turns
// the seam off. Used once, then off again.
KEL_EXPORT void KelSetDocumentWriteFault(int afterBytes);

// Turns every seam off, the document write fault included.
KEL_EXPORT void KelClearFaults();

// --- counters ---
// Members of containers handed out so far in the process, by ListMembers
// and KelWalkMembers: what a test reads to see how much of a document an
// operation walks.
KEL_EXPORT long long KelMembersVisited();

// --- platform side: the points where the seams are consulted ---
// True, using up one pending fault, when the attribute write being made must
// fail. Inline: every attribute write asks it.
namespace kel_faults {
KEL_EXPORT extern int g_pendingWriteFaults;    // set by KelFailAttributeWrites
KEL_EXPORT extern long long g_membersVisited;  // KelMembersVisited
}  // namespace kel_faults
inline bool KelFaultAttributeWrite() {
  if (kel_faults::g_pendingWriteFaults <= 0) return false;
  --kel_faults::g_pendingWriteFaults;
  return true;
}
// True when opening the data file at `path` must fail.
KEL_EXPORT bool KelFaultDataFileOpen(const std::string& path);

#endif
