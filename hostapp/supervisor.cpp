#include "supervisor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "hostcommon/common.h"
#include "hostrt/json_line.h"
#include "option_table.h"
#include "platform.h"
#include "supervised_child.h"
#include "supervision.h"

namespace hostapp {
namespace {

using Clock = std::chrono::steady_clock;

// How long a hung child is given to write its stack when asked.
constexpr Clock::duration kStackWait = std::chrono::seconds(2);
// The exit status of a run in which a plugin crashed or hung.
constexpr int kPluginFailed = 3;

bool ReadsInput(const Options& options) {
  for (const Action& action : options.actions) {
    if (action.option->name == "-i") return true;
  }
  return false;
}

// Below the last frame in a plugin's module, this many of the host's frames
// are shown: they say how the host came to call it. The rest is the host's
// own start-up, counted in one line.
constexpr std::size_t kHostFramesShown = 4;
// A crash outside every plugin shows at most this many.
constexpr std::size_t kMostFramesShown = 40;

struct PluginSeen {
  std::string name;
  std::string path;
  bool loaded = false;
};

// What went wrong in a child, and whose it was.
struct Fault {
  std::string plugin;  // empty: the host's own
  std::string firstLine;
  std::string call;    // in the call words; empty outside any call
  std::string reason;
  std::vector<ReportFrame> frames;
  std::vector<std::string> backtrace;  // the lines shown
};

// Whether a module file the report names is the one a plugin was loaded
// from: the report names it as the system found it, the plugin as it was
// given.
bool SameModuleFile(const std::string& reported, const std::string& loaded) {
  if (reported.empty()) return false;
  const std::filesystem::path a = hostcommon::PathFromUtf8(reported);
  const std::filesystem::path b = hostcommon::PathFromUtf8(loaded);
  if (a == b) return true;
#if defined(_WIN32)
  // The host on Windows runs a private copy of each module, in a folder of
  // its own under the module's file name; no two plugins loaded together
  // share a module name.
  return hostcommon::SameModuleName(a.filename().u8string(), b.filename().u8string());
#else
  return false;
#endif
}

class Supervisor {
 public:
  Supervisor(const Options& options, const std::vector<std::string>& args, const ChildMain& child)
      : options_(options),
        child_main_(child),
        session_(options.window || options.watch || ReadsInput(options)),
        child_(args) {}

  int Run();

 private:
  Ending Watch();
  void Take(const std::string& bytes);
  void RelayErrors(const std::string& bytes, bool ended);
  std::optional<Fault> FaultOf(const Ending& ending);
  std::vector<std::string> BacktraceLines(const std::vector<ReportFrame>& frames) const;
  const PluginSeen* PluginOf(const ReportFrame& frame) const;
  void Report(const Fault& fault);
  void WriteCrashEvent(const Fault& fault);
  StartState NextState(const Fault& fault);

  const Options& options_;
  const ChildMain& child_main_;
  const bool session_;
  SupervisedChild child_;
  std::string eventBytes_;
  std::string reportBytes_;
  std::string relayed_;           // the child's stderr at a terminal: a line not yet whole
  std::string errorLine_;         // the child's last line on stderr, as it comes
  std::string lastErrorLine_;     // its last whole one
  std::uint64_t lastErrorSerial_ = 0;  // the board's serial as it came
  std::map<std::uint64_t, PluginSeen> plugins_;
  std::vector<std::pair<std::string, std::string>> variables_;
  std::map<std::string, std::size_t> variableAt_;
  std::optional<std::size_t> action_;
  std::optional<WindowPlace> window_;
  StartState nextState_;
  CrashLoop loop_{CrashLoop::WindowFromEnvironment()};
};

}  // namespace

std::chrono::seconds CrashLoop::WindowFromEnvironment() {
  constexpr std::chrono::seconds kDefault(10);
  const char* text = std::getenv("TICKWELL_CRASH_LOOP_SECONDS");
  long seconds = 0;
  if (text == nullptr || !ParseLong(text, 1, 24 * 3600, &seconds)) return kDefault;
  return std::chrono::seconds(seconds);
}

bool CrashLoop::Ends(Clock::time_point now) {
  while (!restarts_.empty() && now - restarts_.front() > window_) restarts_.pop_front();
  if (static_cast<int>(restarts_.size()) >= kRestarts) return true;
  restarts_.push_back(now);
  return false;
}

namespace {

int Supervisor::Run() {
  bool failed = false;
  for (;;) {
    std::string error;
    child_.Board().depth.store(0);
    std::cout.flush();
    eventBytes_.clear();
    reportBytes_.clear();
    errorLine_.clear();
    lastErrorLine_.clear();
    action_.reset();
    if (!child_.Start(child_main_, std::move(nextState_), &error)) {
      std::cerr << "tickwell-host: " << ForErrors("cannot start the host: " + error) << std::endl;
      return 1;
    }
    const Ending ending = Watch();
    child_.RestoreTerminal();
    const std::optional<Fault> fault = FaultOf(ending);
    if (!fault) {
      // Stopped on purpose: the supervisor ends the same way.
      if (ending.kind == Ending::Kind::Stopped) child_.EndAsStopped(ending);
      return failed ? kPluginFailed : ending.status;
    }
    failed = true;
    Report(*fault);
    if (!session_ || fault->plugin.empty()) return kPluginFailed;
    if (loop_.Ends(Clock::now())) {
      std::cout << "The host crashed " << CrashLoop::kRestarts + 1 << " times within " << loop_.window().count()
                << " s; the session ends" << std::endl;
      return kPluginFailed;
    }
    nextState_ = NextState(*fault);
  }
}

// Until the child has ended: takes in what it tells, passes its errors on,
// and asks a call that does not return for its stack.
Ending Supervisor::Watch() {
  hostrt::CallBoard& board = child_.Board();
  std::uint64_t seenSerial = board.serial.load();
  Clock::time_point seenSince = Clock::now();
  std::optional<Clock::time_point> askedForStack;
  const auto watchdog = std::chrono::seconds(options_.watchdog);
  Ending ending;
  for (;;) {
    ChildOutput output;
    const std::optional<Ending> ended = child_.Look(&output);
    eventBytes_ += output.events;
    Take(eventBytes_);
    reportBytes_ += output.report;
    RelayErrors(output.errors, ended.has_value());
    if (ended) {
      if (!askedForStack) ending = *ended;
      return ending;
    }
    const Clock::time_point now = Clock::now();
    if (askedForStack) {
      // The stack is whole before the child goes.
      if (now - *askedForStack > kStackWait || HasChildReport(reportBytes_)) child_.Kill();
      continue;
    }
    const std::uint64_t serial = board.serial.load();
    // A child writing its crash report is not hanging, however long the
    // report of a deep stack takes.
    if (serial != seenSerial || board.depth.load() == 0 || ChildReportBegun(reportBytes_)) {
      seenSerial = serial;
      seenSince = now;
      continue;
    }
    if (watchdog.count() > 0 && now - seenSince >= watchdog) {
      ending.kind = Ending::Kind::Hung;
      askedForStack = now;
      child_.AskForStack(&reportBytes_);
    }
  }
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
void Supervisor::RelayErrors(const std::string& bytes, bool ended) {
  if (ErrorsAreTerminal()) {
    // At a terminal the child's lines are shown as the host's own are (a
    // child started again on Windows cannot tell that they reach one), a
    // whole line at a time, so that no character is cut in two.
    relayed_ += bytes;
    std::string shown;
    std::size_t start = 0;
    for (std::size_t end; (end = relayed_.find('\n', start)) != std::string::npos; start = end + 1) {
      const bool crlf = end > start && relayed_[end - 1] == '\r';
      shown += hostcommon::VisibleOnTerminal(
          std::string_view(relayed_).substr(start, end - start - (crlf ? 1 : 0)));
      shown += crlf ? "\r\n" : "\n";
    }
    relayed_.erase(0, start);
    if (ended && !relayed_.empty()) shown += hostcommon::VisibleOnTerminal(std::exchange(relayed_, {}));
    if (!shown.empty()) WriteAll(StandardError(), shown);
  } else if (!bytes.empty()) {
    WriteAll(StandardError(), bytes);
  }
  for (const char c : bytes) {
    if (c == '\n') {
      if (!errorLine_.empty()) {
        lastErrorLine_ = errorLine_;
        lastErrorSerial_ = child_.Board().serial.load();
      }
      errorLine_.clear();
    } else {
      errorLine_ += c;
    }
  }
  if (ended && !errorLine_.empty()) {
    lastErrorLine_ = errorLine_;
    lastErrorSerial_ = child_.Board().serial.load();
  }
}

std::optional<Fault> Supervisor::FaultOf(const Ending& ending) {
  const hostrt::CallBoard& board = child_.Board();
  const hostrt::CallBoard::Entry* entry = board.Innermost();
  if (ending.kind == Ending::Kind::Exited && entry == nullptr) return std::nullopt;
  if (ending.kind == Ending::Kind::Stopped) return std::nullopt;
  Fault fault;
  ChildReport report;
  const bool reported = ReadChildReport(reportBytes_, &report);
  if (reported) {
    fault.frames = report.frames;
    fault.backtrace = BacktraceLines(fault.frames);
  }
  std::string call;
  if (entry != nullptr) {
    call = hostrt::InCall(entry->kind, entry->name);
    const auto found = plugins_.find(entry->owner);
    if (found != plugins_.end()) fault.plugin = found->second.name;
  }
  // A thread of a plugin's own is in none of the host's calls: its stack
  // says whose it is.
  if (reported && report.otherThread) {
    fault.plugin.clear();
    call = "on a thread of its own";
    for (const ReportFrame& frame : fault.frames) {
      if (const PluginSeen* plugin = PluginOf(frame)) {
        fault.plugin = plugin->name;
        break;
      }
    }
  }
  if (ending.kind == Ending::Kind::Hung) {
    fault.reason = "no return in " + std::to_string(options_.watchdog) + " s";
    fault.firstLine = "Plugin " + fault.plugin + " hung " + call + ": " + fault.reason;
  } else if (ending.kind == Ending::Kind::Exited) {
    fault.reason = "exit status " + std::to_string(ending.status);
    fault.firstLine = "Plugin " + fault.plugin + " ended the host " + call + ": " + fault.reason;
  } else {
    fault.reason = reported ? report.reason : ending.cause;
    if (ending.aborted && !lastErrorLine_.empty() && lastErrorSerial_ == board.serial.load()) {
      fault.reason += ": " + lastErrorLine_;
    }
    fault.firstLine = fault.plugin.empty() ? "The host crashed: " + fault.reason
                                           : "Plugin " + fault.plugin + " crashed " + call + ": " + fault.reason;
  }
  fault.call = entry != nullptr ? hostrt::CallWords(entry->kind, entry->name) : "";
  if (fault.plugin.empty() && ending.kind != Ending::Kind::Crashed) {
    fault.firstLine = "The host " + std::string(ending.kind == Ending::Kind::Hung ? "hung" : "ended") + ": " +
                      fault.reason;
  }
  return fault;
}

const PluginSeen* Supervisor::PluginOf(const ReportFrame& frame) const {
  for (const auto& [id, plugin] : plugins_) {
    if (SameModuleFile(frame.modulePath, plugin.path)) return &plugin;
  }
  return nullptr;
}

std::vector<std::string> Supervisor::BacktraceLines(const std::vector<ReportFrame>& frames) const {
  std::size_t shown = std::min(frames.size(), kMostFramesShown);
  for (std::size_t i = frames.size(); i > 0; --i) {
    if (PluginOf(frames[i - 1]) != nullptr) {
      shown = std::min(frames.size(), i + kHostFramesShown);
      break;
    }
  }
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < shown; ++i) lines.push_back(frames[i].line);
  if (shown < frames.size()) lines.push_back("  (" + std::to_string(frames.size() - shown) + " more frames of the host)");
  return lines;
}

void Supervisor::Report(const Fault& fault) {
  // A plugin's names (of a command, of a variable) and paths go to a
  // person's terminal: shown, never acted on.
  std::cout << ForOutput(fault.firstLine) << '\n';
  for (const std::string& line : fault.backtrace) std::cout << ForOutput(line) << '\n';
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
    const ReportFrame& frame = fault.frames[i];
    if (i > 0) line += ',';
    char offset[32];
    std::snprintf(offset, sizeof offset, "0x%llx", static_cast<unsigned long long>(frame.offset));
    line += hostrt::JsonLine()
                .Text("module", hostcommon::PathFromUtf8(frame.modulePath).filename().u8string())
                .Text("offset", offset)
                .Finish();
  }
  line += "]}\n";
  // The child made the trace; a run that has none gets none.
  std::error_code failed;
  if (!std::filesystem::exists(*options_.trace, failed)) return;
  std::ofstream trace(*options_.trace, std::ios::binary | std::ios::app);
  trace << line;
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
                                (options_.watch ? " or its next build loads it again" : " loads it again") +
                                "; the plugin stats start again";
  std::cout << ForOutput(restarted) << std::endl;
  if (options_.window) {
    state.shown.push_back(fault.firstLine);
    state.shown.insert(state.shown.end(), fault.backtrace.begin(), fault.backtrace.end());
    state.shown.push_back(restarted);
  }
  // The new child's plugins are told again as they load.
  plugins_.clear();
  return state;
}

}  // namespace

int Supervise(const Options& options, const std::vector<std::string>& args, const ChildMain& child) {
  Supervisor supervisor(options, args, child);
  return supervisor.Run();
}

}  // namespace hostapp
