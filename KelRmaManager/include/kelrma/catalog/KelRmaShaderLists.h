// Taking over what shaders hand out: the lists of KelIRmaShader::ListParameters
// and ListNodes, the node of KelIRmaParameter::GetNode and the shader of
// KelIRmaShaderSupport::GetShader.
//
// The list operations append plain pointers that carry one reference each to
// a list the caller deletes; the getters write one reference to an out
// argument. The helpers here turn both into handles, so that every reference
// is released (and the list deleted) whatever the caller does next:
//
//   for (const KelIRmaParameter_var& parameter : KelRmaParametersOf(shader)) ...
//   KelIRmaShader_var node = KelRmaNodeOf(parameter);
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

// The node shader linked to `parameter`, or null when nothing is linked, the
// linked feature is no shader or `parameter` is null. `status`, when given,
// receives the result of GetNode (E_FAIL for a null parameter).
inline KelIRmaShader_var KelRmaNodeOf(KelIRmaParameter* parameter, HRESULT* status = nullptr) {
  KelIRmaShader* node = nullptr;
  const HRESULT hr = parameter ? parameter->GetNode(&node) : E_FAIL;
  if (status) *status = hr;
  // A failing call hands over no reference, whatever it left in `node`.
  return KelIRmaShader_var(KelAdopt, KelFailed(hr) ? nullptr : node);
}

// The shader of `material` (any component answering KelIRmaShaderSupport),
// or null when it has none, does not answer that interface or is null.
// `status`, when given, receives the result of GetShader (E_NOINTERFACE for
// a component without the interface, E_FAIL for a null one).
inline KelIRmaShader_var KelRmaShaderOf(KelBaseUnknown* material, HRESULT* status = nullptr) {
  const KelIRmaShaderSupport_var support(material);
  KelIRmaShader* shader = nullptr;
  const HRESULT hr = support ? support->GetShader(&shader) : material ? E_NOINTERFACE : E_FAIL;
  if (status) *status = hr;
  return KelIRmaShader_var(KelAdopt, KelFailed(hr) ? nullptr : shader);
}

#endif
