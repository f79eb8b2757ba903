// A plugin that crashes, ends the process or hangs, through the real
// program: the supervisor names the plugin and the call, the trace ends the
// crashed host's part with the crash event, and a session that reads input
// goes on in a new host with Tickwell and its settings as they were. The
// faults are real ones, in the Faulty test module's code.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host_process.h"
#include "hostcommon/common.h"
#include "supervisor.h"

namespace hostapp_test {
namespace {

namespace fs = std::filesystem;

constexpr int kPluginFailed = 3;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string Field(const Event& event, const std::string& key) {
  const auto found = event.find(key);
  return found == event.end() ? std::string() : found->second;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::size_t IndexOfPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return i;
  }
  return lines.size();
}

// A variable of the environment for the runs of one test, which the host
// and its children inherit; none when `value` is null.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (value != nullptr) setenv(name, value, 1);
  }
  ~ScopedVariable() { unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

struct FaultCase {
  const char* label;
  const char* lines;      // typed after Tickwell's settings are set and saved
  const char* faultyAt;   // FAULTY_AT, for a fault while the module loads
  const char* firstLine;  // the report's first line starts so
  const char* sanitizedFirstLine = nullptr;  // under AddressSanitizer, where it differs
};

void PrintTo(const FaultCase& fault, std::ostream* out) { *out << fault.label; }

class ChildRun : public ::testing::TestWithParam<FaultCase> {};

// Tickwell's settings are changed and saved first; the fault comes after,
// then the session is asked what is loaded and what the settings are.
TEST_P(ChildRun, IsReportedAndTheSessionGoesOnWithoutThePlugin) {
  const FaultCase& fault = GetParam();
  ScopedVariable atLoad("FAULTY_AT", fault.faultyAt);
  TempFolder cwd;
  fs::copy_file(FAULT_MODULE, cwd.path() / "Faulty.so");
  const std::string input = std::string(".frames 10\ntkw_scale 2\ntkw_location top_left\n") +
                            "plugin load " + (cwd.path() / "Faulty.so").u8string() + "\n" + fault.lines +
                            "\nplugin list\ntkw_scale\ntkw_location\n";
  // A short watchdog only for the hang: a fault elsewhere may take its
  // time on a busy machine (a stack overflow's recursion, say).
  const bool hang = std::string(fault.lines).find("loop") != std::string::npos;
  const HostRun run = RunHost({"--data-dir", "data", "--trace", "trace.jsonl", "--watchdog", hang ? "1" : "30", "-i"},
                              cwd.path(), input);
  const std::vector<std::string> lines = Lines(run.out);
  const char* expected = kSanitized && fault.sanitizedFirstLine != nullptr ? fault.sanitizedFirstLine : fault.firstLine;
  const std::size_t report = IndexOfPrefix(lines, expected);
  ASSERT_LT(report, lines.size()) << run.out << run.err;
  EXPECT_EQ(run.exitCode, kPluginFailed) << run.out << run.err;
  // After the report: the restart, Tickwell listed, its settings kept.
  const std::size_t restarted = IndexOfPrefix(lines, "The host restarted without Faulty; plugin load ");
  ASSERT_LT(restarted, lines.size()) << run.out;
  EXPECT_GT(restarted, report);
  const std::vector<std::string> after(lines.begin() + static_cast<std::ptrdiff_t>(restarted), lines.end());
  EXPECT_LT(IndexOfPrefix(after, "Tickwell: "), after.size()) << run.out;
  EXPECT_EQ(IndexOfPrefix(after, "Faulty: "), after.size()) << run.out;
  EXPECT_TRUE(HasLine(after, "tkw_scale = \"2\"")) << run.out;
  EXPECT_TRUE(HasLine(after, "tkw_location = \"top_left\"")) << run.out;
  // The saved file is whole and holds the settings.
  const std::string cfg = ReadBytes(cwd.path() / "data" / "cfg" / "tikka.cfg");
  EXPECT_NE(cfg.find("tkw_scale \"2\""), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("tkw_location \"top_left\""), std::string::npos) << cfg;
  EXPECT_EQ(std::count(cfg.begin(), cfg.end(), '\n'), 6) << cfg;
  // The crashed host's part of the trace ends with the crash event, and the
  // new host's follows it.
  const std::vector<Event> trace = ReadTrace(cwd.path() / "trace.jsonl");
  const auto crash = std::find_if(trace.begin(), trace.end(), [](const Event& e) { return Field(e, "event") == "crash"; });
  ASSERT_NE(crash, trace.end());
  EXPECT_EQ(Field(*crash, "plugin"), "Faulty");
  EXPECT_NE(lines[report].find(Field(*crash, "reason")), std::string::npos) << lines[report];
  ASSERT_NE(crash + 1, trace.end());
  EXPECT_EQ(Field(*(crash + 1), "event"), "console") << "the new host starts with its lines";
}

// clang-format off
const FaultCase kFaults[] = {
    {"NullInACommand", "fault null", nullptr,
     "Plugin Faulty crashed in its console command fault: SIGSEGV at address 0x0"},
    {"Abort", "fault abort", nullptr, "Plugin Faulty crashed in its console command fault: SIGABRT"},
    {"StackOverflow", "fault stack", nullptr, "Plugin Faulty crashed in its console command fault: SIGSEGV at address 0x"},
    {"DivisionByZero", "fault divzero", nullptr, "Plugin Faulty crashed in its console command fault: SIGFPE"},
    {"UndefinedInstruction", "fault ill", nullptr, "Plugin Faulty crashed in its console command fault: SIGILL"},
    {"Breakpoint", "fault trap", nullptr, "Plugin Faulty crashed in its console command fault: SIGTRAP"},
    {"HeapCorruption", "fault heap", nullptr,
     "Plugin Faulty crashed in its console command fault: SIGABRT: free(): double free detected",
     "Plugin Faulty crashed in its console command fault: SIGABRT"},
    {"OnItsOwnThread", "fault thread\n.frames 1", nullptr, "Plugin Faulty crashed on a thread of its own: SIGSEGV at address 0x0"},
    {"ExitInACommand", "fault exit", nullptr, "Plugin Faulty ended the host in its console command fault: exit status 7"},
    {"EndlessLoop", "fault loop", nullptr, "Plugin Faulty hung in its console command fault: no return in 1 s"},
    {"InItsDrawable", "fault null drawable\n.frames 1", nullptr, "Plugin Faulty crashed in its drawable: SIGSEGV at address 0x0"},
    {"InItsTimer", "fault null timer\n.frames 2", nullptr, "Plugin Faulty crashed in its timer: SIGSEGV at address 0x0"},
    {"InAChangeHook", "fault null hook\nfaulty_value 1", nullptr,
     "Plugin Faulty crashed in its change hook of faulty_value: SIGSEGV at address 0x0"},
    {"InItsOnUnload", "fault null unload\nplugin unload Faulty", nullptr,
     "Plugin Faulty crashed in its onUnload: SIGSEGV at address 0x0"},
    {"InItsOnLoad", "", "onload:null", "Plugin Faulty crashed in its onLoad: SIGSEGV at address 0x0"},
    {"InItsStaticInitialiser", "", "static:null", "Plugin Faulty crashed while loading: SIGSEGV at address 0x0"},
    {"InItsStaticDestructor", "plugin unload Faulty", "close:null",
     "Plugin Faulty crashed while unloading: SIGSEGV at address 0x0"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Faults, ChildRun, ::testing::ValuesIn(kFaults),
                         [](const auto& param) { return std::string(param.param.label); });

// The report's backtrace starts in the faulting function of the module,
// with its module file, offset, function and line; for a hang, where the
// call was stuck when the watchdog asked.
TEST(CrashReport, HasABacktraceThroughThePluginsCode) {
  const struct {
    const char* command;
    const char* firstLine;
    const char* function;
  } kReports[] = {
      {"fault null", "Plugin Faulty crashed in its console command fault: SIGSEGV at address 0x0", "FaultNull"},
      {"fault loop", "Plugin Faulty hung in its console command fault: no return in 1 s", "FaultLoop"},
  };
  for (const auto& expected : kReports) {
    SCOPED_TRACE(expected.command);
    TempFolder cwd;
    // A short watchdog only for the hang: under the sanitizers their own
    // report of a crash comes first, and on a busy machine it has taken
    // longer than a second.
    const bool hang = std::string(expected.command) == "fault loop";
    const HostRun run = RunHost({"--data-dir", "data", "--watchdog", hang ? "1" : "30", "--plugin", FAULT_MODULE,
                                 "--exec", expected.command},
                                cwd.path());
    EXPECT_EQ(run.exitCode, kPluginFailed) << run.out << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    const std::size_t report = IndexOfPrefix(lines, expected.firstLine);
    ASSERT_LT(report + 1, lines.size()) << run.out;
    EXPECT_EQ(lines[report + 1].rfind("  #0 Faulty.so+0x", 0), 0u) << lines[report + 1];
    EXPECT_NE(lines[report + 1].find(expected.function), std::string::npos) << lines[report + 1];
    EXPECT_NE(lines[report + 1].find(" at fault_plugin.cpp:"), std::string::npos) << lines[report + 1];
  }
}

// A run that reads no input reports and ends: nothing after the fault runs.
TEST(ScriptedRun, ReportsAndEndsWithoutARestart) {
  TempFolder cwd;
  const HostRun run = RunHost({"--data-dir", "data", "--trace", "trace.jsonl", "--exec",
                               "plugin load " + std::string(FAULT_MODULE), "--exec", "fault null", "--exec",
                               "plugin list"},
                              cwd.path());
  EXPECT_EQ(run.exitCode, kPluginFailed);
  EXPECT_NE(run.out.find("Plugin Faulty crashed in its console command fault: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("The host restarted"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Tickwell: "), std::string::npos) << "plugin list ran after the crash:\n" << run.out;
  const std::vector<Event> trace = ReadTrace(cwd.path() / "trace.jsonl");
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(Field(trace.back(), "event"), "crash");
  EXPECT_EQ(Field(trace.back(), "call"), "console command fault");
}

// Signals that stop the host on purpose are not crashes: no report, no
// restart, and the supervisor ends as the host did.
TEST(StopSignal, GoesOnToTheHostAndIsNoCrash) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempFolder cwd;
    HostSession host({"--data-dir", "data", "-i"}, cwd.path());
    ASSERT_TRUE(host.started());
    host.Send("plugin list\n");
    ASSERT_TRUE(host.WaitFor("Tickwell: ")) << host.Output(0);
    host.Signal(signal);
    const int code = host.Finish();
    EXPECT_EQ(code, 128 + signal) << host.Output(0);
    EXPECT_EQ(host.Output(0).find("crashed"), std::string::npos) << host.Output(0);
    EXPECT_EQ(host.Output(0).find("restarted"), std::string::npos) << host.Output(0);
  }
}

// A loop of crashes ends: the fourth crash within the window of three
// restarts ends the session with exit 3, and the input after it is not
// read. The window is wide here: five crashes under the sanitizers on a busy
// machine have taken 28 s. CrashLoopWindow shows the 10 s one.
TEST(CrashLoop, EndsTheSession) {
  ScopedVariable window("TICKWELL_CRASH_LOOP_SECONDS", "600");
  TempFolder cwd;
  std::string input;
  for (int i = 0; i < 5; ++i) input += "plugin load " + std::string(FAULT_MODULE) + "\nfault null\n";
  input += "plugin list\n";
  const HostRun run = RunHost({"--data-dir", "data", "-i"}, cwd.path(), input);
  EXPECT_EQ(run.exitCode, kPluginFailed);
  const std::vector<std::string> lines = Lines(run.out);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("Plugin Faulty crashed", 0) == 0; }),
            4)
      << run.out;
  EXPECT_TRUE(HasLine(lines, "The host crashed 4 times within 600 s; the session ends")) << run.out;
  EXPECT_EQ(run.out.find("Tickwell: "), std::string::npos) << run.out;
}

// Crashes by the supervisor's clock: the fourth within 10 s of three
// restarts ends the session; restarts older than the window no longer count.
TEST(CrashLoopWindow, EndsAtTheFourthCrashWithinTheWindow) {
  using namespace std::chrono_literals;
  const struct {
    const char* label;
    std::vector<std::chrono::milliseconds> crashes;
    int endsAt;  // the crash that ends the session, from 0; -1 for none
  } kCases[] = {
      {"four at once", {0ms, 0ms, 0ms, 0ms}, 3},
      {"four within 10 s", {0ms, 3s, 6s, 10s}, 3},
      {"the first restart just past the window", {0ms, 3s, 6s, 10001ms}, -1},
      {"then a fifth within 10 s of the three after it", {0ms, 3s, 6s, 10001ms, 12s}, 4},
      {"one every 5.1 s", {0ms, 5100ms, 10200ms, 15300ms, 20400ms, 25500ms}, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    hostapp::CrashLoop loop(10s);
    const hostapp::CrashLoop::Clock::time_point start{};
    int endedAt = -1;
    for (std::size_t i = 0; i < c.crashes.size() && endedAt < 0; ++i) {
      if (loop.Ends(start + c.crashes[i])) endedAt = static_cast<int>(i);
    }
    EXPECT_EQ(endedAt, c.endsAt);
  }
}

TEST(CrashLoopWindow, IsTenSecondsUnlessTheEnvironmentNamesWholeSeconds) {
  const struct {
    const char* value;
    long seconds;
  } kCases[] = {{nullptr, 10}, {"", 10}, {"600", 600}, {"1", 1}, {"0", 10},
                {"-5", 10},    {"10x", 10}, {"x", 10}, {"99999999999999999999", 10}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    ScopedVariable window("TICKWELL_CRASH_LOOP_SECONDS", c.value);
    EXPECT_EQ(hostapp::CrashLoop::WindowFromEnvironment().count(), c.seconds);
  }
}

// At a terminal: the prompt comes back after the restart, and the line
// editor's history holds the lines typed before the crash.
TEST(TerminalSession, ThePromptAndItsHistoryComeBack) {
  TempFolder cwd;
  HostSession host({"--data-dir", "data", "-i"}, cwd.path(), "xterm");
  ASSERT_TRUE(host.WaitFor("tickwell> ")) << host.Output(0);
  host.Send("tkw_scale 3\r");
  host.Send("plugin load " + std::string(FAULT_MODULE) + "\r");
  ASSERT_TRUE(host.WaitFor("Plugin Faulty loaded")) << host.Output(0);
  host.Send("fault null\r");
  ASSERT_TRUE(host.WaitFor("The host restarted without Faulty")) << host.Output(0);
  const std::size_t restarted = host.Output(0).rfind("The host restarted");
  ASSERT_TRUE(host.WaitFor("tickwell> ", restarted)) << host.Output(0);
  // Up three times: past "fault null" and the load, to "tkw_scale 3".
  host.Send("\x1b[A\x1b[A\x1b[A\r");
  EXPECT_TRUE(host.WaitFor("tkw_scale 3", restarted)) << host.Output(0);
  host.Send("tkw_scale\r");
  EXPECT_TRUE(host.WaitFor("tkw_scale = \"3\"", restarted)) << host.Output(0);
  EXPECT_EQ(host.Finish(), kPluginFailed) << host.Output(0);
}

// --watch: a plugin left out after its crash is loaded again by its next
// build, and the session goes on.
TEST(WatchSession, LoadsTheNextBuildOfAPluginThatCrashed) {
  TempFolder cwd;
  const fs::path module = cwd.path() / "Faulty.so";
  fs::copy_file(FAULT_MODULE, module);
  HostSession host({"--data-dir", "data", "--watch", "-i"}, cwd.path());
  ASSERT_TRUE(host.started());
  host.Send("plugin load " + module.u8string() + "\nfault null drawable\n.frames 1\n");
  ASSERT_TRUE(host.WaitFor("The host restarted without Faulty; plugin load " + module.u8string() +
                           " or its next build loads it again"))
      << host.Output(0);
  // The watch's first look is in the new host's first frame.
  host.Send(".frames 1\nplugin list\n");
  ASSERT_TRUE(host.WaitFor("Tickwell: ", host.Output(0).rfind("The host restarted"))) << host.Output(0);
  testsupport::RenameOver(FAULT_MODULE, module);
  const std::size_t built = host.Output(0).size();
  for (int i = 0; i < 300 && host.Output(0).find("Plugin Faulty loaded", built) == std::string::npos; ++i) {
    host.Send(".frames 1\n");
    host.Output(100);
  }
  host.Send("plugin list\n");
  EXPECT_TRUE(host.WaitFor("Faulty: ", built)) << host.Output(0);
  host.Send(".quit\n");
  EXPECT_EQ(host.Finish(), kPluginFailed) << host.Output(0);
}

}  // namespace
}  // namespace hostapp_test
