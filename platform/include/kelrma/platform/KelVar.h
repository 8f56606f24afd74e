// `_var` handles: the one way code holds a reference on an interface.
//
// KelVar<I> built from any component pointer queries it for I (null when the
// component does not support I); copying adds a reference, moving steals it,
// destruction releases it. A reference handed over by a contract (an out
// argument, a getter "with one reference") is adopted with KelAdopt, which
// does not add one. Using a null handle through -> or * throws
// KelNullHandleError naming the interface.
//
// A handle owns the one reference it holds and nothing else. Like the
// components it points to, a handle belongs to the application thread.
#ifndef KEL_PLATFORM_KELVAR_H
#define KEL_PLATFORM_KELVAR_H

#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/KelBaseUnknown.h"
#include "platform/KelMetaClass.h"

// The modeler's null-handle error; what() reads "null handle used: <I>_var".
class KelNullHandleError : public std::logic_error {
 public:
  explicit KelNullHandleError(const char* interfaceName)
      : std::logic_error(std::string("null handle used: ") + interfaceName + "_var") {}
};

struct KelAdoptTag {};
constexpr KelAdoptTag KelAdopt{};
// Sharing a pointer already known to be an I (such as an attribute key handed
// out without a reference) adds one reference and makes no query.
struct KelShareTag {};
constexpr KelShareTag KelShare{};

template <class I>
class KelVar {
 public:
  // A null handle.
  KelVar() noexcept : _p(nullptr) {}
  KelVar(std::nullptr_t) noexcept : _p(nullptr) {}  // NOLINT

  // Queries `component` for I; null when it is null or does not support I.
  template <class J, class = typename std::enable_if<std::is_base_of<KelBaseUnknown, J>::value>::type>
  KelVar(J* component) : _p(nullptr) {  // NOLINT: implicit, as a handle is made from any pointer
    if (component) {
      void* out = nullptr;
      if (KelSucceeded(static_cast<KelBaseUnknown*>(component)->QueryInterface(I::ClassId(), &out)))
        _p = static_cast<I*>(out);
    }
  }
  // Takes over the reference carried by `p`.
  KelVar(KelAdoptTag, I* p) noexcept : _p(p) {}
  // Shares `p`: adds a reference of its own.
  KelVar(KelShareTag, I* p) noexcept : _p(p) {
    if (_p) _p->AddRef();
  }

  // A copy adds a reference; a move steals it and leaves `other` null.
  KelVar(const KelVar& other) noexcept : _p(other._p) {
    if (_p) _p->AddRef();
  }
  KelVar(KelVar&& other) noexcept : _p(other._p) { other._p = nullptr; }
  // From a handle on another interface: queries its object for I.
  template <class J>
  KelVar(const KelVar<J>& other) : KelVar(other.get()) {}  // NOLINT: query for I

  ~KelVar() {
    if (_p) _p->Release();
  }

  KelVar& operator=(const KelVar& other) noexcept {
    if (other._p) other._p->AddRef();
    Reset(other._p);
    return *this;
  }
  KelVar& operator=(KelVar&& other) noexcept {
    if (this != &other) {
      Reset(other._p);
      other._p = nullptr;
    }
    return *this;
  }
  KelVar& operator=(std::nullptr_t) noexcept {
    Reset(nullptr);
    return *this;
  }

  // The interface; throws KelNullHandleError when the handle is null.
  I* operator->() const {
    if (!_p) throw KelNullHandleError(I::ClassName());
    return _p;
  }
  I& operator*() const {
    if (!_p) throw KelNullHandleError(I::ClassName());
    return *_p;
  }
  // The pointer (null for a null handle), no reference added.
  operator I*() const noexcept { return _p; }  // NOLINT: handles pass where pointers are expected
  I* get() const noexcept { return _p; }

  // Releases the held reference and adopts `p`'s.
  void Attach(I* p) noexcept { Reset(p); }
  // Gives up the held reference to the caller without releasing it.
  I* Detach() noexcept {
    I* p = _p;
    _p = nullptr;
    return p;
  }
  // Releases the held reference and returns the slot for an out argument that
  // hands over one reference.
  I** Put() noexcept {
    Reset(nullptr);
    return &_p;
  }

 private:
  void Reset(I* p) noexcept {
    I* old = _p;
    _p = p;
    if (old) old->Release();
  }
  I* _p;
};

// True when both handles hold the same pointer (not a test of identity: two
// interfaces of one object compare unequal).
template <class I, class J>
bool operator==(const KelVar<I>& a, const KelVar<J>& b) {
  return a.get() == b.get();
}

typedef KelVar<KelBaseUnknown> KelBaseUnknown_var;

#endif
