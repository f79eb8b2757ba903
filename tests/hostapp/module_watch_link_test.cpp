// tickwell-host --watch hearing real builds: the watch probe (fixtures/
// watch_probe.cpp) linked into place by GNU ld, gold and lld, stripped after
// its link, copied in slowly, and heard by the fall-back polling. The host
// runs at a pseudo-terminal, so its frames go on in wall time as they do
// while a person builds. Each build holds new code, and the probe names it
// as it loads and in the first frame it draws. The waits are limits that
// end a broken run, never asserted times: speed is bench/watch_latency.sh's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "host_process.h"
#include "run_program.h"
#include "tool_missing.h"

namespace hostapp_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kReloaded = "Plugin WatchProbe reloaded";
constexpr const char* kLoaded = "Plugin WatchProbe loaded";

// Split on `separator`, empty pieces left out.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string piece;
  std::istringstream in(text);
  while (std::getline(in, piece, separator)) {
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

long Occurrences(const std::string& text, const std::string& what, std::size_t from = 0) {
  long count = 0;
  for (std::size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// Every line that says a module was not loaded, whatever the reason.
std::vector<std::string> Refusals(const std::string& output) {
  std::vector<std::string> refused;
  for (const std::string& line : Lines(output)) {
    for (const char* mark : {"Cannot load module", "failed to load", "refused", "--watch: cannot"}) {
      if (line.find(mark) != std::string::npos) {
        refused.push_back(line);
        break;
      }
    }
  }
  return refused;
}

std::string Generation(int generation) { return "WatchProbe gen " + std::to_string(generation); }

// Links the probe's objects and a one-line object naming the build, as CMake
// links a module: the compiler driver, the linker chosen with -fuse-ld.
class ProbeBuilder {
 public:
  explicit ProbeBuilder(const fs::path& work) : work_(work) { fs::create_directories(work_); }

  // Empty when `linker` can link here; else why not.
  static std::string Missing(const std::string& linker) {
    const testsupport::ProgramRun run =
        testsupport::RunProgram({LINK_DRIVER, "-fuse-ld=" + linker, "-Wl,--version"});
    if (run.exitCode == 0) return "";
    const std::vector<std::string> lines = Lines(run.err + run.out);
    return "the compiler cannot link with -fuse-ld=" + linker + (lines.empty() ? "" : ": " + lines.front());
  }

  // Build `generation` of the probe into `out`, linked by `linker`; false
  // with the tools' output in *why.
  bool Link(const std::string& linker, int generation, const fs::path& out, std::string* why) {
    const fs::path source = work_ / ("gen" + std::to_string(generation) + ".s");
    const fs::path object = work_ / ("gen" + std::to_string(generation) + ".o");
    testsupport::WriteBytes(source, "\t.section .rodata\n\t.globl tickwell_probe_generation\n"
                                    "\t.hidden tickwell_probe_generation\ntickwell_probe_generation:\n"
                                    "\t.asciz \"" + std::to_string(generation) + "\"\n"
                                    "\t.section .note.GNU-stack,\"\",@progbits\n");
    if (!Run({LINK_DRIVER, "-c", "-x", "assembler", source.string(), "-o", object.string()}, why)) return false;
    std::vector<std::string> words{LINK_DRIVER};
    for (const std::string& flag : Split(LINK_FLAGS, ' ')) words.push_back(flag);
    words.insert(words.end(), {"-shared", "-fuse-ld=" + linker});
    for (const std::string& probe : Split(WATCH_PROBE_OBJECTS, '|')) words.push_back(probe);
    words.insert(words.end(), {object.string(), PLUGINSDK_LIBRARY, "-o", out.string()});
    return Run(words, why);
  }

  static bool Run(const std::vector<std::string>& words, std::string* why) {
    const testsupport::ProgramRun run = testsupport::RunProgram(words);
    if (run.exitCode == 0) return true;
    *why = words.front() + " exited " + std::to_string(run.exitCode) + ": " + run.err + run.out;
    return false;
  }

 private:
  fs::path work_;
};

// The inodes of the files mapped from `module`'s path by any process: the
// host's child among them. A file renamed over since it was mapped is shown
// with " (deleted)" after the path, and its own inode.
std::set<unsigned long> MappedInodes(const fs::path& module) {
  std::set<unsigned long> inodes;
  std::error_code ignored;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", ignored)) {
    std::ifstream maps(process.path() / "maps");
    std::string line;
    while (std::getline(maps, line)) {
      const std::size_t path = line.find(module.string());
      if (path == std::string::npos) continue;
      std::istringstream fields(line);
      std::string range, permissions, offset, device;
      unsigned long inode = 0;
      if (fields >> range >> permissions >> offset >> device >> inode) inodes.insert(inode);
    }
  }
  return inodes;
}

unsigned long InodeOf(const fs::path& file) {
  struct stat info {};
  return stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The host at a terminal with generation 0 of the probe, linked by
// `linker`, loaded and watched; `environment` goes before the program.
class WatchedProbe {
 public:
  WatchedProbe(const std::string& linker, const std::vector<std::string>& environment = {})
      : builder_(cwd_.path() / "builds"), module_(cwd_.path() / "WatchProbe.so") {
    if (!builder_.Link(linker, 0, module_, &error_)) return;
    std::vector<std::string> words{"env"};
    words.insert(words.end(), environment.begin(), environment.end());
    words.insert(words.end(), {TICKWELL_HOST, "--data-dir", "data", "--plugin", module_.string(), "--watch", "-i"});
    host_ = std::make_unique<testsupport::ProgramSession>(words, cwd_.path(), "dumb");
    if (!host_->started()) {
      error_ = "tickwell-host did not start";
    } else if (!host_->WaitFor(Generation(0) + " drew")) {
      error_ = "generation 0 drew no frame: " + host_->Output(0);
    }
  }
  ~WatchedProbe() {
    if (host_) host_->Finish();
  }

  // Empty once the host runs generation 0.
  const std::string& error() const { return error_; }
  const fs::path& module() const { return module_; }
  const fs::path& cwd() const { return cwd_.path(); }
  ProbeBuilder& builder() { return builder_; }
  testsupport::ProgramSession& host() { return *host_; }
  const std::string& Output() { return host_->Output(0); }

  // Waits for `generation`'s first frame after `from` bytes of output.
  bool Drew(int generation, std::size_t from) { return host_->WaitFor(Generation(generation) + " drew", from); }
  // A while of frames, in which a reload that should not come would show.
  void Settle() { Pause(300); }
  // Frames go on meanwhile, at 60 a second; what the host writes is read.
  void Pause(long ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    host_->Output(0);
  }
  int Finish() {
    const int code = host_->Finish();
    host_.reset();
    return code;
  }

 private:
  TempFolder cwd_;
  ProbeBuilder builder_;
  fs::path module_;
  std::unique_ptr<testsupport::ProgramSession> host_;
  std::string error_;
};

// GNU ld writes the module in place after removing it, gold writes it in
// place through a mapping, lld writes a file beside it and renames it over.
const char* const kLinkers[] = {"bfd", "gold", "lld"};

class WatchLink : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // scripts/setup.sh installs all three (lld on its own, the others with
    // binutils); a compiler that cannot use one says why.
    const std::string missing = ProbeBuilder::Missing(GetParam());
    if (!missing.empty()) TICKWELL_TOOL_MISSING(missing);
  }
};

// Each link of the module gives one reload, of that build, and no refusal.
TEST_P(WatchLink, EachLinkReloadsOnceWithNoRefusal) {
  WatchedProbe probe(GetParam());
  ASSERT_EQ(probe.error(), "");
  constexpr int kRebuilds = 3;
  for (int generation = 1; generation <= kRebuilds; ++generation) {
    const std::size_t before = probe.Output().size();
    std::string why;
    ASSERT_TRUE(probe.builder().Link(GetParam(), generation, probe.module(), &why)) << why;
    ASSERT_TRUE(probe.Drew(generation, before)) << probe.Output();
  }
  probe.Settle();
  const std::string output = probe.Output();
  EXPECT_EQ(Occurrences(output, kReloaded), kRebuilds) << output;
  for (int generation = 0; generation <= kRebuilds; ++generation) {
    EXPECT_EQ(Occurrences(output, Generation(generation) + " loaded"), 1) << output;
  }
  EXPECT_EQ(Refusals(output), std::vector<std::string>{});
  EXPECT_EQ(probe.Finish(), 0);
}

// A strip after the link, its output written beside the module and renamed
// over it (strip -o, then mv). Heard within the quiet time of the link's
// close, the two are one build: one reload. Later, the linked file may have
// been reloaded first: two, both of this build, and none refused. Either
// way the stripped file is the one that runs. A plain `strip FILE` is not
// this: binutils' strip writes its result back into the same file, which
// rewrites the pages of a host that already runs the linked file, as an
// in-place copy does (README); bench/watch_latency.sh counts what that costs.
TEST_P(WatchLink, AStripAfterTheLinkReloadsTheStrippedFile) {
  WatchedProbe probe(GetParam());
  ASSERT_EQ(probe.error(), "");
  constexpr int kRebuilds = 2;
  for (int generation = 1; generation <= kRebuilds; ++generation) {
    const std::size_t before = probe.Output().size();
    std::string why;
    ASSERT_TRUE(probe.builder().Link(GetParam(), generation, probe.module(), &why)) << why;
    const std::uintmax_t linked = fs::file_size(probe.module());
    const fs::path stripped = probe.cwd() / "builds" / "stripped.so";
    ASSERT_TRUE(ProbeBuilder::Run({"strip", "--strip-unneeded", "-o", stripped.string(), probe.module().string()}, &why))
        << why;
    fs::rename(stripped, probe.module());
    ASSERT_LT(fs::file_size(probe.module()), linked) << "strip left the module as it was";
    ASSERT_TRUE(probe.Drew(generation, before)) << probe.Output();
    probe.Settle();
    const std::string output = probe.Output();
    const long these = Occurrences(output, kReloaded, before);
    EXPECT_TRUE(these == 1 || these == 2) << these << " reloads for one build:\n" << output.substr(before);
    EXPECT_EQ(Occurrences(output, Generation(generation) + " loaded", before), these) << output.substr(before);
    EXPECT_EQ(MappedInodes(probe.module()).count(InodeOf(probe.module())), 1u)
        << "the stripped file is not the one loaded:\n" << output.substr(before);
  }
  EXPECT_EQ(Refusals(probe.Output()), std::vector<std::string>{});
  EXPECT_EQ(probe.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Linkers, WatchLink, ::testing::ValuesIn(kLinkers),
                         [](const auto& param) { return std::string(param.param); });

// The whole module written into place piece by piece, with pauses of three
// quiet times, as a slow copy over a network share does. Kept open
// throughout, the writer's close comes once, at the end, and the watch
// waits for it; closed after each piece, each close is heard, and what is
// there so far is refused by the structure check before the system opens
// it. Either way no half-written module runs.
struct SlowCopy {
  const char* label;
  bool closeEachPiece;
};

void PrintTo(const SlowCopy& copy, std::ostream* out) { *out << copy.label; }

class WatchSlowCopy : public ::testing::TestWithParam<SlowCopy> {};

TEST_P(WatchSlowCopy, NeverLoadsAHalfWrittenModule) {
  const std::string linker = "bfd";
  const std::string missing = ProbeBuilder::Missing(linker);
  if (!missing.empty()) TICKWELL_TOOL_MISSING(missing);
  WatchedProbe probe(linker);
  ASSERT_EQ(probe.error(), "");
  const fs::path whole = probe.cwd() / "builds" / "whole.so";
  std::string why;
  ASSERT_TRUE(probe.builder().Link(linker, 1, whole, &why)) << why;
  const std::string bytes = ReadBytes(whole);
  const std::size_t before = probe.Output().size();

  constexpr std::size_t kPieces = 4;
  const std::size_t piece = bytes.size() / kPieces + 1;
  fs::remove(probe.module());
  std::ofstream out;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (!out.is_open()) out.open(probe.module(), std::ios::binary | std::ios::app);
    out.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
    out.flush();
    if (GetParam().closeEachPiece) out.close();
    probe.Pause(60);
  }
  out.close();
  ASSERT_TRUE(probe.Drew(1, before)) << probe.Output().substr(before);
  probe.Settle();
  const std::string output = probe.Output().substr(before);
  EXPECT_EQ(Occurrences(output, kReloaded) + Occurrences(output, kLoaded), 1) << output;
  EXPECT_EQ(Occurrences(output, Generation(1) + " loaded"), 1) << output;
  EXPECT_EQ(Occurrences(output, "The host restarted"), 0) << output;
  for (const std::string& refusal : Refusals(output)) {
    EXPECT_TRUE(GetParam().closeEachPiece) << "refused a file its writer had not closed: " << refusal;
    EXPECT_NE(refusal.find("the file is cut short or malformed"), std::string::npos) << refusal;
  }
  EXPECT_EQ(probe.Finish(), 0);
}

INSTANTIATE_TEST_SUITE_P(Writers, WatchSlowCopy,
                         ::testing::Values(SlowCopy{"KeptOpen", false}, SlowCopy{"ClosedEachPiece", true}),
                         [](const auto& param) { return std::string(param.param.label); });

// Where the system cannot tell (no inotify, its limit reached) the watch
// looks at the files itself: said once, and each link still gives one
// reload of its build. The fall-back is forced with the watch's test-only
// variable (module_watch.cpp).
TEST(WatchPolling, EachLinkReloadsOnceWhenTheFilesAreLookedAt) {
  const std::string linker = "bfd";
  const std::string missing = ProbeBuilder::Missing(linker);
  if (!missing.empty()) TICKWELL_TOOL_MISSING(missing);
  WatchedProbe probe(linker, {"TICKWELL_WATCH_NO_NOTIFY=1"});
  ASSERT_EQ(probe.error(), "");
  constexpr int kRebuilds = 2;
  for (int generation = 1; generation <= kRebuilds; ++generation) {
    const std::size_t before = probe.Output().size();
    std::string why;
    ASSERT_TRUE(probe.builder().Link(linker, generation, probe.module(), &why)) << why;
    ASSERT_TRUE(probe.Drew(generation, before)) << probe.Output();
  }
  probe.Settle();
  const std::string output = probe.Output();
  EXPECT_EQ(Occurrences(output, "--watch: no file notification here (TICKWELL_WATCH_NO_NOTIFY is set); "
                                "looking at the files four times a second"),
            1)
      << output;
  EXPECT_EQ(Occurrences(output, kReloaded), kRebuilds) << output;
  for (int generation = 1; generation <= kRebuilds; ++generation) {
    EXPECT_EQ(Occurrences(output, Generation(generation) + " loaded"), 1) << output;
  }
  EXPECT_EQ(Refusals(output), std::vector<std::string>{});
  EXPECT_EQ(probe.Finish(), 0);
}

}  // namespace
}  // namespace hostapp_test
