/*
 * Rewrites a parsed MaterialX document of version 1.37 or 1.38 in place into its 1.39 form, or
 * returns a message naming what stopped it. Run reads the version from the root and applies the
 * 1.37 step when needed, then the 1.38 step, so a 1.37 document passes through both. Each step
 * collects the elements it will change before editing them, through pugixml handles that all point
 * into one tree. When something cannot be carried over, a method stores the message in a shared
 * field and returns false, which unwinds to Run. Replaced nodes keep their name, so references to
 * them by name still hold.
 */
#include "KelMtlxUpgrade.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "KelMtlxTypes.h"

namespace kel_mtlx {

namespace {

// A version "major.minor" as major * 100 + minor; -1 when it does not read.
int VersionOf(const char* text) {
  int major = 0, minor = 0;
  char end = 0;
  // Text after the minor number is tolerated, so "1.38.2" reads as 138. A minor above 99 is
  // refused because it would run into the major: 1.100 would give the same number as 2.0.
  if (std::sscanf(text, "%d.%d%c", &major, &minor, &end) < 2 || major < 0 || minor < 0 || minor > 99) return -1;
  return major * 100 + minor;
}

bool Is(const pugi::xml_node& node, const char* tag) { return std::strcmp(node.name(), tag) == 0; }

// A missing attribute reads as an empty string, the same as one that is present but empty.
std::string Attribute(const pugi::xml_node& node, const char* name) { return node.attribute(name).value(); }

// The node is a handle, so passing it by value still edits the tree. An existing attribute is
// overwritten, never doubled.
void Set(pugi::xml_node node, const char* name, const std::string& value) {
  pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) attribute = node.append_attribute(name);
  attribute.set_value(value.c_str());
}

// Every element below `root`, in document order.
std::vector<pugi::xml_node> Elements(const pugi::xml_node& root) {
  // An explicit stack takes the place of recursion, so deep nesting cannot exhaust the call stack.
  // Children are pushed last to first, which makes the first child come off first and gives
  // document order. The result is a snapshot: callers may rename or append nodes while they walk
  // it.
  std::vector<pugi::xml_node> elements, pending;
  for (pugi::xml_node child = root.last_child(); child; child = child.previous_sibling()) pending.push_back(child);
  while (!pending.empty()) {
    const pugi::xml_node node = pending.back();
    pending.pop_back();
    if (node.type() != pugi::node_element) continue;
    elements.push_back(node);
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) pending.push_back(child);
  }
  return elements;
}

// A name no child of `scope` has, from `base` ("separate", "separate2", ...).
std::string FreeName(const pugi::xml_node& scope, const std::string& base) {
  // Children without a name add an empty string here, so a node just appended and not yet named
  // does no harm.
  std::set<std::string> taken;
  for (const pugi::xml_node& child : scope.children()) taken.insert(child.attribute("name").value());
  if (!taken.count(base)) return base;
  for (int n = 2;; ++n)
    if (!taken.count(base + std::to_string(n))) return base + std::to_string(n);
}

// Gives a null handle when there is no such input, which callers test before use.
pugi::xml_node Input(pugi::xml_node node, const std::string& name) {
  return node.find_child_by_attribute("input", "name", name.c_str());
}

// True when the input takes its value from elsewhere in the document, as opposed to a literal
// value attribute.
bool Connected(const pugi::xml_node& input) {
  return input.attribute("nodename") || input.attribute("nodegraph") || input.attribute("output") ||
         input.attribute("interfacename");
}

// Holds a reference to the file, so it must not outlive it. The edits go to the file's own tree.
class Upgrade {
 public:
  explicit Upgrade(const XmlFile& file) : _file(file), _root(file.Root()) {}

  // Returns an empty string on success and also when there is nothing to do: no version attribute,
  // or 1.39 and later. After a refusal the tree may be partly rewritten, but its version attribute
  // is still the old one.
  std::string Run() {
    const std::string text = Attribute(_root, "version");
    if (text.empty()) return "";
    _version = VersionOf(text.c_str());
    if (_version < 0) return _file.Where(_root) + ": version '" + text + "' is not a MaterialX version";
    if (_version >= 139) return "";
    if (_version < 137) {
      // The message points at the first element when there is one, since its line is more useful
      // than that of the root.
      pugi::xml_node first = _root.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
      return Refuse(first ? first : _root, first ? "<" + std::string(first.name()) + ">" : "the document",
                    "documents of 1.37 and later are");
    }
    if (_version < 138) {
      if (!Upgrade137()) return _refusal;
    }
    if (!Upgrade138()) return _refusal;
    // Set last, because Refuse reads the version back from the root for its messages.
    Set(_root, "version", "1.39");
    return "";
  }

 private:
  // Returns false so that a caller can store the message and leave in one statement.
  bool Refused(const pugi::xml_node& at, const std::string& what, const std::string& why = "") {
    _refusal = Refuse(at, what, why);
    return false;
  }
  std::string Refuse(const pugi::xml_node& at, const std::string& what, const std::string& why) const {
    const std::string version = Attribute(_root, "version");
    return _file.Where(at) + ": " + what + " of a MaterialX " + version + " document is not upgraded" +
           (why.empty() ? "" : " (" + why + ")");
  }

  // 1.37 to 1.38.
  bool Upgrade137() {
    for (pugi::xml_node element : Elements(_root)) {
      // Renamed before the checks below, so the rest of the upgrade has to look for input elements
      // only.
      if (Is(element, "parameter")) element.set_name("input");
      if (element.attribute("channels"))
        return Refused(element, "the channels attribute of input '" + Attribute(element, "name") + "'");
      // The size test keeps the subtraction in compare from wrapping around on short names, and a
      // bare "_brdf" does not match.
      const std::string tag = element.name();
      if (tag.size() > 5 &&
          (tag.compare(tag.size() - 5, 5, "_brdf") == 0 || tag.compare(tag.size() - 5, 5, "_btdf") == 0))
        return Refused(element, "<" + tag + ">", "a node renamed in 1.38");
    }
    std::vector<pugi::xml_node> materials;
    // Collected first because Material removes the element from the root and appends others, which
    // would disturb a loop over the root's children.
    for (pugi::xml_node child : _root.children("material")) materials.push_back(child);
    for (pugi::xml_node material : materials)
      if (!Material(material)) return false;
    return true;
  }

  // <material> with <shaderref>s to shader nodes and a <surfacematerial>.
  bool Material(pugi::xml_node material) {
    // Example: material M with a shaderref named S and node="standard_surface" becomes a
    // standard_surface node S and a surfacematerial M, whose surfaceshader input has nodename S.
    const std::string name = Attribute(material, "name");
    std::vector<std::pair<std::string, std::string>> shaders;  // input of the material, node
    for (pugi::xml_node child : material.children()) {
      if (child.type() != pugi::node_element) continue;
      if (!Is(child, "shaderref")) return Refused(child, "<" + std::string(child.name()) + "> of a material");
      const std::string node = Attribute(child, "node"), shader = Attribute(child, "name");
      if (node.empty()) return Refused(child, "a shaderref without node=");
      // Shader nodes move up to the root, where names have to be unique. Nodes made for earlier
      // shaderrefs are already there, so a name used twice, even by two materials, is refused as
      // well.
      if (_root.find_child_by_attribute("name", shader.c_str()))
        return Refused(child, "shaderref '" + shader + "'", "its name is taken at the document's level");
      std::string type = Attribute(child, "type");
      if (type.empty()) type = "surfaceshader";
      // Appending to the root leaves the child list of the material untouched, so the loop over it
      // can go on.
      pugi::xml_node made = _root.append_child(node.c_str());
      Set(made, "name", shader);
      Set(made, "type", type);
      for (const char* copied : {"nodedef", "version", "colorspace"})
        if (child.attribute(copied)) Set(made, copied, Attribute(child, copied));
      for (pugi::xml_node binding : child.children()) {
        if (binding.type() != pugi::node_element) continue;
        if (!Is(binding, "bindinput") && !Is(binding, "bindparam"))
          return Refused(binding, "<" + std::string(binding.name()) + "> of a shaderref");
        // Both kinds of binding become an input with the same attributes, whether it holds a value
        // or a connection.
        pugi::xml_node input = made.append_child("input");
        for (const pugi::xml_attribute& attribute : binding.attributes())
          input.append_attribute(attribute.name()).set_value(attribute.value());
      }
      shaders.emplace_back(type, shader);
    }
    // Removed before the surfacematerial takes over its name, so the two never stand side by side.
    // The name was copied above, because the handle is dead from here on.
    _root.remove_child(material);
    pugi::xml_node made = _root.append_child("surfacematerial");
    Set(made, "name", name);
    Set(made, "type", "material");
    // Each input is named after the shader's type, so a displacementshader lands in the input of
    // that name.
    for (const auto& [type, shader] : shaders) {
      pugi::xml_node input = made.append_child("input");
      Set(input, "name", type);
      Set(input, "type", type);
      Set(input, "nodename", shader);
    }
    return true;
  }

  // 1.38 to 1.39.
  bool Upgrade138() {
    // The nodes first: upgrading one removes inputs of it.
    std::vector<pugi::xml_node> nodes;
    for (pugi::xml_node element : Elements(_root))
      if (Is(element, "normalmap") || Is(element, "swizzle") || Is(element, "atan2")) nodes.push_back(element);
    for (pugi::xml_node element : nodes) {
      // Each test reads the element's current name. A handler may have renamed it, but to none of
      // the three names tested here.
      if (Is(element, "normalmap") && !Normalmap(element)) return false;
      if (Is(element, "swizzle") && !Swizzle(element)) return false;
      if (Is(element, "atan2")) {
        // Both inputs are looked up before either is renamed. The first argument of atan2 is the y
        // value, hence in1 becomes iny.
        pugi::xml_node in1 = Input(element, "in1"), in2 = Input(element, "in2");
        if (in1) Set(in1, "name", "iny");
        if (in2) Set(in2, "name", "inx");
      }
    }
    return true;
  }

  // A tangent space node only loses its space input. An object space node becomes a normalize fed
  // by two new nodes in the same scope, a multiply and a subtract. Example: (0.5, 0.5, 1) times 2
  // is (1, 1, 2), minus 1 is (0, 0, 1).
  bool Normalmap(pugi::xml_node node) {
    if (Attribute(node, "nodedef") == "ND_normalmap") Set(node, "nodedef", "ND_normalmap_float");
    pugi::xml_node space = Input(node, "space");
    if (!space) return true;
    const std::string value = Attribute(space, "value");
    // The choice must be known now, as it decides which nodes are built, so a connected space
    // input cannot be carried over.
    if (Connected(space) || (value != "tangent" && value != "object"))
      return Refused(space, "normalmap's space input other than tangent or object");
    node.remove_child(space);
    if (value == "tangent") return true;
    // Object space: normalize(in * 2 - 1).
    pugi::xml_node scope = node.parent(), in = Input(node, "in");
    pugi::xml_node multiply = scope.append_child("multiply");
    Set(multiply, "name", FreeName(scope, "multiply"));
    Set(multiply, "type", "vector3");
    pugi::xml_node first = multiply.append_child("input");
    // Takes over the value or the connection along with everything else. The name and type copied
    // here are overwritten just below.
    if (in)
      for (const pugi::xml_attribute& attribute : in.attributes())
        first.append_attribute(attribute.name()).set_value(attribute.value());
    Set(first, "name", "in1");
    Set(first, "type", "vector3");
    pugi::xml_node two = multiply.append_child("input");
    Set(two, "name", "in2");
    Set(two, "type", "float");
    Set(two, "value", "2");
    pugi::xml_node subtract = scope.append_child("subtract");
    Set(subtract, "name", FreeName(scope, "subtract"));
    Set(subtract, "type", "vector3");
    pugi::xml_node from = subtract.append_child("input");
    Set(from, "name", "in1");
    Set(from, "type", "vector3");
    Set(from, "nodename", Attribute(multiply, "name"));
    pugi::xml_node one = subtract.append_child("input");
    Set(one, "name", "in2");
    Set(one, "type", "float");
    Set(one, "value", "1");
    // The next input is fetched before the removal, which destroys the current one. By now the
    // attributes of the old in input have been copied to the multiply.
    for (pugi::xml_node input = node.child("input"); input;) {
      pugi::xml_node next = input.next_sibling("input");
      node.remove_child(input);
      input = next;
    }
    node.set_name("normalize");
    // Only a node that named its nodedef gets one, and it has to match the new node type.
    if (node.attribute("nodedef")) Set(node, "nodedef", "ND_normalize_vector3");
    pugi::xml_node normalized = node.append_child("input");
    Set(normalized, "name", "in");
    Set(normalized, "type", "vector3");
    Set(normalized, "nodename", Attribute(subtract, "name"));
    return true;
  }

  // The channel a letter of a swizzle picks (0..3), -1 for a constant 0 or
  // 1, -2 for a letter that is none.
  static int Channel(char c) {
    switch (c) {
      case 'r':
      case 'x': return 0;
      case 'g':
      case 'y': return 1;
      case 'b':
      case 'z': return 2;
      case 'a':
      case 'w': return 3;
      case '0':
      case '1': return -1;
      default: return -2;
    }
  }

  // Number of channels of a type, or 0 for one a swizzle cannot be upgraded with.
  static int SizeOf(const std::string& type) {
    if (type == "float") return 1;
    if (type == "vector2") return 2;
    if (type == "color3" || type == "vector3") return 3;
    if (type == "color4" || type == "vector4") return 4;
    return 0;
  }

  // Has four outcomes: a constant for a literal input, a convert for one float spread over the
  // channels, a separate and combine pair for the rest, or a refusal.
  bool Swizzle(pugi::xml_node node) {
    pugi::xml_node in = Input(node, "in"), channelsInput = Input(node, "channels");
    // A missing input counts as a float here just to get through the size checks; it is refused
    // further down.
    const std::string outType = Attribute(node, "type"), inType = in ? Attribute(in, "type") : "float";
    const std::string channels = channelsInput ? Attribute(channelsInput, "value") : "";
    const int outSize = SizeOf(outType), inSize = SizeOf(inType);
    // As outSize is above 0, a missing channels input fails the length test. Past this check
    // channelsInput therefore exists.
    bool ok = outSize > 0 && inSize > 0 && static_cast<int>(channels.size()) == outSize &&
              (!channelsInput || !Connected(channelsInput));
    // Constants are -1 and pass the size test. A letter beyond the input fails: 'z' is channel 2,
    // which a vector2 does not have.
    for (char c : channels) ok = ok && Channel(c) != -2 && Channel(c) < inSize;
    if (!ok)
      return Refused(
          node, "swizzle '" + Attribute(node, "name") + "' (" + inType + " to " + outType + ", '" + channels + "')");
    const bool pinned = static_cast<bool>(node.attribute("nodedef"));
    if (in && !Connected(in)) {
      // Of a value: a constant of the swizzled value.
      float value[4] = {0, 0, 0, 0}, out[4];
      if (!ParseFloats(Attribute(in, "value"), value, inSize))
        return Refused(in, "swizzle '" + Attribute(node, "name") + "' of the value '" + Attribute(in, "value") + "'");
      // Example: the value (0.1, 0.2, 0.3) with channels "zx1" gives (0.3, 0.1, 1).
      for (int i = 0; i < outSize; ++i)
        out[i] = Channel(channels[i]) >= 0 ? value[Channel(channels[i])] : static_cast<float>(channels[i] - '0');
      node.remove_child(in);
      node.remove_child(channelsInput);
      node.set_name("constant");
      if (pinned) Set(node, "nodedef", "ND_constant_" + outType);
      pugi::xml_node constant = node.append_child("input");
      Set(constant, "name", "value");
      Set(constant, "type", outType);
      Set(constant, "value", FormatFloats(out, outSize));
      return true;
    }
    if (!in) return Refused(node, "swizzle '" + Attribute(node, "name") + "' without an input");
    node.remove_child(channelsInput);
    // Holds for "rrr" or "xx". A constant among the letters, as in "rr1", needs the combine below.
    if (inSize == 1 && channels.find_first_not_of("rx") == std::string::npos) {
      // One float over every channel.
      node.set_name("convert");
      // The in input stays as it is, and the nodedef is dropped so that the node type and its
      // types decide.
      if (pinned) node.remove_attribute("nodedef");
      return true;
    }
    if (outSize == 1) return Refused(node, "swizzle '" + Attribute(node, "name") + "' to a float");
    pugi::xml_node scope = node.parent();
    // Example: "bgr1" of a color3 to a color4 makes a separate3, and a combine4 with in1 from
    // outb, in2 from outg, in3 from outr and in4 of value 1.
    const std::string separateName = inSize > 1 ? FreeName(scope, "separate") : "";
    if (inSize > 1) {
      pugi::xml_node separate = scope.append_child(("separate" + std::to_string(inSize)).c_str());
      Set(separate, "name", separateName);
      Set(separate, "type", "multioutput");
      separate.append_copy(in);
    }
    // Outputs are named by the input's type and not by the letters used, so "xyz" on a color3
    // still reads outr, outg and outb.
    const char* letters = inType.compare(0, 5, "color") == 0 ? "rgba" : "xyzw";
    pugi::xml_node connection = in;
    node.set_name(("combine" + std::to_string(outSize)).c_str());
    if (pinned) Set(node, "nodedef", "ND_combine" + std::to_string(outSize) + "_" + outType);
    for (int i = 0; i < outSize; ++i) {
      pugi::xml_node input = node.append_child("input");
      Set(input, "name", "in" + std::to_string(i + 1));
      Set(input, "type", "float");
      const int channel = Channel(channels[i]);
      if (channel < 0) {
        Set(input, "value", std::string(1, channels[i]));
      } else if (inSize == 1) {
        // A float has nothing to separate, so its connection is repeated on every input that uses
        // it. Name and type are left out since they are already set.
        for (const pugi::xml_attribute& attribute : connection.attributes())
          if (std::strcmp(attribute.name(), "name") != 0 && std::strcmp(attribute.name(), "type") != 0)
            input.append_attribute(attribute.name()).set_value(attribute.value());
      } else {
        Set(input, "nodename", separateName);
        Set(input, "output", std::string("out") + letters[channel]);
      }
    }
    // Removed last, because the loop still copies attributes from it.
    node.remove_child(in);
    return true;
  }

  const XmlFile& _file;
  pugi::xml_node _root;
  int _version = 139;
  std::string _refusal;
};

}  // namespace

std::string UpgradeDocument(const XmlFile& file) { return Upgrade(file).Run(); }

}  // namespace kel_mtlx
