// The kelrma tool and its document files, run as a user runs it: a command
// waiting for another one's lock, output that cannot be written, a
// file-size limit, write-protected documents, downgrades, and shaders of
// kinds that are not installed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "KelrmaRun.h"

namespace {

using namespace kelrma_test;

// Runs kelrma through `sh -c SCRIPT`, where the script ends with
// `exec "$0" "$@"` and may set limits or redirections first.
std::string Through(const std::string& script) { return "sh -c " + Quote(script + "; exec \"$0\" \"$@\""); }

class KelrmaFiles : public Kelrma {
 protected:
  // What is in the document's folder besides the document and stderr.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(_dir)) {
      const std::string name = entry.path().filename().string();
      if (name != "scene.kel" && name != "stderr") names.push_back(name);
    }
    return names;
  }
};

TEST_F(KelrmaFiles, AWaitingCommandSaysSoAndItsEditLandsOnceTheLockIsFree) {
  const int lock = open((_dir + "/.scene.kel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  ASSERT_EQ(pwrite(lock, "4242\n", 5, 0), 5);

  Refused({"set", "--wait", "0.2", _doc, "Red", "layers", "3"},
          _doc + " is being changed by another command (process 4242); gave up after 0.2 s (give --wait SECONDS");
  // Readers do not wait.
  EXPECT_TRUE(HasLine(Ok({"show", _doc}).out, "^    layers +Layers +KelRmaInteger +1 \\(default\\)$"));

  Result waited;
  std::thread writer([&] { waited = Run({"set", "--wait", "10", _doc, "Red", "layers", "3"}); });
  // Freed once the command said it waits (however slowly it started).
  for (int i = 0; i < 1000 && KelReadFile(_dir + "/stderr").find("waiting") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  close(lock);
  writer.join();
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(waited.err, "kelrma: waiting for another command (process 4242) to finish with " + _doc + "\n");
  EXPECT_TRUE(HasLine(Ok({"show", _doc}).out, "^    layers +Layers +KelRmaInteger +3$"));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(KelrmaFiles, AnOutputThatCannotBeWrittenFailsTheCommand) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"graph", _doc}, {"show", _doc}, {"kinds"}, {"dictionary"}, {"set", _doc, "Red", "layers", "2"}}) {
    const Result result = Run(args, Through("exec >/dev/full"));
    EXPECT_EQ(result.status, 1) << args[0];
    EXPECT_EQ(result.err, "kelrma: cannot write the output: No space left on device\n") << args[0];
  }
}

TEST_F(KelrmaFiles, AFileSizeLimitIsAClearErrorAndLeavesNoTemporaryFile) {
  const std::string before = KelReadFile(_doc);
  ASSERT_GT(before.size(), 1024u);
  const std::string out = _dir + "/out.mtlx";
  Ok({"mtlx", "export", _doc, out});
  const std::string exported = KelReadFile(out);
  ASSERT_GT(exported.size(), 512u);  // sh counts ulimit -f in blocks of 512 bytes
  const struct {
    std::vector<std::string> args;
    std::string message;
    std::string file;  // stays as it was
  } cases[] = {
      {{"set", _doc, "Red", "layers", "2"},
       "kelrma: cannot save " + _doc + ": the document is larger than the file-size limit",
       _doc},
      {{"mtlx", "export", _doc, out},
       "kelrma: cannot write " + out + ": the file is larger than the file-size limit",
       out},
  };
  for (const auto& c : cases) {
    const std::string kept = KelReadFile(c.file);
    const Result result = Run(c.args, Through("ulimit -f 1"));
    EXPECT_EQ(result.status, 1) << c.args[0];
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(KelReadFile(c.file), kept);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"out.mtlx"});
  }
}

TEST_F(KelrmaFiles, AWriteProtectedDocumentIsReplacedOnlyWithForce) {
  ASSERT_EQ(chmod(_doc.c_str(), 0444), 0);
  Refused({"set", _doc, "Red", "layers", "2"}, "cannot save " + _doc + ": it is write-protected (give --force");
  Refused({"new", _doc}, "exists already");
  Ok({"set", "--force", _doc, "Red", "layers", "2"});
  EXPECT_TRUE(HasLine(Ok({"show", _doc}).out, "^    layers +Layers +KelRmaInteger +2$"));
  struct stat info {};
  ASSERT_EQ(stat(_doc.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  Ok({"new", "--force", _doc});
}

TEST_F(KelrmaFiles, AShaderOfANewerKindVersionIsNotBroughtDownUnlessAllowed) {
  const std::string newer = "KEL_ROOTS=" + Quote(KEL_DEMO_ROOT);
  Ok({"upgrade", _doc}, newer);
  Ok({"set", _doc, "Red", "gloss", "0.75"}, newer);  // a parameter only version 2 has
  const std::string message =
      "material \"Red\": KelSamplePlastic was saved by version 2 of its kind, newer than the installed version 1; "
      "going down to it would drop what only version 2 has (give --allow-downgrade to do so)";
  Refused({"upgrade", _doc}, message);
  Refused({"upgrade", "--dry-run", _doc}, message);
  const std::string down = Ok({"upgrade", "--allow-downgrade", _doc}).out;
  EXPECT_TRUE(HasLine(down, "^material \"Red\": KelSamplePlastic, version 2 -> 1$")) << down;
  EXPECT_TRUE(HasLine(down, "^  default +roughness \\(renamed from gloss, which was 0\\.75\\)$")) << down;
}

TEST_F(KelrmaFiles, AShaderOfAKindNotInstalledIsShownKeptAndRefusedOnlyWhereItsKindIsNeeded) {
  // Made where the fixture kinds are installed: a material of such a kind,
  // and a node of such a kind under Red.
  const std::string installed = "KEL_ROOTS=" + Quote(KEL_FIXTURE_ROOT);
  Ok({"add-material", _doc, "Odd", "--shader", "KelFixtureBoth"}, installed);
  Ok({"link", _doc, "Red", "bump", "KelFixtureBoth"}, installed);
  Ok({"set", _doc, "Odd", "amount", "0.75"}, installed);

  const std::string shown = Ok({"show", _doc}).out;
  EXPECT_TRUE(HasLine(shown, "^material \"Odd\"\n  shader KelFixtureBoth: kind not installed \\(kept as it is\\)$"))
      << shown;
  EXPECT_TRUE(
      HasLine(shown, "^    bump +Bump shader +KelRmaVoid +-> a node of KelFixtureBoth \\(kind not installed\\)$"))
      << shown;
  const std::string missing = "is of the kind KelFixtureBoth, which is not installed";
  Refused({"set", _doc, "Odd", "amount", "1"}, "the shader of material \"Odd\" " + missing);
  Refused({"set", _doc, "Red", "bump.amount", "1"}, "the node of bump " + missing);
  Refused({"unlink", _doc, "Red", "bump"}, "the node of bump " + missing);
  Refused({"link", "--replace", _doc, "Red", "bump", "KelSampleBump"}, "the node of bump " + missing);
  // The rest of the document is worked on as usual, and an upgrade leaves
  // what it cannot upgrade as it is.
  Ok({"set", _doc, "Red", "layers", "9"});
  const std::string upgraded = Ok({"upgrade", _doc}).out;
  EXPECT_TRUE(HasLine(upgraded, "^material \"Odd\": KelFixtureBoth, kind not installed: kept as it is$")) << upgraded;
  EXPECT_TRUE(HasLine(upgraded, "^material \"Red\", node of bump: KelFixtureBoth, kind not installed: kept as it is$"))
      << upgraded;
  EXPECT_NE(Ok({"show", "--json", _doc}).out.find("\"shaderKindNotInstalled\": \"KelFixtureBoth\""), std::string::npos);
  EXPECT_NE(Ok({"graph", _doc}).out.find("[label=\"KelFixtureBoth\\n(kind not installed)\", style=dashed]"),
            std::string::npos);

  // Installed again, the document is whole, with the edits made meanwhile.
  const std::string again = Ok({"show", _doc}, installed).out;
  EXPECT_TRUE(HasLine(again, "^  shader KelFixtureBoth \"Both label\", version 7")) << again;
  EXPECT_TRUE(HasLine(again, "^    amount +Amount +KelRmaScalar +0\\.75$")) << again;
  EXPECT_TRUE(HasLine(again, "^    bump +Bump shader +KelRmaVoid +-> node 1 \\(KelFixtureBoth\\)$")) << again;
  EXPECT_TRUE(HasLine(again, "^    layers +Layers +KelRmaInteger +9$")) << again;
}

// `show` and `show --json` of a document of every value form, names and
// texts with quotes, control characters, bytes that are not UTF-8 and cut
// sequences, reals at the ends of the float range, NaN and infinities,
// values of their own and defaults, nodes, and shaders of kinds that are
// not installed: the output is the same to the byte, with the kinds
// installed (where the fixture's dialogs give no defaults) and without.
TEST_F(KelrmaFiles, ShowAndShowJsonWriteTheSameBytesAsEver) {
  const std::string data = KEL_SOURCE_DIR "/tests/tool/data/show-varied";
  std::filesystem::copy_file(data + ".kel", _doc, std::filesystem::copy_options::overwrite_existing);
  const std::string installed = "KEL_ROOTS=" + Quote(KEL_FIXTURE_ROOT);
  const struct {
    std::vector<std::string> args;
    std::string env, expected;
  } cases[] = {{{"show", _doc}, "", ".txt"},
               {{"show", "--json", _doc}, "", ".json"},
               {{"show", _doc}, installed, "-installed.txt"},
               {{"show", "--json", _doc}, installed, "-installed.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Ok(c.args, c.env).out, KelReadFile(data + c.expected));
  }
}

}  // namespace
