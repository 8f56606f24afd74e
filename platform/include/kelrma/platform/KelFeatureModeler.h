// The feature modeler: documents, containers, features, start-ups and keyed
// attributes.
//
// A start-up is a type of feature read from a feature catalog (.feat file): a
// name, an optional parent start-up and attribute declarations. A feature is
// made from a start-up, lives in a container of a document, and has one value
// slot per declared attribute (own and inherited). Features are also reached
// as KelISpecObject; start-ups themselves are reached as KelISpecObject too
// (RetrieveSU), and instantiating one makes a feature.
//
// Attribute keys are interned per (attribute name, value type): one key serves
// every start-up that declares that attribute with that type. Keys live for
// the process, and start-ups as long as their catalog is read or a feature
// uses them; both count among KelBaseUnknown::LiveComponents(), so a test
// reads its catalogs before it takes the count.
//
// Links are plain pointers with a reverse index: links never cross
// documents, an aggregating attribute makes the linking feature the linked
// one's father (one father; an aggregation never loops), and unlinking from an
// aggregating attribute detaches the feature without deleting it.
//
// Failures: an operation on an attribute the feature lacks, with a key of the
// wrong value type, at a list position out of range, or on a removed feature,
// writes nothing; setters return E_FAIL and getters return the zero value
// (0, false, 0.0, empty text, empty octets, null).
//
// Ownership: a document owns its containers and features. Pointers returned
// "with one reference" belong to the caller. Lists returned by pointer are
// new and deleted by the caller.
//
// Threading: application thread only.
#ifndef KEL_PLATFORM_KELFEATUREMODELER_H
#define KEL_PLATFORM_KELFEATUREMODELER_H

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/KelBaseUnknown.h"
#include "platform/KelLists.h"
#include "platform/KelMetaClass.h"
#include "platform/KelString.h"
#include "platform/KelVar.h"

typedef std::vector<unsigned char> _SEQUENCE_octet;

// Value type of an attribute.
enum KelAttrType {
  tk_integer = 1,
  tk_boolean,
  tk_double,           // one real
  tk_list_double,      // list of reals
  tk_string,           // Unicode text
  tk_octet,            // octet sequence
  tk_specobject,       // link to one feature
  tk_list_specobject,  // list of links
};

class KelISpecObject;
class KelIContainer;

class KEL_EXPORT KelISpecAttrKey : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelISpecAttrKey)
 public:
  virtual const char* GetName() const = 0;
  virtual KelAttrType GetType() const = 0;
  // Platform use: the small integer the modeler interned the key under, or -1
  // for a key the modeler did not make (such a key is never an attribute).
  virtual int GetKeyId() const { return -1; }
};

// One attribute that links a feature: the linking feature and the key.
struct KelPointingAttribute {
  KelVar<KelISpecObject> feature;
  KelVar<KelISpecAttrKey> key;
  bool operator==(const KelPointingAttribute& o) const {
    return feature.get() == o.feature.get() && key.get() == o.key.get();
  }
};
typedef KelList<KelPointingAttribute> KelListOfPointingAttributes;

class KEL_EXPORT KelISpecAttrAccess : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelISpecAttrAccess)
 public:
  // 1 when the feature's start-up declares the key's attribute with the key's
  // type; 0 otherwise (also for a null key).
  virtual int HasAttribute(KelISpecAttrKey* key) = 0;
  // 1 when the attribute holds a value (a list holds a value once it has one
  // element).
  virtual int IsValuated(KelISpecAttrKey* key) = 0;
  virtual HRESULT UnsetValue(KelISpecAttrKey* key) = 0;

  virtual int GetInteger(KelISpecAttrKey* key, int position = 0) = 0;
  virtual HRESULT SetInteger(KelISpecAttrKey* key, int value, int position = 0) = 0;
  virtual bool GetBoolean(KelISpecAttrKey* key, int position = 0) = 0;
  virtual HRESULT SetBoolean(KelISpecAttrKey* key, int value, int position = 0) = 0;
  virtual KelUnicodeString GetString(KelISpecAttrKey* key, int position = 0) = 0;
  virtual HRESULT SetString(KelISpecAttrKey* key, const KelUnicodeString& value, int position = 0) = 0;

  // Single real: position 0. List of reals: positions 1..N read or write
  // element N; SetReal at 0 or at N+1 appends; other positions fail.
  virtual double GetReal(KelISpecAttrKey* key, int position = 0) = 0;
  virtual HRESULT SetReal(KelISpecAttrKey* key, double value, int position = 0) = 0;
  // Number of values of a list attribute (0 when unvalued); 1 or 0 for a
  // single-valued one.
  virtual int GetListSize(KelISpecAttrKey* key) = 0;

  virtual _SEQUENCE_octet GetOctets(KelISpecAttrKey* key, int position = 0) = 0;
  virtual HRESULT SetOctets(KelISpecAttrKey* key, const _SEQUENCE_octet& value, int position = 0) = 0;

  // The linked feature (single link: position 0; list: 1..N), with one
  // reference, or null.
  virtual KelISpecObject* GetSpecObject(KelISpecAttrKey* key, int position = 0) = 0;
  // Single link: links `feature` (null unlinks). List: appends it at
  // position 0, inserts before `position` otherwise. An aggregating attribute
  // makes this feature the linked one's father. `reserved1`/`reserved2` are
  // false and 0.
  virtual HRESULT SetSpecObject(KelISpecAttrKey* key, KelISpecObject* feature, int position = 0, bool reserved1 = false,
                                int reserved2 = 0) = 0;
  // Takes the first occurrence of `feature` off the list (or unlinks a single
  // link to it). E_FAIL when it is not there.
  virtual HRESULT RemoveSpecObject(KelISpecAttrKey* key, KelISpecObject* feature) = 0;
  // New list of the linked features (1-based), or null when the attribute is
  // missing or holds nothing. The caller deletes it.
  virtual KelListValKelBaseUnknown_var* ListSpecObjects(KelISpecAttrKey* key, int reserved = 0) = 0;
};

class KEL_EXPORT KelISpecObject : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelISpecObject)
 public:
  // The feature's type name: the name of its start-up (empty once removed).
  virtual KelUnicodeString GetTypeName() = 0;
  // The feature's own name, given at instantiation (empty once removed).
  virtual KelUnicodeString GetDisplayName() = 0;
  // The aggregating feature, with one reference; null at the top.
  virtual KelISpecObject* GetFather() = 0;
  // The container holding the feature, with one reference; null for a
  // start-up or a removed feature.
  virtual KelIContainer* GetContainer() = 0;
  // The start-up of the feature (itself for a start-up), with one reference;
  // null once removed.
  virtual KelISpecObject* GetStartUp() = 0;
  // The feature it was instantiated from (or the one set by
  // ChangeReference), with one reference; null when none or removed.
  virtual KelISpecObject* GetReference() = 0;
  // 1 for a start-up.
  virtual int IsStartUp() = 0;
  // Attributes of other features that still link this one, from features
  // answering `interfaceName` (every feature when empty). New list, deleted by
  // the caller; null when none. Costs what it returns.
  virtual KelListOfPointingAttributes* ListPointingAttributes(const char* interfaceName,
                                                              const KelUnicodeString& reserved1,
                                                              const KelUnicodeString& reserved2) = 0;
  // A new feature made from this one (a start-up, or a feature whose values
  // and plain links are copied; aggregated children are not), in `container`
  // (null: this feature's container), referring to this one. One reference,
  // or null: a removed feature, no open container of ours, or a feature with
  // plain links copied into another document.
  virtual KelISpecObject* Instanciate(const KelUnicodeString& name, KelIContainer* container, void* reserved) = 0;
};

class KEL_EXPORT LifeCycleObject : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(LifeCycleObject)
 public:
  // Deletes the feature and what it aggregates and cuts every link to them.
  // Handles still held stay safe: their operations fail cleanly.
  virtual HRESULT Remove(int reserved = 0) = 0;
};

class KelDocument;

class KEL_EXPORT KelIContainer : public KelBaseUnknown {
  KEL_DECLARE_INTERFACE(KelIContainer)
 public:
  // The name the container was made under; never null.
  virtual const char* GetContainerName() = 0;
  // The document that owns the container (no reference added); null once
  // the document is closed.
  virtual KelDocument* GetDocument() = 0;
  // New list of the container's features in creation order (caller deletes).
  virtual KelListValKelBaseUnknown_var* ListMembers() = 0;
};

typedef KelVar<KelISpecAttrKey> KelISpecAttrKey_var;
typedef KelVar<KelISpecAttrAccess> KelISpecAttrAccess_var;
typedef KelVar<KelISpecObject> KelISpecObject_var;
typedef KelVar<LifeCycleObject> LifeCycleObject_var;
typedef KelVar<KelIContainer> KelIContainer_var;

KEL_DEFINE_INTERFACE(KelISpecAttrKey, KelBaseUnknown,
                     {0x6b3f1a01, 0x1d2e, 0x4c11, {0x9a, 0x01, 0x5e, 0x11, 0x00, 0x00, 0x00, 0x01}})
KEL_DEFINE_INTERFACE(KelISpecAttrAccess, KelBaseUnknown,
                     {0x6b3f1a01, 0x1d2e, 0x4c11, {0x9a, 0x01, 0x5e, 0x11, 0x00, 0x00, 0x00, 0x02}})
KEL_DEFINE_INTERFACE(KelISpecObject, KelBaseUnknown,
                     {0x6b3f1a01, 0x1d2e, 0x4c11, {0x9a, 0x01, 0x5e, 0x11, 0x00, 0x00, 0x00, 0x03}})
KEL_DEFINE_INTERFACE(LifeCycleObject, KelBaseUnknown,
                     {0x6b3f1a01, 0x1d2e, 0x4c11, {0x9a, 0x01, 0x5e, 0x11, 0x00, 0x00, 0x00, 0x04}})
KEL_DEFINE_INTERFACE(KelIContainer, KelBaseUnknown,
                     {0x6b3f1a01, 0x1d2e, 0x4c11, {0x9a, 0x01, 0x5e, 0x11, 0x00, 0x00, 0x00, 0x05}})

// --- walking a container's members ---
// Members keep their positions (creation order, new ones at the end) until
// the container closes up the gaps its removed members left; its layout
// number changes then. So a caller that walked a container up to a position
// finds the members added since from that position on, for as long as the
// layout number is the one it saw.
//
// Calls `each(member, position, context)` for every live member at a
// position from `from` on, in creation order, no reference added, until
// `each` returns false. Returns the position after the last member visited:
// the end of the members when the walk ran through. Costs what it visits; no
// list is made. A container that is not the modeler's is walked through
// ListMembers.
KEL_EXPORT size_t KelWalkMembers(KelIContainer* container, size_t from, bool (*each)(KelISpecObject*, size_t, void*),
                                 void* context);
// The same with any callable `bool(KelISpecObject*, size_t position)` or
// `bool(KelISpecObject*)`.
template <class Fn>
size_t KelWalkMembers(KelIContainer* container, size_t from, Fn&& each) {
  using Callable = typename std::remove_reference<Fn>::type;
  return KelWalkMembers(
      container, from,
      [](KelISpecObject* member, size_t position, void* context) {
        Callable& fn = *static_cast<Callable*>(context);
        if constexpr (std::is_invocable<Callable&, KelISpecObject*, size_t>::value) return bool(fn(member, position));
        else return bool(fn(member));
      },
      const_cast<void*>(static_cast<const void*>(&each)));
}
// The layout number of `container` (see above); it changes when positions
// move. A container that is not the modeler's has a new one at every call.
KEL_EXPORT unsigned long KelMembersLayout(KelIContainer* container);
// The live member at `position`, no reference added; null for a removed
// member's place or a position past the end. While the layout number stays
// the same, a position holds the member it held or, once that is removed,
// nothing. Constant time for the modeler's containers.
KEL_EXPORT KelISpecObject* KelMemberAt(KelIContainer* container, size_t position);

// --- documents ---
// A document owns containers and the features in them. Closing (destroying)
// a document removes every feature; handles still held stay safe.
class KEL_EXPORT KelDocument {
 public:
  KelDocument();
  ~KelDocument();
  KelDocument(const KelDocument&) = delete;
  KelDocument& operator=(const KelDocument&) = delete;

  // The container of that name, created on first use; one reference. Null
  // for a null name.
  KelIContainer* GetContainer(const char* name = "Features");
  // New list of the containers, in creation order (caller deletes).
  KelListValKelBaseUnknown_var* ListContainers();
  // Number of live features in the document.
  int FeatureCount() const;

  // Implementation object; platform use.
  class Impl;
  Impl* GetImplementation() const { return _impl; }

 private:
  Impl* _impl;
};

// --- documents on disk ---
// Saves `document` to `path`: written to a new file beside it, then renamed
// over the old one, so a failed save leaves the previous file as it was.
// S_OK, or E_FAIL with *error (when given) saying what went wrong.
KEL_EXPORT HRESULT KelSaveDocument(KelDocument& document, const std::string& path, std::string* error = nullptr);
// Loads the document saved at `path`, or null with *error naming the file and
// the place of the first problem; nothing is loaded then.
KEL_EXPORT KelDocument* KelLoadDocument(const std::string& path, std::string* error = nullptr);
// The same on a file the caller opened: KelWriteDocument writes the text at
// the file's offset and neither flushes nor closes it; KelReadDocument reads
// from the file's offset to its end. `name` names the file in the messages.
KEL_EXPORT HRESULT KelWriteDocument(KelDocument& document, int fd, const std::string& name,
                                    std::string* error = nullptr);
KEL_EXPORT KelDocument* KelReadDocument(int fd, const std::string& name, std::string* error = nullptr);
// True when `feature` (a feature or a start-up) was read from a document
// file whose start-up no catalog declares, such as a shader of a kind whose
// framework is not installed ("kind not installed"). Such a feature keeps
// what the file held and is saved back unchanged, but has none of its
// kind's attributes or behaviour: operations that need the kind should be
// refused. Gives the start-up's name and catalog file when asked; false
// (and nothing given) for any other feature and for null.
KEL_EXPORT bool KelIsOpaqueFeature(KelISpecObject* feature, std::string* startUp = nullptr,
                                   std::string* catalog = nullptr);

// --- feature catalogs ---
// Reads the catalog `catalogFile` (such as "KelRmaCatalog.feat") if it was not
// read yet: the file share/kelrma/feat/<catalogFile> of the first root that
// has one, and every share/kelrma/feat/<catalogFile>.d/*.feat over all roots
// (a file name found in two roots is read from the first), the parts in name
// order. A start-up may derive from one of this catalog or of one read
// before. Returns S_OK, or E_FAIL with *error naming the file, the line and
// what is wrong; a catalog whose own file fails is not used at all, and the
// failure is remembered until the catalogs are forgotten. A part that fails
// (it does not parse, or its start-ups do not resolve) is left out with a
// data diagnostic naming its file, line and start-ups (KelDataDiagnostics),
// and the rest of the catalog is used.
KEL_EXPORT HRESULT KelLoadFeatureCatalog(const char* catalogFile, std::string* error = nullptr);
// Forgets every catalog read (features keep their start-ups alive); the next
// use reads the files again. Test and host use.
KEL_EXPORT void KelForgetFeatureCatalogs();

// --- services ---
// A key record: catalog (client) name, start-up name, attribute name, and the
// cached key (null until resolved). Constant data except `_key`.
struct KEL_EXPORT KelSpecAttrKeyServices {
  const char* _catalogName;
  const char* _startUpName;
  const char* _attributeName;
  KelISpecAttrKey* _key;

  // Resolves the record's key (the attribute of that start-up, in the catalogs
  // read so far or in `access`'s feature), stores it in the record and returns
  // it, no reference added. Null, and nothing stored, when `access` is null or
  // the start-up or attribute is unknown.
  static KelISpecAttrKey* Get(KelSpecAttrKeyServices& record, KelISpecAttrAccess* access);
};

// A handler on one start-up of a catalog file: `startUpType` is the start-up's
// name, `clientId` is not used, `catalogName` the catalog file (such as
// "KelRmaCatalog.feat"), read on first need.
class KEL_EXPORT KelOsmSUHandler {
 public:
  KelOsmSUHandler(const KelUnicodeString& startUpType, const KelUnicodeString& clientId,
                  const KelUnicodeString& catalogName);
  // The start-up (one reference in the handle), or a null handle and E_FAIL.
  HRESULT RetrieveSU(KelISpecObject_var& startUp);
  // A new feature of the start-up in `container`; E_FAIL and a null handle
  // when the start-up or the container is missing.
  HRESULT Instanciate(KelISpecObject_var& newFeature, KelIContainer* container, const KelUnicodeString& name);

 private:
  KelUnicodeString _type, _client, _catalog;
};

// A copy of `feature` and of everything it aggregates, in `container` (null:
// the feature's own); links inside the copied tree point to the copies, links
// outside are kept. The copy of `feature` is named `name` (its own name when
// empty) and has no father. Returns the copy's `interfaceName` interface
// (its identity when empty) with one reference, or null, leaving nothing
// behind: a removed feature, no open container of ours, a link leaving the
// tree when the copy goes to another document, or an interface the copy
// does not answer.
KEL_EXPORT KelBaseUnknown* InstanciateForCopy(const KelISpecObject_var& feature, const KelUnicodeString& name,
                                              const KelIContainer_var& container, const char* interfaceName,
                                              void* associations);

// The feature now has `startUp` as its start-up: values of attributes that the
// new start-up declares with the same key are kept, others dropped (links
// cut). A link whose attribute aggregates under one start-up and not under
// the other is linked again: it takes its feature from any former father, or
// lets it go to the top. E_FAIL, nothing changed, when either is not ours,
// the feature is removed, `startUp` is not a start-up, or a link would come
// to aggregate an ancestor of the feature.
KEL_EXPORT HRESULT KelSpecChangeStartUp(KelISpecObject* feature, KelISpecObject* startUp);

class KEL_EXPORT KelSpecObjServices {
 public:
  // The feature now refers to `reference` (GetReference). E_FAIL when either
  // is not ours, the feature is removed or is `reference`, or `reference` is
  // removed. `flag` is 1.
  static HRESULT ChangeReference(KelISpecObject* feature, KelISpecObject* reference, int flag);
};

#endif
