// The kelrma tool run as a user runs it: a fixture that makes a temporary
// document with one material and runs the binary on it, capturing its exit
// status, stdout and stderr.
#ifndef KEL_TESTS_TOOL_KELRMARUN_H
#define KEL_TESTS_TOOL_KELRMARUN_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/KelTestSupport.h"

namespace kelrma_test {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class Kelrma : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelrma-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    _dir = pattern;
    _doc = _dir + "/scene.kel";
    Ok({"new", _doc});
    Ok({"add-material", _doc, "Red", "--shader", "KelSamplePlastic"});
  }
  void TearDown() override { std::filesystem::remove_all(_dir); }

  // Runs kelrma (or `program`) with `args`; `env` is put before it ("VAR=value ...").
  Result Run(const std::vector<std::string>& args, const std::string& env = "",
             const std::string& program = KELRMA_EXE) {
    std::string command = "env -u KEL_ROOTS " + env + " " + Quote(program);
    for (const std::string& arg : args) command += " " + Quote(arg);
    const std::string errors = _dir + "/stderr";
    command += " 2>" + Quote(errors);
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = KelReadFile(errors);
    return result;
  }
  Result Ok(const std::vector<std::string>& args, const std::string& env = "") {
    Result result = Run(args, env);
    EXPECT_EQ(result.status, 0) << args[0] << ": " << result.err;
    return result;
  }
  // Runs a command that must fail: one line on stderr containing `message`,
  // and the document unchanged.
  void Refused(const std::vector<std::string>& args, const std::string& message) {
    const std::string before = KelReadFile(_doc);
    const Result result = Run(args);
    std::string shown;
    for (const std::string& arg : args) shown += " " + arg;
    EXPECT_NE(result.status, 0) << shown;
    EXPECT_EQ(result.err.rfind("kelrma", 0), 0u) << shown << ": " << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << shown << ": " << result.err;
    EXPECT_NE(result.err.find(message), std::string::npos) << shown << ": " << result.err;
    EXPECT_EQ(KelReadFile(_doc), before) << shown << " changed the document";
  }
  static bool HasLine(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern, std::regex::multiline));
  }

  std::string _dir, _doc;
};

// A root of its own beside the build's: share/kelrma/<folder>/<file> holding
// `content`; gives the KEL_ROOTS setting for Run.
inline std::string MakeRoot(const std::string& root, const std::string& file, const std::string& content) {
  const std::filesystem::path path = root + "/share/kelrma/" + file;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  return "KEL_ROOTS=" + Quote(root);
}

}  // namespace kelrma_test

#endif
