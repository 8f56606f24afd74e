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

struct Length {
  unsigned char bytes[4];
};

Length LengthOf(size_t size) {
  const uint32_t n = static_cast<uint32_t>(size);
  Length length;
  for (int i = 0; i < 4; ++i) length.bytes[i] = static_cast<unsigned char>(n >> (8 * i));
  return length;
}

// The pieces of a linkable name, in order, for a writer to join.
struct Pieces {
  Pieces(const char* file, size_t fileSize, const char* mode, size_t modeSize)
      : modeLength(LengthOf(modeSize)),
        fileLength(LengthOf(fileSize)),
        parts{{kMagic, kMagicSize}, {modeLength.bytes, 4}, {mode, modeSize}, {fileLength.bytes, 4}, {file, fileSize}} {}
  Length modeLength, fileLength;
  std::pair<const void*, size_t> parts[5];
};

// Reads one length-prefixed text at `pos`; false when it does not fit.
bool GetText(const unsigned char* in, size_t size, size_t& pos, const char** text, size_t* length) {
  if (size - pos < 4) return false;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(in[pos + i]) << (8 * i);
  pos += 4;
  if (size - pos < n) return false;
  *text = reinterpret_cast<const char*>(in + pos);
  *length = n;
  pos += n;
  return true;
}

// The file name inside a linkable name, in place; false when the octets are
// no linkable name.
bool FileOf(const unsigned char* in, size_t size, const char** file, size_t* length) {
  if (size < kMagicSize || std::memcmp(in, kMagic, kMagicSize) != 0) return false;
  size_t pos = kMagicSize;
  const char* mode;
  size_t modeLength;
  return GetText(in, size, pos, &mode, &modeLength) && GetText(in, size, pos, file, length) && pos == size;
}

}  // namespace

_SEQUENCE_octet GetDocumentLinkableName(const KelUnicodeString& fileName, const KelUnicodeString& loadMode) {
  const Pieces pieces(fileName.str().data(), fileName.str().size(), loadMode.str().data(), loadMode.str().size());
  _SEQUENCE_octet out;
  size_t size = 0;
  for (const auto& part : pieces.parts) size += part.second;
  out.reserve(size);
  for (const auto& part : pieces.parts) {
    const unsigned char* bytes = static_cast<const unsigned char*>(part.first);
    out.insert(out.end(), bytes, bytes + part.second);
  }
  return out;
}

KelUnicodeString GetFileFromName_B(const _SEQUENCE_octet& linkableName) {
  const char* file;
  size_t length;
  if (!FileOf(linkableName.data(), linkableName.size(), &file, &length)) return KelUnicodeString();
  return KelUnicodeString(file, length);
}

HRESULT KelSetLinkedFileName(KelISpecAttrAccess* access, KelISpecAttrKey* key, const char* fileName, size_t size,
                             const char* loadMode) {
  if (!access || (!fileName && size)) return E_FAIL;
  if (!loadMode) loadMode = "";
  if (KelFeature* feature = KelFeature::FromAccess(access)) {
    const Pieces pieces(fileName, size, loadMode, std::strlen(loadMode));
    return feature->SetOctetsParts(key, pieces.parts, 5);
  }
  return access->SetOctets(key, GetDocumentLinkableName(KelUnicodeString(fileName, size), KelUnicodeString(loadMode)),
                           0);
}

bool KelGetLinkedFileName(KelISpecAttrAccess* access, KelISpecAttrKey* key, KelString& fileName) {
  const char* file = nullptr;
  size_t length = 0;
  bool found = false;
  if (KelFeature* feature = KelFeature::FromAccess(access)) {
    const auto octets = feature->OctetsSpan(key);
    found = octets.first && FileOf(octets.first, octets.second, &file, &length);
    fileName = found ? KelString(file, length) : KelString();
    return found;
  }
  if (access) {
    const _SEQUENCE_octet octets = access->GetOctets(key, 0);
    found = FileOf(octets.data(), octets.size(), &file, &length);
    fileName = found ? KelString(file, length) : KelString();
    return found;
  }
  fileName = KelString();
  return false;
}
