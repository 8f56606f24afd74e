// mtlx-compare: what a MaterialX file means, checked by MaterialX itself.
//   mtlx-compare ORIGINAL COPY LIBRARY...   every difference of meaning
//   mtlx-compare --validate FILE LIBRARY... MaterialX's validation
// A LIBRARY is a .mtlx file or a folder read recursively. Exits 0 when the
// two mean the same (or the file is valid), 1 when not, 2 on a wrong
// command line or an unreadable library.
#include <iostream>

#include "KelMtlxCompare.h"

int main(int argc, char** argv) {
  const bool validate = argc > 1 && std::string(argv[1]) == "--validate";
  const int first = validate ? 2 : 1, libraries = first + (validate ? 1 : 2);
  if (argc <= libraries) {
    std::cerr << "usage: mtlx-compare ORIGINAL COPY LIBRARY...\n"
                 "       mtlx-compare --validate FILE LIBRARY...\n";
    return 2;
  }
  try {
    const kel_mtlx_compare::Checker checker(std::vector<std::string>(argv + libraries, argv + argc));
    if (validate) {
      const std::string message = checker.Validate(argv[first]);
      std::cout << (message.empty() ? "valid\n" : message + "\n");
      return message.empty() ? 0 : 1;
    }
    int materials = 0;
    const std::vector<std::string> differences = checker.Compare(argv[first], argv[first + 1], &materials);
    for (const std::string& line : differences) std::cout << line << '\n';
    std::cout << materials << " materials compared, " << differences.size() << " differences\n";
    return differences.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "mtlx-compare: " << e.what() << '\n';
    return 2;
  }
}
