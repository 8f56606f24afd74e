// The frame of every attribute operation of the library's extensions: the
// attribute access of the extended feature and one attribute key, both held
// for the length of the operation and released when the frame goes out of
// scope.
//
// A frame is "open" when the extended object gives attribute access, the key
// resolves and the feature has the attribute; an operation that finds its
// frame closed fails with E_FAIL and changes nothing. Whether the feature has
// the attribute is asked only when needed: a valuated attribute is one it has.
//
// Internal to the library; not installed.
#ifndef KEL_CATALOG_KELRMAATTRFRAME_H
#define KEL_CATALOG_KELRMAATTRFRAME_H

#include "catalog/KelKeySetKelRmaCatalog.h"
#include "platform/KelFeatureModeler.h"
#include "platform/KelVar.h"

// A frame over an attribute access (or null) that the caller keeps alive
// while the frame lives: it holds nothing, so it costs nothing to make.
class KelRmaAccessFrame {
 public:
  KelRmaAccessFrame(KelISpecAttrAccess* access, KelRmaKeyGetter getter) : _access(access) { Open(getter); }
  KelRmaAccessFrame(const KelRmaAccessFrame&) = delete;
  KelRmaAccessFrame& operator=(const KelRmaAccessFrame&) = delete;

  // The feature has the attribute (and access and key exist); asked of the
  // feature on the first call.
  bool IsOpen() const {
    if (!_openKnown) {
      _open = _key && _access->HasAttribute(_key) != 0;
      _openKnown = true;
    }
    return _open;
  }
  // The attribute holds a value; false on a closed frame. An attribute holds
  // a value only where the feature has it, so a frame found valuated is open.
  bool IsValuated() const {
    if (_openKnown && !_open) return false;
    const bool valuated = _key && _access->IsValuated(_key) != 0;
    if (valuated) _open = _openKnown = true;
    return valuated;
  }

  KelISpecAttrAccess* operator->() const { return _access; }
  KelISpecAttrKey* Key() const { return _key; }

 private:
  void Open(KelRmaKeyGetter getter) {
    if (!_access) return;
    // The key set's keys live for the process: no reference is taken.
    _key = getter(_access);
  }
  KelISpecAttrAccess* _access;
  KelISpecAttrKey* _key = nullptr;
  mutable bool _open = false;
  mutable bool _openKnown = false;
};

namespace kel_rma_frame {
// The reference a frame takes on the feature behind an extension, made before
// the frame opens.
struct Held {
  explicit Held(KelBaseUnknown* extension) : access(extension->GetImpl()) {}
  Held() = default;
  KelISpecAttrAccess_var access;
};
}  // namespace kel_rma_frame

class KelRmaAttrFrame : private kel_rma_frame::Held, public KelRmaAccessFrame {
 public:
  // `extension` is the data extension (or any component) whose GetImpl is
  // the feature; `getter` gives the key from that feature's attribute access.
  KelRmaAttrFrame(KelBaseUnknown* extension, KelRmaKeyGetter getter)
      : Held(extension), KelRmaAccessFrame(Held::access.get(), getter) {}
  // The same over an attribute access (or null) that the caller keeps alive
  // while the frame lives.
  KelRmaAttrFrame(KelISpecAttrAccess* access, KelRmaKeyGetter getter) : KelRmaAccessFrame(access, getter) {}
};

// The operations that read or write one plain attribute of the extended
// feature through a frame. Setters: E_FAIL when the feature lacks the
// attribute, else S_OK whatever the write reported. Getters: E_FAIL, the out
// argument untouched, when the attribute is missing or holds no value. Texts
// are exchanged as 8-bit text and stored as Unicode text, byte for byte.
// Each over the attribute access of the feature (or null) that the caller
// keeps alive.
HRESULT KelRmaSetText(KelISpecAttrAccess* access, KelRmaKeyGetter key, const KelString& text);
HRESULT KelRmaGetText(KelISpecAttrAccess* access, KelRmaKeyGetter key, KelString& text);
HRESULT KelRmaSetInteger(KelISpecAttrAccess* access, KelRmaKeyGetter key, int value);
HRESULT KelRmaGetInteger(KelISpecAttrAccess* access, KelRmaKeyGetter key, int& value);

// The type name (the start-up's name) of the extended feature; E_FAIL, the
// out argument untouched, when the extended object is no feature.
HRESULT KelRmaGetTypeName(KelBaseUnknown* extension, KelString& type);

#endif
