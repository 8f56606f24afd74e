// Catalog parts that frameworks contribute at run time.
//
// A framework whose kinds come from data of its own format, rather than from
// .feat, .msg and .rsc files, hands the platform what those files would
// hold: start-ups for a feature catalog, and keys of message and resource
// catalogs. The platform serves them as if they had been read from files.
//
// Feature catalogs: a part is text in the syntax of a .feat file. The parts
// of a catalog are resolved after the catalog's files, in the order they were
// added, each one on its own: a part with a fault is refused alone (its
// message, "<part>:<line>: what", is returned and added to
// KelDataDiagnostics) and the catalog and the other parts stay usable. A
// part added after its catalog was read is resolved and committed at once.
// Parts live for the process and are used again when the catalogs are read
// anew after KelForgetFeatureCatalogs.
//
// Message and resource catalogs: contributed keys are looked up after every
// file of that catalog over the roots, so an installed file can override a
// contributed text (a translation, a corrected label). They live for the
// process, through KelReloadCatalogs and KelAddRoot.
//
// Sources: a framework registers a function that contributes its parts,
// with a static KelFeatureCatalogSource, as it enters dictionary rows. The
// function is called once per process, just after the catalog is first read
// (or at registration, when the catalog was read before), so a document that
// names a contributed start-up loads whoever asks for the catalog first.
//
// Threading: the application thread only.
#ifndef KEL_PLATFORM_KELCATALOGPARTS_H
#define KEL_PLATFORM_KELCATALOGPARTS_H

#include <string>
#include <utility>
#include <vector>

#include "platform/KelTypes.h"

// Adds the start-ups in `text` (.feat syntax) to catalog `catalogFile` (such
// as "KelRmaCatalog.feat"); `partName` names the part in messages. S_OK, or
// E_FAIL with *error (when given) when the part is refused; a part for a
// catalog not read yet is kept and S_OK returned (its faults are reported
// when the catalog is read).
KEL_EXPORT HRESULT KelAddFeatureCatalogPart(const char* catalogFile, const char* partName, const std::string& text,
                                            std::string* error = nullptr);

typedef std::vector<std::pair<std::string, std::string>> KelCatalogEntries;
// Keys of message catalog `catalogName` (default language); a key given again
// replaces the text contributed before. An unsafe catalog name is ignored.
KEL_EXPORT void KelAddMessageEntries(const char* catalogName, const KelCatalogEntries& entries);
// Keys of resource catalog `catalogName`, as for KelAddMessageEntries.
KEL_EXPORT void KelAddResourceEntries(const char* catalogName, const KelCatalogEntries& entries);

// Constructing one registers `contribute` as a source of parts of catalog
// `catalogFile`. Sources are never withdrawn (frameworks are never unloaded).
class KEL_EXPORT KelFeatureCatalogSource {
 public:
  KelFeatureCatalogSource(const char* catalogFile, void (*contribute)());
  KelFeatureCatalogSource(const KelFeatureCatalogSource&) = delete;
  KelFeatureCatalogSource& operator=(const KelFeatureCatalogSource&) = delete;
};

#endif
