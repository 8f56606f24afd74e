// `kelrma edit`: serves the material editor for one document until the
// process is asked to stop (SIGINT, SIGTERM, SIGHUP).
//
// Threading: call from the main thread before any other thread starts; the
// stopping signals are blocked in every thread and taken by this one.
#ifndef KEL_TOOLS_KELRMAEDIT_H
#define KEL_TOOLS_KELRMAEDIT_H

#include <iosfwd>
#include <string>

// Opens `document` under its lock, prints the editor's URL on `out` and
// serves on 127.0.0.1:`port` (0: a free port) from `assetsDir`. Returns the
// exit code; throws KelRmaHostError when the editor cannot start. Unsaved
// changes are left unsaved and counted on `diagnostics`.
int KelRmaRunEdit(const std::string& document, int port, const std::string& assetsDir, std::ostream& out,
                  std::ostream& diagnostics);

#endif
