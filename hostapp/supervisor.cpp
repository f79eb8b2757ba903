#include "supervisor.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <optional>

#include "hostcommon/common.h"
#include "hostrt/json_line.h"
#include "option_table.h"
#include "platform.h"
#include "supervision.h"

#if defined(_WIN32)

namespace hostapp {
bool CanSupervise() { return false; }
int Supervise(const Options& /*options*/, const ChildMain& /*child*/) { return 1; }
}  // namespace hostapp

#else

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "crash_report.h"

namespace hostapp {
namespace {

using Clock = std::chrono::steady_clock;

// A crash loop ends the session: this many restarts within kLoopWindow.
constexpr int kLoopRestarts = 3;
constexpr Clock::duration kLoopWindow = std::chrono::seconds(10);
// How long a hung child is given to write its stack when asked.
constexpr Clock::duration kStackWait = std::chrono::seconds(2);
// How often the watchdog looks at the board.
constexpr int kLookEveryMs = 50;
// The exit status of a run in which a plugin crashed or hung.
constexpr int kPluginFailed = 3;

int gWake[2] = {-1, -1};
volatile sig_atomic_t gChild = 0;

void Wake() {
  const char byte = 0;
  // Full means a wake-up is pending already.
  [[maybe_unused]] const ssize_t ignored = write(gWake[1], &byte, 1);
}

// A signal sent to this process alone goes on to the child. One the
// terminal sent (Ctrl-C, a hang-up) reached the child's process group
// already, and the child handles it as it always has.
extern "C" void OnStopSignal(int signal, siginfo_t* info, void* /*context*/) {
  const int saved = errno;
  if (info->si_code <= 0 && gChild > 0) kill(gChild, signal);
  Wake();
  errno = saved;
}

extern "C" void OnChildSignal(int /*signal*/) {
  const int saved = errno;
  Wake();
  errno = saved;
}

void Handle(int signal, void (*action)(int, siginfo_t*, void*)) {
  struct sigaction handler {};
  handler.sa_sigaction = action;
  handler.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&handler.sa_mask);
  sigaction(signal, &handler, nullptr);
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Whatever `fd` has now, without waiting; false once it has ended.
bool ReadAvailable(int fd, std::string* into) {
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into->append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    default:
      return "signal " + std::to_string(signal);
  }
}

bool ReadsInput(const Options& options) {
  for (const Action& action : options.actions) {
    if (action.option->name == "-i") return true;
  }
  return false;
}

struct PluginSeen {
  std::string name;
  std::string path;
  bool loaded = false;
};

// How a child ended.
struct Ending {
  enum class Kind { Exited, Signalled, Hung } kind = Kind::Exited;
  int status = 0;  // the exit status, or the signal
};

// What went wrong in a child, and whose it was.
struct Fault {
  std::string plugin;  // empty: the host's own
  std::string firstLine;
  std::string call;    // in the call words; empty outside any call
  std::string reason;
  std::vector<CrashFrame> frames;
};

class Supervisor {
 public:
  Supervisor(const Options& options, const ChildMain& child)
      : options_(options), child_main_(child), session_(options.window || options.watch || ReadsInput(options)) {}

  int Run();

 private:
  bool Spawn(std::string* error);
  Ending Watch();
  void Take(const std::string& bytes);
  void RelayErrors(bool ended);
  std::optional<Fault> FaultOf(const Ending& ending);
  void Report(const Fault& fault);
  void WriteCrashEvent(const Fault& fault);
  StartState NextState(const Fault& fault);
  void RestoreTerminal();

  const Options& options_;
  const ChildMain& child_main_;
  const bool session_;
  SharedBoard board_;
  pid_t child_ = -1;
  int events_ = -1;
  int report_ = -1;
  int errors_ = -1;
  std::string eventBytes_;
  std::string reportBytes_;
  std::string errorLine_;         // the child's last line on stderr, as it comes
  std::string lastErrorLine_;     // its last whole one
  std::uint64_t lastErrorSerial_ = 0;  // the board's serial as it came
  std::map<std::uint64_t, PluginSeen> plugins_;
  std::vector<std::pair<std::string, std::string>> variables_;
  std::map<std::string, std::size_t> variableAt_;
  std::optional<std::size_t> action_;
  std::optional<WindowPlace> window_;
  StartState nextState_;
  std::deque<Clock::time_point> restarts_;
  std::optional<struct termios> terminal_;
};

int Supervisor::Run() {
  if (pipe2(gWake, O_CLOEXEC) == 0) {
    SetNonBlocking(gWake[0]);
    SetNonBlocking(gWake[1]);
  }
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) Handle(signal, OnStopSignal);
  struct sigaction child {};
  child.sa_handler = OnChildSignal;
  child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &child, nullptr);
  // A report that cannot be printed must not end the supervisor.
  signal(SIGPIPE, SIG_IGN);
  struct termios modes {};
  if (isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &modes) == 0) terminal_ = modes;

  bool failed = false;
  for (;;) {
    std::string error;
    if (!Spawn(&error)) {
      std::cerr << "tickwell-host: cannot start the host: " << error << std::endl;
      return 1;
    }
    const Ending ending = Watch();
    gChild = 0;
    RestoreTerminal();
    const std::optional<Fault> fault = FaultOf(ending);
    if (!fault) {
      if (ending.kind == Ending::Kind::Signalled) {
        // Stopped on purpose: the supervisor ends the same way.
        signal(ending.status, SIG_DFL);
        raise(ending.status);
      }
      return failed ? kPluginFailed : ending.status;
    }
    failed = true;
    Report(*fault);
    const Clock::time_point now = Clock::now();
    while (!restarts_.empty() && now - restarts_.front() > kLoopWindow) restarts_.pop_front();
    if (!session_ || fault->plugin.empty()) return kPluginFailed;
    if (static_cast<int>(restarts_.size()) >= kLoopRestarts) {
      std::cout << "The host crashed " << kLoopRestarts + 1 << " times within "
                << std::chrono::duration_cast<std::chrono::seconds>(kLoopWindow).count()
                << " s; the session ends" << std::endl;
      return kPluginFailed;
    }
    restarts_.push_back(now);
    nextState_ = NextState(*fault);
  }
}

bool Supervisor::Spawn(std::string* error) {
  int events[2];
  int report[2];
  int errors[2];
  if (pipe2(events, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  board_.Board()->depth.store(0);
  std::cout.flush();
  const pid_t self = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // A supervisor killed outright takes its child with it, as one process
    // would have gone.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != self) _exit(127);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) ::signal(signal, SIG_DFL);
    dup2(errors[1], STDERR_FILENO);
    for (const int fd : {events[0], report[0], errors[0], errors[1], gWake[0], gWake[1]}) close(fd);
    InstallCrashHandlers(report[1]);
    ChildLink link({events[1], report[1]}, board_.Board(), std::move(nextState_));
    const int code = child_main_(link);
    std::exit(code);
  }
  child_ = pid;
  gChild = pid;
  close(events[1]);
  close(report[1]);
  close(errors[1]);
  events_ = events[0];
  report_ = report[0];
  errors_ = errors[0];
  for (const int fd : {events_, report_, errors_}) SetNonBlocking(fd);
  eventBytes_.clear();
  reportBytes_.clear();
  errorLine_.clear();
  lastErrorLine_.clear();
  action_.reset();
  return true;
}

// Until the child has ended: takes in what it tells, passes its errors on,
// and asks a call that does not return for its stack.
Ending Supervisor::Watch() {
  hostrt::CallBoard& board = *board_.Board();
  std::uint64_t seenSerial = board.serial.load();
  Clock::time_point seenSince = Clock::now();
  std::optional<Clock::time_point> askedForStack;
  const auto watchdog = std::chrono::seconds(options_.watchdog);
  Ending ending;
  for (;;) {
    pollfd fds[] = {{gWake[0], POLLIN, 0}, {events_, POLLIN, 0}, {report_, POLLIN, 0}, {errors_, POLLIN, 0}};
    poll(fds, 4, kLookEveryMs);
    char drain[64];
    while (read(gWake[0], drain, sizeof drain) > 0) {
    }
    ReadAvailable(events_, &eventBytes_);
    Take(eventBytes_);
    ReadAvailable(report_, &reportBytes_);
    RelayErrors(false);
    int status = 0;
    if (waitpid(child_, &status, WNOHANG) == child_) {
      if (!askedForStack) {
        ending.kind = WIFSIGNALED(status) ? Ending::Kind::Signalled : Ending::Kind::Exited;
        ending.status = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
      }
      break;
    }
    const Clock::time_point now = Clock::now();
    if (askedForStack) {
      CrashReport stack;
      if (now - *askedForStack > kStackWait || ParseCrashReport(reportBytes_, &stack)) {
        kill(child_, SIGKILL);
      }
      continue;
    }
    const std::uint64_t serial = board.serial.load();
    if (serial != seenSerial || board.depth.load() == 0) {
      seenSerial = serial;
      seenSince = now;
      continue;
    }
    if (watchdog.count() > 0 && now - seenSince >= watchdog) {
      ending.kind = Ending::Kind::Hung;
      askedForStack = now;
      syscall(SYS_tgkill, child_, child_, kStackRequestSignal);
    }
  }
  // Everything the child wrote is in the pipes by now.
  ReadAvailable(events_, &eventBytes_);
  Take(eventBytes_);
  ReadAvailable(report_, &reportBytes_);
  RelayErrors(true);
  for (const int fd : {events_, report_, errors_}) close(fd);
  return ending;
}

void Supervisor::Take(const std::string& /*bytes*/) {
  for (Message& message : TakeMessages(&eventBytes_)) {
    auto& f = message.fields;
    switch (message.tag) {
      case Tag::Opening:
        if (f.size() == 3) plugins_[std::stoull(f[0])] = {std::move(f[1]), std::move(f[2]), false};
        break;
      case Tag::Loaded:
        if (f.size() == 1) plugins_[std::stoull(f[0])].loaded = true;
        break;
      case Tag::Gone:
        if (f.size() == 1) plugins_[std::stoull(f[0])].loaded = false;
        break;
      case Tag::VariableSet:
        if (f.size() == 2) {
          const auto [at, made] = variableAt_.emplace(f[0], variables_.size());
          if (made) {
            variables_.emplace_back(std::move(f[0]), std::move(f[1]));
          } else {
            variables_[at->second].second = std::move(f[1]);
          }
        }
        break;
      case Tag::VariableRemoved:
        if (f.size() == 1) {
          const auto found = variableAt_.find(f[0]);
          if (found != variableAt_.end()) {
            variables_.erase(variables_.begin() + static_cast<std::ptrdiff_t>(found->second));
            variableAt_.clear();
            for (std::size_t i = 0; i < variables_.size(); ++i) variableAt_[variables_[i].first] = i;
          }
        }
        break;
      case Tag::Action:
        if (f.size() == 1) action_ = std::stoul(f[0]);
        break;
      case Tag::WindowPlaced:
        if (f.size() == 4) window_ = WindowPlace{std::stoi(f[0]), std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3])};
        break;
      default:
        break;
    }
  }
}

// The child's stderr, passed on as it comes. Its last line is kept with
// the call it came in: the C library's word on an abort is the last line
// written in the call that aborted.
void Supervisor::RelayErrors(bool ended) {
  std::string bytes;
  ReadAvailable(errors_, &bytes);
  if (!bytes.empty()) WriteAll(STDERR_FILENO, bytes);
  for (const char c : bytes) {
    if (c == '\n') {
      if (!errorLine_.empty()) {
        lastErrorLine_ = errorLine_;
        lastErrorSerial_ = board_.Board()->serial.load();
      }
      errorLine_.clear();
    } else {
      errorLine_ += c;
    }
  }
  if (ended && !errorLine_.empty()) {
    lastErrorLine_ = errorLine_;
    lastErrorSerial_ = board_.Board()->serial.load();
  }
}

std::optional<Fault> Supervisor::FaultOf(const Ending& ending) {
  const hostrt::CallBoard& board = *board_.Board();
  const hostrt::CallBoard::Entry* entry = board.Innermost();
  if (ending.kind == Ending::Kind::Exited && entry == nullptr) return std::nullopt;
  if (ending.kind == Ending::Kind::Signalled) {
    switch (ending.status) {
      case SIGINT:
      case SIGTERM:
      case SIGHUP:
      case SIGKILL:
        return std::nullopt;
      default:
        break;
    }
  }
  Fault fault;
  CrashReport report;
  const bool reported = ParseCrashReport(reportBytes_, &report);
  if (reported) fault.frames = Symbolise(report);
  std::string call;
  if (entry != nullptr) {
    call = hostrt::InCall(entry->kind, entry->name);
    const auto found = plugins_.find(entry->owner);
    if (found != plugins_.end()) fault.plugin = found->second.name;
  }
  // A thread of a plugin's own is in none of the host's calls: its stack
  // says whose it is.
  if (reported && !report.mainThread && !report.stackRequest) {
    fault.plugin.clear();
    call = "on a thread of its own";
    for (const CrashFrame& frame : fault.frames) {
      for (const auto& [id, plugin] : plugins_) {
        if (!frame.modulePath.empty() && hostcommon::PathFromUtf8(frame.modulePath) == hostcommon::PathFromUtf8(plugin.path)) {
          fault.plugin = plugin.name;
          break;
        }
      }
      if (!fault.plugin.empty()) break;
    }
  }
  if (ending.kind == Ending::Kind::Hung) {
    fault.reason = "no return in " + std::to_string(options_.watchdog) + " s";
    fault.firstLine = "Plugin " + fault.plugin + " hung " + call + ": " + fault.reason;
  } else if (ending.kind == Ending::Kind::Exited) {
    fault.reason = "exit status " + std::to_string(ending.status);
    fault.firstLine = "Plugin " + fault.plugin + " ended the host " + call + ": " + fault.reason;
  } else {
    fault.reason = reported ? CrashReason(report) : SignalName(ending.status);
    if (ending.status == SIGABRT && !lastErrorLine_.empty() && lastErrorSerial_ == board.serial.load()) {
      fault.reason += ": " + lastErrorLine_;
    }
    fault.firstLine = fault.plugin.empty() ? "The host crashed: " + fault.reason
                                           : "Plugin " + fault.plugin + " crashed " + call + ": " + fault.reason;
  }
  fault.call = entry != nullptr ? hostrt::CallWords(entry->kind, entry->name) : "";
  if (fault.plugin.empty() && ending.kind != Ending::Kind::Signalled) {
    fault.firstLine = "The host " + std::string(ending.kind == Ending::Kind::Hung ? "hung" : "ended") + ": " +
                      fault.reason;
  }
  return fault;
}

void Supervisor::Report(const Fault& fault) {
  // A plugin's names (of a command, of a variable) and paths go to a
  // person's terminal: shown, never acted on.
  std::cout << ForOutput(fault.firstLine) << '\n';
  for (std::size_t i = 0; i < fault.frames.size(); ++i) {
    std::cout << ForOutput(FrameLine(fault.frames[i], static_cast<int>(i))) << '\n';
  }
  std::cout.flush();
  WriteCrashEvent(fault);
}

// The trace's last event of this child, after all it wrote.
void Supervisor::WriteCrashEvent(const Fault& fault) {
  if (!options_.trace) return;
  std::string line =
      hostrt::JsonLine().Text("event", "crash").Text("plugin", fault.plugin).Text("call", fault.call).Text("reason", fault.reason).Finish();
  line.pop_back();  // its closing brace: the frames follow
  line += ",\"frames\":[";
  for (std::size_t i = 0; i < fault.frames.size(); ++i) {
    const CrashFrame& frame = fault.frames[i];
    if (i > 0) line += ',';
    char offset[32];
    std::snprintf(offset, sizeof offset, "0x%llx", static_cast<unsigned long long>(frame.offset));
    line += hostrt::JsonLine()
                .Text("module", hostcommon::PathFromUtf8(frame.modulePath).filename().u8string())
                .Text("offset", offset)
                .Finish();
  }
  line += "]}\n";
  const int fd = open(options_.trace->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  WriteAll(fd, line);
  close(fd);
}

// The state the next child starts from: the plugins as they were but the
// one at fault, every variable's value, and the action to go on with.
StartState Supervisor::NextState(const Fault& fault) {
  StartState state;
  state.restarted = true;
  std::string leftOutPath;
  for (const auto& [id, plugin] : plugins_) {
    if (hostcommon::SameModuleName(plugin.name, fault.plugin)) {
      leftOutPath = plugin.path;
    } else if (plugin.loaded) {
      state.plugins.push_back(plugin.path);
    }
  }
  state.variables = variables_;
  state.window = window_;
  if (action_ && *action_ < options_.actions.size()) {
    // The console goes on reading where it was; any other action that was
    // running is not run again.
    state.resumeAt = options_.actions[*action_].option->name == "-i" ? *action_ : *action_ + 1;
  }
  if (options_.watch && !leftOutPath.empty()) state.watchLeftOut.emplace_back(fault.plugin, leftOutPath);
  // The path as it was loaded: a bare name is looked for beside the first
  // module, which this one need not be.
  const std::string load =
      leftOutPath.find_first_of(" \t;") == std::string::npos ? leftOutPath : "\"" + leftOutPath + "\"";
  const std::string restarted = "The host restarted without " + fault.plugin + "; plugin load " + load +
                                (options_.watch ? " or its next build loads it again" : " loads it again");
  std::cout << ForOutput(restarted) << std::endl;
  if (options_.window) {
    state.shown.push_back(fault.firstLine);
    for (std::size_t i = 0; i < fault.frames.size(); ++i) {
      state.shown.push_back(FrameLine(fault.frames[i], static_cast<int>(i)));
    }
    state.shown.push_back(restarted);
  }
  // The new child's plugins are told again as they load.
  plugins_.clear();
  return state;
}

void Supervisor::RestoreTerminal() {
  if (terminal_) tcsetattr(STDIN_FILENO, TCSANOW, &*terminal_);
}

}  // namespace

bool CanSupervise() { return true; }

int Supervise(const Options& options, const ChildMain& child) {
  Supervisor supervisor(options, child);
  return supervisor.Run();
}

}  // namespace hostapp

#endif
