// Private to the platform: helpers shared by the system-service sources.
#ifndef KEL_PLATFORM_SRC_KELSYSTEMIMPL_H
#define KEL_PLATFORM_SRC_KELSYSTEMIMPL_H

#include <string>

// True when `path` names an existing regular file.
bool KelIsRegularFile(const std::string& path);
// Records a problem met in a data file ("file:line: what").
void KelAddDataDiagnostic(const std::string& text);

#endif
