// The editor's window as the page reads it: the mirrored toolkit's view as
// JSON, and a material's swatch.
#ifndef KEL_TOOLS_KELRMAEDITVIEW_H
#define KEL_TOOLS_KELRMAEDITVIEW_H

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/KelDlgMirror.h"
#include "platform/KelFeatureModeler.h"

// The swatch of the material named by a swatch element's value (null when
// there is none).
using KelRmaEditSwatchOf = std::function<nlohmann::json(const std::string& material)>;

// `node` and its children: {"id", "kind", "name", "title", "value",
// "sensitive", "attributes", "choices" (when it has some), "children"}, and
// "swatch" for a swatch element.
nlohmann::json KelRmaEditElement(const KelDlgView::Node& node, const KelRmaEditSwatchOf& swatchOf);

// The swatch of `material`: {"material", "colors": [[r,g,b,a]...], and,
// when its shader has them, "base": [r,g,b], "roughness", "metalness", and
// "mtlx": {"colorspace" (of the MaterialX document it came from),
// "parameters": {"<parameter>" or "<parameter>.<input of its node>":
// {"colorspace", "unit", "unittype"}}} with what MaterialX said of them};
// with a shader also "kind" (its type), "values" (every parameter's value
// but a matrix: a number, [numbers], true/false or a text) and "textures"
// ({parameter: {"file", "colorspace": "srgb" or "linear"}} for a file name
// of the material's or of the node that drives the parameter; the colour
// space is what MaterialX said of the file, else of its document, else sRGB
// for an image that drives a colour and linear for any other).
nlohmann::json KelRmaEditSwatch(KelBaseUnknown* material);

#endif
