// Document linkable names.
//
// Layout of a linkable name (all lengths 32-bit little-endian):
//   "KLNK1" 0x00 | mode length | mode bytes | file length | file bytes
// and nothing after. Anything else is not a linkable name.
#include "platform/KelDocLink.h"

#include <cstring>

namespace {

const char kMagic[] = "KLNK1";  // written with its terminating zero
constexpr size_t kMagicSize = sizeof(kMagic);

void PutText(_SEQUENCE_octet& out, const std::string& text) {
  const uint32_t n = static_cast<uint32_t>(text.size());
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(n >> shift));
  out.insert(out.end(), text.begin(), text.end());
}

// Reads one length-prefixed text at `pos`; false when it does not fit.
bool GetText(const _SEQUENCE_octet& in, size_t& pos, std::string& text) {
  if (in.size() - pos < 4) return false;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(in[pos + i]) << (8 * i);
  pos += 4;
  if (in.size() - pos < n) return false;
  text.assign(reinterpret_cast<const char*>(in.data() + pos), n);
  pos += n;
  return true;
}

}  // namespace

_SEQUENCE_octet GetDocumentLinkableName(const KelUnicodeString& fileName, const KelUnicodeString& loadMode) {
  _SEQUENCE_octet out(kMagic, kMagic + kMagicSize);
  out.reserve(kMagicSize + 8 + loadMode.str().size() + fileName.str().size());
  PutText(out, loadMode.str());
  PutText(out, fileName.str());
  return out;
}

KelUnicodeString GetFileFromName_B(const _SEQUENCE_octet& linkableName) {
  if (linkableName.size() < kMagicSize || std::memcmp(linkableName.data(), kMagic, kMagicSize) != 0)
    return KelUnicodeString();
  size_t pos = kMagicSize;
  std::string mode, file;
  if (!GetText(linkableName, pos, mode) || !GetText(linkableName, pos, file) || pos != linkableName.size())
    return KelUnicodeString();
  return KelUnicodeString(file);
}
