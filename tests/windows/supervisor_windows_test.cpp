// tickwell-host.exe under Wine with a plugin that crashes, hangs or ends
// the process in its console command: the supervisor reports the exception
// code, the module and the offset, starts the host again without the
// plugin, and the piped session goes on with Tickwell and its settings. The
// faults are real ones, in the Faulty test module's code; where each fault
// function starts is asked of the system's loader.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files.h"
#include "run_program.h"
#include "temp_folder.h"
#include "trace_line.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPluginFailed = 3;
const fs::path kHost = TICKWELL_HOST;
const fs::path kFaulty = FAULTY_MODULE;
// A fault function is a few instructions: the reported offset of the
// instruction that faulted, or of the loop that hangs, lies this close
// after the function's start.
constexpr std::uint64_t kFunctionSpan = 64;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::size_t IndexOfPrefix(const std::vector<std::string>& lines, const std::string& prefix,
                          std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return i;
  }
  return lines.size();
}

// Where `function` starts in Faulty.dll, as an offset from the module's
// base, as the system's loader places it.
std::uint64_t OffsetOf(const char* function) {
  // The altered search path (pluginsdk.dll beside it) takes backslashes only.
  const fs::path file = fs::path(kFaulty).make_preferred();
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return 0;
  const FARPROC address = GetProcAddress(module, function);
  const std::uint64_t offset =
      address == nullptr ? 0
                         : reinterpret_cast<std::uint64_t>(address) - reinterpret_cast<std::uint64_t>(module);
  FreeLibrary(module);
  return offset;
}

// "  #0 Faulty.dll+0x1386" -> 0x1386; false for any other line.
bool FaultyFrameOffset(const std::string& line, std::uint64_t* offset) {
  const std::string lead = "  #0 Faulty.dll+0x";
  if (line.rfind(lead, 0) != 0 || line.size() == lead.size()) return false;
  std::size_t used = 0;
  *offset = std::stoull(line.substr(lead.size()), &used, 16);
  return lead.size() + used == line.size();
}

std::string Utf8(const fs::path& path) { return path.u8string(); }

struct FaultCase {
  const char* label;
  const char* command;
  const char* firstLine;  // the report's first line, whole
  const char* function;   // where the first frame is; null: no frame (an exit)
};

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.label; }

class WindowsChildRun : public ::testing::TestWithParam<FaultCase> {};

// Tickwell's settings are changed and saved first; the fault comes after,
// then the session is asked what is loaded and what the settings are.
TEST_P(WindowsChildRun, IsReportedWithModuleAndOffsetAndTheSessionGoesOn) {
  const FaultCase& fault = GetParam();
  testsupport::TempFolder cwd("tickwell-supervised");
  const std::string input = ".frames 10\ntkw_scale 2.5\ntkw_location top_left\n.frames 1\nplugin load " +
                            Utf8(kFaulty) + "\n" + fault.command + "\nplugin list\ntkw_scale\ntkw_location\n";
  const testsupport::ProgramRun run = testsupport::RunProgram(
      {Utf8(kHost), "--data-dir", "data", "--trace", "trace.jsonl", "--watchdog", "1", "-i"}, cwd.path(),
      input);
  const std::vector<std::string> lines = Lines(run.out);
  const auto report = std::find(lines.begin(), lines.end(), fault.firstLine);
  ASSERT_NE(report, lines.end()) << run.out << run.err;
  EXPECT_EQ(run.exitCode, kPluginFailed) << run.out << run.err;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), fault.firstLine), 1) << "the line that crashed ran once:\n"
                                                                        << run.out;
  const std::size_t at = static_cast<std::size_t>(report - lines.begin());
  if (fault.function != nullptr) {
    std::uint64_t offset = 0;
    ASSERT_LT(at + 1, lines.size()) << run.out;
    ASSERT_TRUE(FaultyFrameOffset(lines[at + 1], &offset)) << lines[at + 1];
    const std::uint64_t start = OffsetOf(fault.function);
    ASSERT_NE(start, 0u) << "the loader finds " << fault.function;
    EXPECT_GE(offset, start) << lines[at + 1] << " is in " << fault.function;
    EXPECT_LT(offset, start + kFunctionSpan) << lines[at + 1] << " is in " << fault.function;
  }
  // After the report: the restart, Tickwell listed, its settings kept.
  const std::size_t restarted = IndexOfPrefix(
      lines, "The host restarted without Faulty; plugin load " + Utf8(kFaulty) + " loads it again", at);
  ASSERT_LT(restarted, lines.size()) << run.out;
  const std::vector<std::string> after(lines.begin() + static_cast<std::ptrdiff_t>(restarted), lines.end());
  EXPECT_LT(IndexOfPrefix(after, "Tickwell: "), after.size()) << run.out;
  EXPECT_EQ(IndexOfPrefix(after, "Faulty: "), after.size()) << run.out;
  EXPECT_NE(std::find(after.begin(), after.end(), "tkw_scale = \"2.5\""), after.end()) << run.out;
  EXPECT_NE(std::find(after.begin(), after.end(), "tkw_location = \"top_left\""), after.end()) << run.out;
  // The saved file holds them.
  const std::string cfg = testsupport::ReadBytes(cwd.path() / "data" / "cfg" / "tikka.cfg");
  EXPECT_NE(cfg.find("tkw_scale \"2.5\""), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("tkw_location \"top_left\""), std::string::npos) << cfg;
  // The crashed host's part of the trace ends with the crash event, and the
  // new host's follows it.
  const std::vector<std::string> trace = Lines(testsupport::ReadBytes(cwd.path() / "trace.jsonl"));
  const auto crash = std::find_if(trace.begin(), trace.end(), [](const std::string& line) {
    return testsupport::ParseTraceLine(line)["event"] == "crash";
  });
  ASSERT_NE(crash, trace.end());
  testsupport::TraceEvent event = testsupport::ParseTraceLine(*crash);
  EXPECT_EQ(event["plugin"], "Faulty");
  EXPECT_NE(std::string(fault.firstLine).find(": " + event["reason"]), std::string::npos) << *crash;
  if (fault.function != nullptr) {
    EXPECT_NE(event["frames"].find("{\"module\":\"Faulty.dll\",\"offset\":\"0x"), std::string::npos)
        << *crash;
  }
  ASSERT_NE(crash + 1, trace.end());
  EXPECT_EQ(testsupport::ParseTraceLine(*(crash + 1))["event"], "console")
      << "the new host starts with its lines";
}

// clang-format off
const FaultCase kFaults[] = {
    {"NullInACommand", "fault null",
     "Plugin Faulty crashed in its console command fault: EXCEPTION_ACCESS_VIOLATION (0xc0000005) writing address 0x0",
     "FaultNull"},
    {"DivisionByZero", "fault divzero",
     "Plugin Faulty crashed in its console command fault: EXCEPTION_INT_DIVIDE_BY_ZERO (0xc0000094)", "FaultDivZero"},
    {"OnItsOwnThread", "fault thread\n.frames 1",
     "Plugin Faulty crashed on a thread of its own: EXCEPTION_ACCESS_VIOLATION (0xc0000005) writing address 0x0",
     "FaultNull"},
    {"EndlessLoop", "fault loop", "Plugin Faulty hung in its console command fault: no return in 1 s", "FaultLoop"},
    {"ExitInACommand", "fault exit", "Plugin Faulty ended the host in its console command fault: exit status 7",
     nullptr},
};
// clang-format on

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& param) { return param.param.label; }

INSTANTIATE_TEST_SUITE_P(Faults, WindowsChildRun, ::testing::ValuesIn(kFaults), CaseName);

// A run that reads no input reports and ends: nothing after the fault runs.
TEST(WindowsScriptedRun, ReportsAndEndsWithoutARestart) {
  testsupport::TempFolder cwd("tickwell-supervised");
  const testsupport::ProgramRun run =
      testsupport::RunProgram({Utf8(kHost), "--data-dir", "data", "--exec", "plugin load " + Utf8(kFaulty),
                               "--exec", "fault null", "--exec", "plugin list"},
                              cwd.path());
  EXPECT_EQ(run.exitCode, kPluginFailed) << run.out << run.err;
  EXPECT_NE(run.out.find("Plugin Faulty crashed in its console command fault: EXCEPTION_ACCESS_VIOLATION"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("The host restarted"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Tickwell: "), std::string::npos) << "plugin list ran after the crash:\n" << run.out;
}

}  // namespace
