// Older MaterialX documents brought to 1.39 in their XML tree before they
// are read, the way MaterialX's own document upgrade does it, for the
// constructs of 1.37 and 1.38 that carry materials:
// - 1.37: <parameter> becomes <input>; a <material> with <shaderref>
//   elements (their <bindinput>s and <bindparam>s) becomes a shader node per
//   shaderref (an input per binding, at the end of the document) and a
//   <surfacematerial> connecting them;
// - 1.38: normalmap's `space` input goes (tangent space is the only one;
//   object space becomes normalize(in * 2 - 1)), ND_normalmap is
//   ND_normalmap_float; a swizzle becomes a constant (of a value), a
//   convert (a float spread over every channel) or a separate and a combine;
//   atan2's in1 and in2 are iny and inx.
// What an older version has that this does not handle (documents before
// 1.37, a `channels` attribute, 1.37's BSDF nodes, material overrides and
// inheritance, tokens bound in a shaderref) is refused, naming it and the
// version.
#ifndef KEL_MTLX_KELMTLXUPGRADE_H
#define KEL_MTLX_KELMTLXUPGRADE_H

#include <string>

#include "KelMtlxXml.h"

namespace kel_mtlx {

// Upgrades `file`'s tree in place when its version is older than 1.39 (a
// document without a version is taken as current). Returns "" when done or
// nothing was to do, else the refusal "path:line: what" (the tree may then
// be upgraded in part and is not to be read).
std::string UpgradeDocument(const XmlFile& file);

}  // namespace kel_mtlx

#endif
