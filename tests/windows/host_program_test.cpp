// tickwell-host.exe as a Windows user starts it: a new process with a wide
// command line, the module found beside the program, a trace and the
// settings file written into the data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "module_host.h"
#include "run_program.h"
#include "temp_folder.h"

namespace {

using testsupport::ProgramRun;
using testsupport::RunProgram;

std::string Utf8(const std::filesystem::path& path) { return path.u8string(); }

const std::filesystem::path kHost = TICKWELL_HOST;

std::string Host(const std::filesystem::path& folder = kHost.parent_path()) {
  return Utf8(folder / kHost.filename());
}

bool IsTwelveHourClock(const std::string& trace) {
  return trace.find(" AM\",") != std::string::npos || trace.find(" PM\",") != std::string::npos;
}

std::vector<std::filesystem::path> Entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) entries.push_back(entry.path());
  return entries;
}

TEST(HostProgram, RunsTheModuleHeadlessAndWritesTraceAndSettings) {
  testsupport::TempFolder data("tickwell-host-data");
  const auto trace = data.path() / "trace.jsonl";
  const ProgramRun run = RunProgram({Host(), "--data-dir", Utf8(data.path()), "--trace", Utf8(trace),
                                     "--frames", "12", "--set", "tkw_format=time_12h", "--frames", "2"});
  ASSERT_EQ(run.exitCode, 0) << run.err;

  const std::string events = testsupport::ReadBytes(trace);
  EXPECT_NE(events.find("\"text\":\"Tikka Plugin loaded!\""), std::string::npos) << events.substr(0, 400);
  EXPECT_NE(events.find("\"op\":\"DrawString\""), std::string::npos) << "the clock was drawn";
  EXPECT_TRUE(IsTwelveHourClock(events)) << "the 12-hour text ends in AM or PM";

  const std::string cfg = testsupport::ReadBytes(data.path() / "cfg" / "tikka.cfg");
  EXPECT_NE(cfg.find("tkw_format \"time_12h\" //Clock time format\r\n"), std::string::npos) << cfg;
}

// Greek and Japanese together: no ANSI code page holds both, so a name read
// through the ANSI command line arrives as question marks. The plugin reads
// its file a few frames after loading and saves only after that.
TEST(HostProgram, DataFolderNamedOutsideTheAnsiCodePage) {
  testsupport::TempFolder parent("tickwell-host-\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1");
  const auto data = parent.path() / std::filesystem::u8path(
                                        "\xCE\xB4\xCE\xB5\xCE\xB4\xCE\xBF\xCE\xBC\xCE\xAD\xCE\xBD\xCE\xB1-"
                                        "\xE6\x99\x82\xE8\xA8\x88");
  const ProgramRun first = RunProgram(
      {Host(), "--data-dir", Utf8(data), "--frames", "12", "--set", "tkw_format=time_12h", "--frames", "2"},
      parent.path());
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(Entries(parent.path()), std::vector<std::filesystem::path>{data}) << "nothing beside it";
  const std::string cfg = testsupport::ReadBytes(data / "cfg" / "tikka.cfg");
  EXPECT_NE(cfg.find("tkw_format \"time_12h\" //Clock time format\r\n"), std::string::npos) << cfg;

  // The second run sets nothing: the 12-hour clock comes from that file.
  const auto trace = data / std::filesystem::u8path("\xE8\xB7\xA1-trace.jsonl");
  const ProgramRun second =
      RunProgram({Host(), "--data-dir", Utf8(data), "--trace", Utf8(trace), "--frames", "14"}, parent.path());
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const std::string events = testsupport::ReadBytes(trace);
  EXPECT_NE(events.find("\"op\":\"DrawString\""), std::string::npos) << events.substr(0, 400);
  EXPECT_TRUE(IsTwelveHourClock(events)) << "the saved format was loaded back";
}

// A copy of the program without the font beside it stops with one clear
// line instead of Dear ImGui's assertion: the shipped folder is the whole
// program.
TEST(HostProgram, WithoutItsFontSaysSoAndStops) {
  testsupport::TempFolder bare("tickwell-host-no-font");
  for (const std::filesystem::path& file :
       {kHost, kHost.parent_path() / "pluginsdk.dll", std::filesystem::path(testsupport::kModulePath)}) {
    std::filesystem::copy_file(file, bare.path() / file.filename());
  }
  testsupport::TempFolder data("tickwell-host-data");
  const ProgramRun run =
      RunProgram({Host(bare.path()), "--data-dir", Utf8(data.path()), "--frames", "2"}, bare.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err.rfind("tickwell-host: cannot read the font at ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("DejaVuSans.ttf"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}

}  // namespace
