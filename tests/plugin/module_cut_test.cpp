// Copies of the built module cut short, as a linker still writing, an
// interrupted copy or a full disk leave them. The host refuses each with one
// line before the system opens it (the system would map pieces past the end
// of the file, and the first touch of one is fatal), and what is loaded goes
// on as before. The same tests run on Linux (ELF) and under Wine (PE).
//
// A linker writes the section header table (ELF) or the symbol table (PE)
// last, so every cut of a whole file also cuts that table, and its check
// alone would refuse them all. Each cut that falls inside the loadable
// pieces is therefore also tried on a copy without that table, where only
// the check of the pieces the system maps stands between the cut and the
// loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "hostui/host_ui.h"
#include "module_host.h"
#include "module_layout.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Kind = testsupport::DescribedRange::Kind;
using testsupport::ModuleHost;

const std::string kModuleBytes = testsupport::ReadBytes(testsupport::kModulePath);
const std::string kExtension = fs::path(testsupport::kModulePath).extension().u8string();

// Where to cut the module: each loadable piece's start and end, and one byte
// either side of them; the end of the headers; the start of each table that
// follows them; one byte short of the whole; and sizes spread evenly across
// the file.
std::vector<std::uint64_t> CutSizes(const std::vector<testsupport::DescribedRange>& ranges) {
  const std::uint64_t whole = kModuleBytes.size();
  std::set<std::uint64_t> cuts{whole - 1};
  std::uint64_t headersEnd = 0;
  for (const testsupport::DescribedRange& range : ranges) {
    if (range.kind == Kind::kLoadable) {
      for (const std::uint64_t at : {range.offset, range.End()}) cuts.insert({at - 1, at, at + 1});
    } else if (range.kind == Kind::kHeaders || range.kind == Kind::kProgramHeaders) {
      headersEnd = std::max(headersEnd, range.End());
    } else if (range.kind == Kind::kSectionTable || range.kind == Kind::kSymbols) {
      cuts.insert(range.offset);
    }
  }
  cuts.insert(headersEnd);
  for (std::uint64_t part = 0; part < 16; ++part) cuts.insert(whole * part / 16);
  return {cuts.begin(), cuts.lower_bound(whole)};
}

// The refusal line up to what the check found wrong.
std::string RefusalStart(const fs::path& module, std::uint64_t size) {
  return "Cannot load module " + module.u8string() + ": the file is cut short or malformed (" +
         std::to_string(size) + " bytes): ";
}

// Where the last piece the system maps ends.
std::uint64_t LoadableEnd(const std::vector<testsupport::DescribedRange>& ranges) {
  std::uint64_t end = 0;
  for (const testsupport::DescribedRange& range : ranges) {
    if (range.kind == Kind::kLoadable) end = std::max(end, range.End());
  }
  return end;
}

void PutZeros(std::string& bytes, std::size_t at, std::size_t width) {
  bytes.replace(at, width, width, '\0');
}

// The module without the table its linker writes last: for ELF the section
// header fields of its header (e_shoff at 40, e_shentsize, e_shnum and
// e_shstrndx at 58, 60 and 62) zeroed; for PE the symbol table's pointer
// and count in its file header (8 and 12 after "PE\0\0" and the machine).
std::string WithoutTheLastTable(std::string bytes) {
  if (bytes.compare(0, 4, "\177ELF") == 0) {
    PutZeros(bytes, 40, 8);
    PutZeros(bytes, 58, 6);
  } else {
    std::uint32_t peAt = 0;
    for (int i = 3; i >= 0; --i) peAt = peAt << 8 | static_cast<unsigned char>(bytes[0x3C + i]);
    PutZeros(bytes, peAt + 4 + 8, 8);
  }
  return bytes;
}

// As a build leaves it: a new file written beside, renamed over the old.
// (The host runs a private copy on Windows, so the old file is free there.)
void ReplaceWith(const fs::path& module, const std::string& bytes) {
  const fs::path next = module.parent_path() / "next";
  testsupport::WriteBytes(next, bytes);
  fs::rename(next, module);
}

hostui::UiOptions UiWithBuiltInFont() {
  hostui::UiOptions options;
  options.builtInFont = true;
  return options;
}

class CutModule : public ::testing::Test {
 protected:
  // The host's UI hands the plugin its context, without which the clock
  // draws nothing; the frames' canvas calls are recorded, not rasterised.
  CutModule() { host().SetCanvasBackend(nullptr); }

  hostrt::Host& host() { return hosted_.host(); }
  // The console lines written by `line`.
  std::vector<std::string> Run(const std::string& line) {
    const std::uint64_t before = host().ConsoleLines().Written();
    host().Execute(line);
    return host().ConsoleLines().Since(before);
  }
  std::size_t CanvasCallsOfAFrame() {
    hosted_.RunFrames(1);
    return host().LastFrameCanvasCalls().size();
  }
  std::string SavedFile() { return testsupport::ReadBytes(hosted_.settingsFile()); }

  testsupport::TempFolder folder_{"tickwell-cut"};
  ModuleHost hosted_;
  hostui::HostUi ui_{hosted_.host(), UiWithBuiltInFont()};
};

TEST_F(CutModule, EachCutCopyIsRefusedAndTickwellGoesOn) {
  ASSERT_NE(hosted_.LoadPastDelayedLoad(), nullptr) << hosted_.error();
  host().GetCvar("tkw_scale").setValue("2.0");  // saved at once
  const std::string saved = SavedFile();
  ASSERT_NE(saved.find("tkw_scale \"2.0\""), std::string::npos) << saved;
  const auto ranges = testsupport::DescribeModule(kModuleBytes);
  ASSERT_TRUE(ranges.has_value()) << "the built module is neither ELF nor PE";

  const std::string withoutTheLastTable = WithoutTheLastTable(kModuleBytes);
  const std::uint64_t loadableEnd = LoadableEnd(*ranges);
  for (const std::uint64_t size : CutSizes(*ranges)) {
    for (const bool whole : {true, false}) {
      if (!whole && size >= loadableEnd) continue;  // nothing it maps is cut
      const std::string label = (whole ? "cut-" : "cut-bare-") + std::to_string(size);
      SCOPED_TRACE(label + " of " + std::to_string(kModuleBytes.size()) + " bytes");
      // Named other than the plugin, which would be refused as already loaded.
      const fs::path cut = folder_.path() / (label + kExtension);
      testsupport::WriteBytes(cut, (whole ? kModuleBytes : withoutTheLastTable).substr(0, size));
      const std::vector<std::string> lines = Run("plugin load \"" + cut.u8string() + "\"");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind(RefusalStart(fs::absolute(cut), size), 0), 0u) << lines[0];
      EXPECT_FALSE(testsupport::IsModuleLoaded(cut));
      EXPECT_EQ(host().Plugins().size(), 1u);
      fs::remove(cut);
    }
  }

  const std::vector<std::string> list = Run("plugin list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].rfind("Tickwell: ", 0), 0u) << list[0];
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(CanvasCallsOfAFrame(), 7u) << "frame " << frame;
  EXPECT_EQ(SavedFile(), saved);
}

// A cut file where the plugin's module was: `plugin reload` unloads the
// plugin first (its unload saves the settings), the file is refused, and the
// plugin stays unloaded until a whole file is loaded again.
TEST_F(CutModule, ReloadOfACutFileLeavesThePluginUnloadedUntilAWholeOne) {
  const fs::path module = folder_.path() / ("Tickwell" + kExtension);
  testsupport::WriteBytes(module, kModuleBytes);
  ASSERT_NE(hosted_.LoadPastDelayedLoad(module.u8string().c_str()), nullptr) << hosted_.error();
  host().GetCvar("tkw_scale").setValue("3.0");
  fs::remove(hosted_.settingsFile());

  const std::uint64_t size = kModuleBytes.size() / 2;
  ReplaceWith(module, kModuleBytes.substr(0, size));
  const std::vector<std::string> lines = Run("plugin reload Tickwell");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind(RefusalStart(module, size), 0), 0u) << lines.back();
  EXPECT_EQ(hosted_.plugin(), nullptr);
  EXPECT_TRUE(host().Plugins().empty());
  EXPECT_NE(SavedFile().find("tkw_scale \"3.0\""), std::string::npos) << "not saved at the unload";
  EXPECT_EQ(CanvasCallsOfAFrame(), 0u);

  ReplaceWith(module, kModuleBytes);
  const std::vector<std::string> loaded = Run("plugin load \"" + module.u8string() + "\"");
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(loaded.back(), "Plugin Tickwell loaded");
  hosted_.RunPastDelayedLoad();
  EXPECT_EQ(host().GetCvar("tkw_scale").getStringValue(), "3.0");
  EXPECT_EQ(CanvasCallsOfAFrame(), 7u);
}

}  // namespace
