// Document linkable names.
//
// Layout of a linkable name (all lengths 32-bit little-endian):
//   "KLNK1" 0x00 | mode length | mode bytes | file length | file bytes
// and nothing after. Anything else is not a linkable name.
#include "platform/KelDocLink.h"

#include <cstring>
#include <utility>

#include "features/KelFeaturesInternal.h"

namespace {

const char kMagic[] = "KLNK1";  // written with its terminating zero
constexpr size_t kMagicSize = sizeof(kMagic);

// The size of the linkable name of a file name and a mode of these sizes.
size_t LinkableSize(size_t fileSize, size_t modeSize) { return kMagicSize + 4 + modeSize + 4 + fileSize; }

// Lengths are 32-bit little-endian, written and read whole (the compiler
// makes each one store or load).
void PutLength(unsigned char* out, size_t size) {
  const uint32_t n = static_cast<uint32_t>(size);
  out[0] = static_cast<unsigned char>(n);
  out[1] = static_cast<unsigned char>(n >> 8);
  out[2] = static_cast<unsigned char>(n >> 16);
  out[3] = static_cast<unsigned char>(n >> 24);
}
uint32_t GetLength(const unsigned char* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

// Writes the linkable name into the LinkableSize bytes at `out`.
inline void WriteLinkable(unsigned char* out, const char* file, size_t fileSize, const char* mode, size_t modeSize) {
  std::memcpy(out, kMagic, kMagicSize);
  out += kMagicSize;
  PutLength(out, modeSize);
  out += 4;
  if (modeSize) std::memcpy(out, mode, modeSize);
  out += modeSize;
  PutLength(out, fileSize);
  out += 4;
  if (fileSize) std::memcpy(out, file, fileSize);
}

// The file name inside a linkable name, in place; false when the octets are
// no linkable name (wrong marker, lengths that do not fit, bytes left over).
inline bool FileOf(const unsigned char* in, size_t size, const char** file, size_t* length) {
  constexpr size_t kFixed = kMagicSize + 8;  // the marker and the two lengths
  if (size < kFixed || std::memcmp(in, kMagic, kMagicSize) != 0) return false;
  const size_t texts = size - kFixed;  // the bytes of the mode and the file name
  const size_t modeLength = GetLength(in + kMagicSize);
  if (modeLength > texts) return false;
  const size_t fileLength = GetLength(in + kMagicSize + 4 + modeLength);
  if (fileLength != texts - modeLength) return false;
  *file = reinterpret_cast<const char*>(in + kFixed + modeLength);
  *length = fileLength;
  return true;
}

// Whether the file name of the octets (empty when they are no linkable name)
// is the `size` bytes at `fileName`.
bool IsFileOf(const unsigned char* octets, size_t octetsSize, const char* fileName, size_t size) {
  const char* file = nullptr;
  size_t length = 0;
  if (!octets || !FileOf(octets, octetsSize, &file, &length)) length = 0;
  return length == size && (size == 0 || std::memcmp(file, fileName, size) == 0);
}

}  // namespace

_SEQUENCE_octet GetDocumentLinkableName(const KelUnicodeString& fileName, const KelUnicodeString& loadMode) {
  const std::string& file = fileName.str();
  const std::string& mode = loadMode.str();
  _SEQUENCE_octet out(LinkableSize(file.size(), mode.size()));
  WriteLinkable(out.data(), file.data(), file.size(), mode.data(), mode.size());
  return out;
}

KelUnicodeString GetFileFromName_B(const _SEQUENCE_octet& linkableName) {
  const char* file;
  size_t length;
  if (!FileOf(linkableName.data(), linkableName.size(), &file, &length)) return KelUnicodeString();
  return KelUnicodeString(file, length);
}

namespace {

// The forms for an attribute access that is no feature of ours, through
// octet sequences; apart, so that the forms for features stay small.
[[gnu::noinline]] HRESULT SetThroughOctets(KelISpecAttrAccess* access, KelISpecAttrKey* key, const char* fileName,
                                           size_t size, const char* loadMode) {
  return access->SetOctets(key, GetDocumentLinkableName(KelUnicodeString(fileName, size), KelUnicodeString(loadMode)),
                           0);
}
[[gnu::noinline]] bool GetThroughOctets(KelISpecAttrAccess* access, KelISpecAttrKey* key, KelString& fileName) {
  const _SEQUENCE_octet octets = access->GetOctets(key, 0);
  const char* file = nullptr;
  size_t length = 0;
  const bool found = FileOf(octets.data(), octets.size(), &file, &length);
  fileName = found ? KelString(file, length) : KelString();
  return found;
}
[[gnu::noinline]] bool SameThroughOctets(KelISpecAttrAccess* access, KelISpecAttrKey* key, const char* fileName,
                                         size_t size) {
  const _SEQUENCE_octet octets = access->GetOctets(key, 0);
  return IsFileOf(octets.data(), octets.size(), fileName, size);
}

}  // namespace

HRESULT KelSetLinkedFileName(KelISpecAttrAccess* access, KelISpecAttrKey* key, const char* fileName, size_t size,
                             const char* loadMode) {
  if (!access || (!fileName && size)) return E_FAIL;
  if (!loadMode) loadMode = "";
  KelFeature* feature = KelFeature::FromAccess(access);
  if (!feature) return SetThroughOctets(access, key, fileName, size, loadMode);
  const size_t modeSize = std::strlen(loadMode);
  unsigned char* out = nullptr;
  const HRESULT hr = feature->ResizeOctets(key, LinkableSize(size, modeSize), &out);
  if (KelSucceeded(hr)) WriteLinkable(out, fileName, size, loadMode, modeSize);
  return hr;
}

bool KelGetLinkedFileName(KelISpecAttrAccess* access, KelISpecAttrKey* key, KelString& fileName) {
  KelFeature* feature = KelFeature::FromAccess(access);
  if (!feature) {
    if (access) return GetThroughOctets(access, key, fileName);
    fileName = KelString();
    return false;
  }
  const auto octets = feature->OctetsSpan(key);
  const char* file = nullptr;
  size_t length = 0;
  const bool found = octets.first && FileOf(octets.first, octets.second, &file, &length);
  fileName = found ? KelString(file, length) : KelString();
  return found;
}

bool KelSameLinkedFileName(KelISpecAttrAccess* access, KelISpecAttrKey* key, const char* fileName, size_t size) {
  if (!fileName && size) return false;
  KelFeature* feature = KelFeature::FromAccess(access);
  if (!feature) return access ? SameThroughOctets(access, key, fileName, size) : size == 0;
  const auto octets = feature->OctetsSpan(key);
  return IsFileOf(octets.first, octets.second, fileName, size);
}
