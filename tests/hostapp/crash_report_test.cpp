// The crash report end to end: a child process installs the handlers, loads
// Faulty.so into a real host through its exports, has it fault in the
// plugin call asked for and dies of a real signal; the test reads the report
// from the pipe and parses and symbolises it as the supervisor will, and
// checks the offsets against binutils' addr2line, which reads the module
// file on its own.
#include "crash_report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "module_host.h"
#include "run_program.h"
#include "temp_folder.h"

namespace hostapp_test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A limit that only ends a broken run (a handler that never returns), never
// a measure of how long a report takes.
constexpr int kBrokenRunMs = 60 * 1000;

// The line of fault_plugin.cpp that carries `fault-line: KIND`.
int FaultLine(const std::string& kind) {
  std::ifstream source(FAULT_MODULE_SOURCE);
  std::string line;
  const std::string mark = "// fault-line: " + kind;
  for (int number = 1; std::getline(source, line); ++number) {
    const std::size_t at = line.find(mark);
    if (at != std::string::npos && (at + mark.size() == line.size() || line[at + mark.size()] == ' ')) {
      return number;
    }
  }
  return 0;
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

enum class HostThread { kMain, kOwn };

// The child: a host on `dataDir` with the handlers writing to `reportFd`,
// Faulty.so loaded, then each console line followed by two frames; on the
// main thread, or on a thread with an alternate signal stack of its own. It
// never returns: a fault ends it, or _exit says how far it got.
[[noreturn]] void RunChild(int reportFd, int errFd, const std::filesystem::path& dataDir,
                           const char* faultyAt, const std::vector<std::string>& lines,
                           const std::string& ready, HostThread hostThread = HostThread::kMain) {
  // The tests' own crashes leave no core files behind.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (errFd >= 0) dup2(errFd, STDERR_FILENO);
  hostapp::InstallCrashHandlers(reportFd);
  if (faultyAt != nullptr) setenv("FAULTY_AT", faultyAt, 1);
  const auto runHost = [&] {
    testsupport::ModuleHost host(dataDir);
    if (host.Load(FAULT_MODULE) == nullptr) _exit(90);
    if (!ready.empty() && write(reportFd, ready.data(), ready.size()) < 0) _exit(92);
    for (const std::string& line : lines) {
      host.host().Execute(line);
      host.RunFrames(2);
    }
  };
  if (hostThread == HostThread::kOwn) {
    std::thread([&] {
      hostapp::UseAlternateStackOnThisThread();
      runHost();
    }).join();
  } else {
    runHost();
  }
  _exit(91);
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line, '|')) lines.push_back(line);
  return lines;
}

struct Child {
  std::string report;  // what came through the report pipe
  std::string err;     // its standard error
  int status = 0;
  bool ended = false;
};

// Runs the child to its end, reading both pipes as it writes.
Child RunToEnd(const std::filesystem::path& dataDir, const char* faultyAt,
               const std::vector<std::string>& lines, HostThread hostThread = HostThread::kMain) {
  Child result;
  Pipe report;
  Pipe err;
  const pid_t pid = fork();
  if (pid == 0) RunChild(report.write, err.write, dataDir, faultyAt, lines, "", hostThread);
  report.CloseWrite();
  err.CloseWrite();
  if (pid < 0) return result;
  pollfd fds[2] = {{report.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* into[2] = {&result.report, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, kBrokenRunMs) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  result.ended = waitpid(pid, &result.status, 0) == pid;
  return result;
}

std::string Describe(const std::vector<hostapp::CrashFrame>& frames) {
  std::string text;
  for (std::size_t i = 0; i < frames.size(); ++i)
    text += hostapp::FrameLine(frames[i], static_cast<int>(i)) + "\n";
  return text;
}

// addr2line's function and file:line for `offset` in `module`, as
// "function\nfile.cpp:12".
std::string AddrToLine(const std::string& module, std::uint64_t offset) {
  char hex[24];
  std::snprintf(hex, sizeof(hex), "0x%llx", static_cast<unsigned long long>(offset));
  const testsupport::ProgramRun run =
      testsupport::RunProgram({"addr2line", "-f", "-C", "-s", "-e", module, hex});
  return run.out;
}

struct FaultCase {
  const char* name;
  const char* lines;     // console lines, '|' between them
  const char* faultyAt;  // FAULTY_AT, or null
  int signal;            // in the report; 0: no report
  const char* reasonStart;
  const char* reasonEnd;
  const char* function;  // a frame of this function...
  const char* markKind;  // ...at the line marked `fault-line: markKind`
  const char* via;       // and a frame of the plugin call it faulted in
  bool mainThread;
  // What it dies of under AddressSanitizer when that is not `signal`: the
  // sanitizer's handler reports the fault and aborts.
  int sanitizerDeath;
  const char* err;           // in its standard error, or ""
  const char* sanitizerErr;  // in its standard error under AddressSanitizer
  int exitCode;              // without a signal
  HostThread hostThread;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const FaultCase kFaultCases[] = {
    {"NullNow", "fault null now", nullptr, SIGSEGV, "SIGSEGV at address 0x0", "", "FaultNull", "null",
     "FaultyPlugin::Command(", true, SIGABRT, "", "AddressSanitizer: SEGV on unknown address", 0,
     HostThread::kMain},
    {"Abort", "fault abort", nullptr, SIGABRT, "SIGABRT", "SIGABRT", "FaultAbort", "abort",
     "FaultyPlugin::Command(", true, 0, "", "", 0, HostThread::kMain},
    {"StackOverflow", "fault stack", nullptr, SIGSEGV, "SIGSEGV at address 0x", "(stack overflow)",
     "FaultStack", "stack", "FaultyPlugin::Command(", true, SIGABRT, "", "AddressSanitizer: stack-overflow",
     0, HostThread::kMain},
    {"DivideByZero", "fault divzero", nullptr, SIGFPE, "SIGFPE (integer divide by zero)", "", "FaultDivZero",
     "divzero", "FaultyPlugin::Command(", true, SIGABRT, "", "AddressSanitizer: FPE", 0, HostThread::kMain},
    {"IllegalInstruction", "fault ill", nullptr, SIGILL, "SIGILL", "SIGILL", "FaultIll", "ill",
     "FaultyPlugin::Command(", true, 0, "", "", 0, HostThread::kMain},
    {"Breakpoint", "fault trap", nullptr, SIGTRAP, "SIGTRAP", "SIGTRAP", "FaultTrap", "trap",
     "FaultyPlugin::Command(", true, 0, "", "", 0, HostThread::kMain},
    {"DoubleFree", "fault heap", nullptr, SIGABRT, "SIGABRT", "SIGABRT", "FaultHeap", "heap",
     "FaultyPlugin::Command(", true, 0, "free(): double free detected",
     "AddressSanitizer: attempting double-free", 0, HostThread::kMain},
    {"PluginThread", "fault thread", nullptr, SIGSEGV, "SIGSEGV at address 0x0", "", "FaultNull", "null",
     "FaultOnThread()::{lambda()", false, SIGABRT, "", "AddressSanitizer: SEGV on unknown address", 0,
     HostThread::kMain},
    {"Drawable", "fault null drawable", nullptr, SIGSEGV, "SIGSEGV at address 0x0", "", "FaultNull", "null",
     "{lambda(CanvasWrapper)", true, SIGABRT, "", "", 0, HostThread::kMain},
    {"Timer", "fault null timer", nullptr, SIGSEGV, "SIGSEGV at address 0x0", "", "FaultNull", "null",
     "{lambda(GameWrapper*)", true, SIGABRT, "", "", 0, HostThread::kMain},
    {"ChangeHook", "fault null hook|faulty_value 1", nullptr, SIGSEGV, "SIGSEGV at address 0x0", "",
     "FaultNull", "null", "CVarWrapper)", true, SIGABRT, "", "", 0, HostThread::kMain},
    {"OnUnload", "fault null unload|plugin unload Faulty", nullptr, SIGSEGV, "SIGSEGV at address 0x0", "",
     "FaultNull", "null", "FaultyPlugin::onUnload()", true, SIGABRT, "", "", 0, HostThread::kMain},
    {"WhileLoading", "", "static:null", SIGSEGV, "SIGSEGV at address 0x0", "", "FaultNull", "null",
     "StaticFault", true, SIGABRT, "", "", 0, HostThread::kMain},
    {"OnLoad", "", "onload:abort", SIGABRT, "SIGABRT", "SIGABRT", "FaultAbort", "abort",
     "FaultyPlugin::onLoad()", true, 0, "", "", 0, HostThread::kMain},
    {"Exit", "fault exit", nullptr, 0, "", "", "", "", "", true, 0, "", "", 7, HostThread::kMain},
    {"StackOverflowOffTheMainThread", "fault stack", nullptr, SIGSEGV, "SIGSEGV at address 0x",
     "(stack overflow)", "FaultStack", "stack", "FaultyPlugin::Command(", false, SIGABRT, "",
     "AddressSanitizer: stack-overflow", 0, HostThread::kOwn},
};

class CrashReportFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CrashReportFault, ReportsTheFaultItDiedOf) {
  const FaultCase& c = GetParam();
  testsupport::TempFolder data;
  const Child child = RunToEnd(data.path(), c.faultyAt, Split(c.lines), c.hostThread);
  ASSERT_TRUE(child.ended);
  SCOPED_TRACE("its standard error:\n" + child.err);

  hostapp::CrashReport report;
  if (c.signal == 0) {
    EXPECT_FALSE(hostapp::ParseCrashReport(child.report, &report)) << child.report;
    ASSERT_TRUE(WIFEXITED(child.status)) << child.status;
    EXPECT_EQ(WEXITSTATUS(child.status), c.exitCode);
    return;
  }
  ASSERT_TRUE(WIFSIGNALED(child.status)) << "status " << child.status;
  const int death = kAddressSanitizer && c.sanitizerDeath != 0 ? c.sanitizerDeath : c.signal;
  EXPECT_EQ(WTERMSIG(child.status), death);
  const std::string err = kAddressSanitizer ? c.sanitizerErr : c.err;
  EXPECT_NE(child.err.find(err), std::string::npos) << "no \"" << err << "\"";

  ASSERT_TRUE(hostapp::ParseCrashReport(child.report, &report)) << child.report;
  EXPECT_TRUE(report.complete);
  EXPECT_EQ(report.signal, c.signal);
  EXPECT_FALSE(report.stackRequest);
  EXPECT_EQ(report.mainThread, c.mainThread);
  const std::string reason = hostapp::CrashReason(report);
  EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0u) << reason;
  const std::string end = c.reasonEnd;
  EXPECT_TRUE(reason.size() >= end.size() && reason.compare(reason.size() - end.size(), end.size(), end) == 0)
      << reason;
  if (std::string(c.reasonEnd) == "(stack overflow)") {
    // Its innermost frames and its outermost, which hold the plugin call.
    EXPECT_GT(report.skippedFrames, 0);
  } else {
    EXPECT_EQ(reason.find("stack overflow"), std::string::npos) << reason;
    EXPECT_EQ(report.skippedFrames, 0);
  }

  const std::vector<hostapp::CrashFrame> frames = hostapp::Symbolise(report);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].address, report.frames[0]);
  const int line = FaultLine(c.markKind);
  ASSERT_GT(line, 0) << "no fault-line mark for " << c.markKind;
  const std::string source = "fault_plugin.cpp:" + std::to_string(line);
  const auto named = std::find_if(frames.begin(), frames.end(), [&](const hostapp::CrashFrame& frame) {
    return frame.function.find(c.function) != std::string::npos && frame.source == source;
  });
  ASSERT_NE(named, frames.end()) << "no frame of " << c.function << " at " << source << " in\n"
                                 << Describe(frames);
  EXPECT_TRUE(std::any_of(
      frames.begin(), frames.end(),
      [&](const hostapp::CrashFrame& frame) { return frame.function.find(c.via) != std::string::npos; }))
      << "no frame of " << c.via << " in\n"
      << Describe(frames);
  EXPECT_EQ(std::filesystem::path(named->modulePath).filename(), "Faulty.so");
  const int index = static_cast<int>(named - frames.begin());
  const std::string frameLine = hostapp::FrameLine(*named, index);
  EXPECT_EQ(frameLine.rfind("  #" + std::to_string(index) + " Faulty.so+0x", 0), 0u) << frameLine;
  EXPECT_NE(frameLine.find(" " + named->function + " at " + source), std::string::npos) << frameLine;

  // The offset is the module file's own address: binutils finds the same
  // function and line there.
  const std::uint64_t lookup = named->address == report.frames[0] ? named->offset : named->offset - 1;
  const std::string byAddr2line = AddrToLine(named->modulePath, lookup);
  EXPECT_NE(byAddr2line.find(c.function), std::string::npos) << byAddr2line;
  EXPECT_NE(byAddr2line.find(source), std::string::npos) << byAddr2line;
}

INSTANTIATE_TEST_SUITE_P(Faulty, CrashReportFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& param) { return std::string(param.param.name); });

int CountOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The watchdog's request: the hanging thread's stack, and the process goes
// on until the supervisor ends it.
TEST(CrashReportStackRequest, ReportsTheLoopAndLeavesTheProcessRunning) {
  testsupport::TempFolder data;
  Pipe report;
  const pid_t pid = fork();
  if (pid == 0) RunChild(report.write, -1, data.path(), nullptr, {"fault loop"}, "loading done\n");
  report.CloseWrite();
  ASSERT_GT(pid, 0);

  std::string bytes;
  auto readUntil = [&](const std::string& text, int count) {
    pollfd fd{report.read, POLLIN, 0};
    while (CountOf(bytes, text) < count) {
      if (poll(&fd, 1, kBrokenRunMs) <= 0) return false;
      char buffer[4096];
      const ssize_t n = read(report.read, buffer, sizeof(buffer));
      if (n <= 0) return false;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  };
  ASSERT_TRUE(readUntil("loading done\n", 1));

  // The request may come before the command has reached the loop: the
  // thread is asked again until its stack is in the loop. Each request
  // leaves the process running, or the next could not be answered.
  hostapp::CrashReport last;
  std::vector<hostapp::CrashFrame> frames;
  bool inLoop = false;
  for (int request = 1; request <= 500 && !inLoop; ++request) {
    ASSERT_EQ(syscall(SYS_tgkill, pid, pid, hostapp::kStackRequestSignal), 0);
    ASSERT_TRUE(readUntil("TICKWELL-CRASH-END\n", request))
        << bytes.substr(bytes.size() > 2000 ? bytes.size() - 2000 : 0);
    ASSERT_TRUE(hostapp::ParseCrashReport(bytes, &last));
    frames = hostapp::Symbolise(last);
    inLoop = std::any_of(frames.begin(), frames.end(), [](const hostapp::CrashFrame& frame) {
      return frame.function.find("FaultLoop") != std::string::npos;
    });
    if (!inLoop) usleep(10 * 1000);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "it ended after the request";
  kill(pid, SIGKILL);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  ASSERT_TRUE(inLoop) << Describe(frames);
  EXPECT_TRUE(last.complete);
  EXPECT_TRUE(last.stackRequest);
  EXPECT_TRUE(last.mainThread);
  EXPECT_EQ(last.signal, hostapp::kStackRequestSignal);
  EXPECT_EQ(last.pid, pid);
  EXPECT_EQ(hostapp::CrashReason(last), "SIGUSR2 (stack request)");
  const auto loop = std::find_if(frames.begin(), frames.end(), [](const hostapp::CrashFrame& frame) {
    return frame.function.find("FaultLoop") != std::string::npos;
  });
  // The loop is the innermost frame: the pc, with the loop's own lines.
  EXPECT_EQ(loop, frames.begin()) << Describe(frames);
  EXPECT_EQ(loop->source.rfind("fault_plugin.cpp:", 0), 0u) << loop->source;
}

// A report cut anywhere, as by a death mid-write, gives its whole lines and
// no more; bytes before it are skipped; of two, the last that has a signal.
TEST(CrashReportParse, ReadsWhatIsWholeOfACutReport) {
  testsupport::TempFolder data;
  const Child child = RunToEnd(data.path(), nullptr, {"fault null"});
  hostapp::CrashReport full;
  ASSERT_TRUE(hostapp::ParseCrashReport(child.report, &full)) << child.report;
  ASSERT_TRUE(full.complete);
  ASSERT_FALSE(full.maps.empty());
  ASSERT_GT(full.frames.size(), 1u);
  const std::string& bytes = child.report;
  const std::size_t signalLineEnd = bytes.find('\n', bytes.find("\nsignal ") + 1) + 1;

  // Every byte up to the maps and a little into them; past that, around
  // each line end, and every few bytes between.
  const std::size_t mapsStart = bytes.find("\nmaps\n") + 6;
  std::vector<std::size_t> cuts;
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    const bool lineEnd = cut > 0 && bytes[cut - 1] == '\n';
    const bool nearLineEnd =
        lineEnd || (cut + 1 <= bytes.size() && bytes[cut] == '\n') || (cut > 1 && bytes[cut - 2] == '\n');
    if (cut < mapsStart + 256 || nearLineEnd || cut % 61 == 0 || cut == bytes.size()) cuts.push_back(cut);
  }
  for (const std::size_t cut : cuts) {
    hostapp::CrashReport report;
    const bool parsed = hostapp::ParseCrashReport(std::string_view(bytes).substr(0, cut), &report);
    ASSERT_EQ(parsed, cut >= signalLineEnd) << "cut at " << cut;
    if (!parsed) continue;
    ASSERT_EQ(report.signal, full.signal);
    ASSERT_EQ(report.complete, cut == bytes.size()) << "cut at " << cut;
    ASSERT_LE(report.frames.size(), full.frames.size());
    ASSERT_TRUE(std::equal(report.frames.begin(), report.frames.end(), full.frames.begin()))
        << "cut at " << cut;
    ASSERT_EQ(full.maps.compare(0, report.maps.size(), report.maps), 0) << "cut at " << cut;
    // Only whole lines: a cut maps line is not there at all.
    ASSERT_TRUE(report.maps.empty() || report.maps.back() == '\n');
  }

  hostapp::CrashReport report;
  ASSERT_TRUE(
      hostapp::ParseCrashReport("other output, TICKWELL-CRASH-BEGIN 1 within a line\n" + bytes, &report));
  EXPECT_EQ(report.frames, full.frames);
  EXPECT_EQ(report.maps, full.maps);

  const std::string secondCut = bytes.substr(0, signalLineEnd - 1);
  ASSERT_TRUE(hostapp::ParseCrashReport(bytes + secondCut, &report));
  EXPECT_TRUE(report.complete) << "the whole first report, not the second cut before its signal";
  const std::string secondWhole = bytes.substr(0, signalLineEnd);
  ASSERT_TRUE(hostapp::ParseCrashReport(bytes + secondWhole, &report));
  EXPECT_FALSE(report.complete) << "the second report, which has its signal";
  EXPECT_TRUE(report.frames.empty());
}

}  // namespace
}  // namespace hostapp_test
