// MaterialX files whose one element is wide, for the test and the benchmark
// of reading them: `n` inputs of a node (of a kind that is not installed, or
// of one whose definition has them all, with a material using it), `n`
// attributes of a node (and as many children without names, each checked
// after it), or a node definition of `n` inputs.
//
// Header-only; include it as "support/KelMtlxWideFile.h".
#ifndef KEL_TESTS_SUPPORT_KELMTLXWIDEFILE_H
#define KEL_TESTS_SUPPORT_KELMTLXWIDEFILE_H

#include <string>

namespace kel_test {

enum class Wide { kInputs, kAttributes, kNodeDefInputs, kKindInputs };

inline std::string WideFile(Wide wide, int n) {
  std::string text = "<?xml version=\"1.0\"?>\n<materialx version=\"1.39\">\n";
  if (wide == Wide::kNodeDefInputs) {
    text += "<nodedef name=\"ND_wide_surfaceshader\" node=\"wide\" nodegroup=\"pbr\">\n";
    for (int i = 0; i < n; ++i) text += " <input name=\"i" + std::to_string(i) + "\" type=\"float\" value=\"0.5\"/>\n";
    return text + " <output name=\"out\" type=\"surfaceshader\"/>\n</nodedef>\n</materialx>\n";
  }
  text += "<wide name=\"S\" type=\"surfaceshader\"";
  if (wide == Wide::kAttributes)
    for (int i = 0; i < n; ++i) text += " a" + std::to_string(i) + "=\"1\"";
  text += ">\n";
  for (int i = 0; i < n; ++i)
    text += wide != Wide::kAttributes ? " <input name=\"i" + std::to_string(i) + "\" type=\"float\" value=\"0.5\"/>\n"
                                      : std::string(" <constant type=\"float\"/>\n");
  text += "</wide>\n";
  if (wide == Wide::kKindInputs)
    text +=
        "<surfacematerial name=\"M\" type=\"material\"><input name=\"surfaceshader\" type=\"surfaceshader\" "
        "nodename=\"S\"/></surfacematerial>\n";
  return text + "</materialx>\n";
}

}  // namespace kel_test

#endif
