// Taking over the lists KelIRmaShader::ListParameters and ListNodes hand out.
//
// Those operations append plain pointers that carry one reference each to a
// list the caller deletes. KelRmaAdoptList turns such a list into handles, so
// that every reference is released and the list deleted whatever the caller
// does next:
//
//   for (const KelIRmaParameter_var& parameter : KelRmaParametersOf(shader)) ...
//
// Header-only. Application thread only, like the shader's operations.
#ifndef KEL_CATALOG_KELRMASHADERLISTS_H
#define KEL_CATALOG_KELRMASHADERLISTS_H

#include <memory>
#include <utility>
#include <vector>

#include "catalog/KelRmaInterfaces.h"

// Takes over the references of `list` (one per element, as the operation
// that filled it hands them over), releases them, and deletes the list. The
// result holds each element that answers I, in list order; an element that
// does not, or a null one, is released and left out rather than trusted. A
// null list gives no element.
template <class I>
std::vector<KelVar<I>> KelRmaAdoptList(KelListPtrKelBaseUnknown* list) {
  std::vector<KelVar<I>> items;
  const std::unique_ptr<KelListPtrKelBaseUnknown> owned(list);
  if (!owned) return items;
  items.reserve(static_cast<size_t>(owned->Size()));
  for (KelBaseUnknown* item : *owned) {
    const KelBaseUnknown_var handed(KelAdopt, item);
    KelVar<I> typed(handed.get());
    if (typed) items.push_back(std::move(typed));
  }
  return items;
}

// The parameters of `shader` in list order. `status`, when given, receives
// the result of ListParameters (E_FAIL for a null shader); what a failing
// call appended is adopted all the same.
inline std::vector<KelIRmaParameter_var> KelRmaParametersOf(KelIRmaShader* shader, HRESULT* status = nullptr) {
  KelListPtrKelBaseUnknown* list = nullptr;
  const HRESULT hr = shader ? shader->ListParameters(list) : E_FAIL;
  if (status) *status = hr;
  return KelRmaAdoptList<KelIRmaParameter>(list);
}

// The node shaders of `shader` in list order; `status` as for
// KelRmaParametersOf.
inline std::vector<KelIRmaShader_var> KelRmaNodesOf(KelIRmaShader* shader, HRESULT* status = nullptr) {
  KelListPtrKelBaseUnknown* list = nullptr;
  const HRESULT hr = shader ? shader->ListNodes(list) : E_FAIL;
  if (status) *status = hr;
  return KelRmaAdoptList<KelIRmaShader>(list);
}

#endif
