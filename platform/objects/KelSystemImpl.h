// Private to the platform: helpers shared by the system-service sources.
#ifndef KEL_PLATFORM_SRC_KELSYSTEMIMPL_H
#define KEL_PLATFORM_SRC_KELSYSTEMIMPL_H

#include <string>

// True when `path` names an existing regular file.
bool KelIsRegularFile(const std::string& path);

#endif
