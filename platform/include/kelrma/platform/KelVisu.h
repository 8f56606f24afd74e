// Visualization events: features tell the display that something changed.
//
// Every feature answers KelIModelEvents. Dispatch hands the event to every
// registered observer, in registration order. Observers are the host's (or a
// test's); they are not reference-counted and must be removed before they die.
// An event belongs to its sender and lives only while it is delivered; an
// observer that wants its data copies it.
//
// Threading: application thread only.
#ifndef KEL_PLATFORM_KELVISU_H
#define KEL_PLATFORM_KELVISU_H

#include "platform/KelBaseUnknown.h"
#include "platform/KelMetaClass.h"
#include "platform/KelVar.h"

// Id of the graphic-material interface of the display: the interface whose
// attributes a KelModifyAttribut about a material names.
KEL_EXPORT const IID& IID_KelIGraphicMaterial();

enum KelAttributKind { KelAttributKindAll = 0, KelAttributKindColor = 1, KelAttributKindGeometry = 2 };

// A place in the model; may be empty. Holds a reference on its object.
class KEL_EXPORT KelPathElement {
 public:
  explicit KelPathElement(KelBaseUnknown* object = nullptr) : _object(object) {}
  // The object's identity, no reference added; null for an empty path.
  KelBaseUnknown* GetObject() const { return _object.get(); }

 private:
  KelBaseUnknown_var _object;
};

class KEL_EXPORT KelModelNotification {
 public:
  virtual ~KelModelNotification() = default;
  // The event's kind, such as "KelModifyAttribut"; never null.
  virtual const char* GetEventName() const = 0;
};

// "The graphic attributes of `object` changed." `object` is kept as given
// (no reference); `handle` and `path` hold theirs.
class KEL_EXPORT KelModifyAttribut : public KelModelNotification {
 public:
  KelModifyAttribut(KelBaseUnknown* object, const KelBaseUnknown_var& handle, const IID& interfaceId,
                    KelAttributKind kind, const KelPathElement& path)
      : _object(object), _handle(handle), _interfaceId(interfaceId), _kind(kind), _path(path) {}
  const char* GetEventName() const override { return "KelModifyAttribut"; }
  KelBaseUnknown* GetObject() const { return _object; }
  const KelBaseUnknown_var& GetHandle() const { return _handle; }
  const IID& GetInterfaceId() const { return _interfaceId; }
  KelAttributKind GetKind() const { return _kind; }
  const KelPathElement& GetPath() const { return _path; }

 private:
  KelBaseUnknown* _object;
  KelBaseUnknown_var _handle;
  IID _interfaceId;
  KelAttributKind _kind;
  KelPathElement _path;
};

class KEL_EXPORT KelIModelEvents : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIModelEvents)
 public:
  // Delivers `event` to the observers and returns S_OK; a removed feature
  // delivers nothing and returns E_FAIL.
  virtual HRESULT Dispatch(KelModelNotification& event) = 0;
};
typedef KelVar<KelIModelEvents> KelIModelEvents_var;
KEL_DEFINE_INTERFACE(KelIModelEvents, KelBaseUnknown,
                     {0x6b3f1a01, 0x1d2e, 0x4c11, {0x9a, 0x01, 0x5e, 0x11, 0x00, 0x00, 0x00, 0x10}})

class KEL_EXPORT KelModelObserver {
 public:
  virtual ~KelModelObserver() = default;
  // `source` is the feature whose KelIModelEvents dispatched the event.
  virtual void OnModelEvent(KelBaseUnknown* source, const KelModelNotification& event) = 0;
};
// Registers `observer` (once; null is ignored).
KEL_EXPORT void KelAddModelObserver(KelModelObserver* observer);
// Unregisters `observer`; it is not told any event from now on, even one
// being delivered.
KEL_EXPORT void KelRemoveModelObserver(KelModelObserver* observer);
// Sends `event` to the observers registered when the delivery starts, minus
// those removed meanwhile; what KelIModelEvents::Dispatch does. An observer
// that throws is skipped, the others are still told.
KEL_EXPORT void KelDispatchToObservers(KelBaseUnknown* source, const KelModelNotification& event);

#endif
