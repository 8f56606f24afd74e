// Test seams: failing attribute writes and unreadable data files.
#include "testing/KelFaults.h"

#include "platform/KelFeatureModeler.h"

#include <algorithm>
#include <string>
#include <vector>

int kel_faults::g_pendingWriteFaults = 0;
long long kel_faults::g_membersVisited = 0;

long long KelMembersVisited() { return kel_faults::g_membersVisited; }

namespace {

// Names of data files that cannot be opened; never destroyed, so that a seam
// consulted from another static's destructor stays safe.
std::vector<std::string>& UnreadableFiles() {
  static auto* names = new std::vector<std::string>();
  return *names;
}

}  // namespace

void KelFailAttributeWrites(int count) { kel_faults::g_pendingWriteFaults = count > 0 ? count : 0; }

void KelFailDataFileOpen(const char* fileName) {
  if (!fileName || !*fileName) return;
  auto& names = UnreadableFiles();
  if (std::find(names.begin(), names.end(), fileName) == names.end()) names.emplace_back(fileName);
}

bool KelFaultDataFileOpen(const std::string& path) {
  const auto& names = UnreadableFiles();
  if (names.empty()) return false;
  const size_t slash = path.find_last_of('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  return std::find(names.begin(), names.end(), last) != names.end();
}

void KelClearFaults() {
  kel_faults::g_pendingWriteFaults = 0;
  UnreadableFiles().clear();
  KelSetDocumentWriteFault(-1);
}
