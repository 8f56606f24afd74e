// Basic types of the host platform: result codes, interface ids, export macro.
//
// Result codes are 32-bit signed integers: any code that is not negative is a
// success. HRESULT is fixed at 32 bits (not `long`) so that 0x80004005 is
// negative on every ABI.
//
// Plain values: nothing here owns anything or keeps state, so any thread may
// use them.
#ifndef KEL_PLATFORM_KELTYPES_H
#define KEL_PLATFORM_KELTYPES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#define KEL_EXPORT __attribute__((visibility("default")))

typedef int32_t HRESULT;
typedef uint32_t ULONG;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

inline bool KelSucceeded(HRESULT hr) { return hr >= 0; }
inline bool KelFailed(HRESULT hr) { return hr < 0; }

// A 128-bit interface or class id; equal when all 16 bytes are.
struct KelGUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef KelGUID IID;
typedef KelGUID CLSID;

inline bool operator==(const KelGUID& a, const KelGUID& b) { return std::memcmp(&a, &b, sizeof(KelGUID)) == 0; }
inline bool operator!=(const KelGUID& a, const KelGUID& b) { return !(a == b); }

#endif
