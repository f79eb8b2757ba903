// The supervisor's child on Windows: there is no fork, so the child is this
// program started again (CreateProcess) with the same arguments after a
// private first option that names the handles it inherits: the pipe for its
// messages, the pipe for its fault report, the file mapping of the
// CallBoard, and a pipe that holds its StartState. Its standard input and
// output are the supervisor's own; its stderr comes through a pipe, as on
// Linux. It reads piped input a byte at a time (platform.cpp), so that a
// line after the one it died in is left for the next child.
//
// There are no signals to ask a hung child for its stack: the supervisor
// suspends the child's main thread, which runs every plugin call, and
// reports the module and offset of its instruction pointer.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "hostcommon/common.h"
#include "supervised_child.h"
#include "windows_fault.h"

namespace hostapp {
namespace {

// Not in the usage text: only a supervisor starts the program so.
constexpr const char* kChildOption = "--supervised-child";
// Ctrl-C and Ctrl-Break in the console end a process so.
constexpr DWORD kControlCExit = 0xc000013a;
// The exit code the supervisor gives a hung child it ends.
constexpr UINT kHungExit = 1;
// Bytes a pipe holds before its writer waits.
constexpr DWORD kPipeSize = 64 * 1024;

std::string SystemError(const char* what) {
  return std::string(what) + ": error " + std::to_string(GetLastError());
}

std::wstring ProgramPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string HandleWord(HANDLE handle) { return std::to_string(reinterpret_cast<std::uintptr_t>(handle)); }

// Whatever the pipe holds now, without waiting.
void ReadAvailable(HANDLE pipe, std::string* into) {
  if (pipe == nullptr) return;
  char buffer[8192];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) ||
        got == 0)
      return;
    into->append(buffer, got);
  }
}

// A pipe whose one end the child inherits: `childReads` says which.
struct Pipe {
  HANDLE ours = nullptr;
  HANDLE childs = nullptr;
};

bool MakePipe(bool childReads, Pipe* pipe, std::string* error) {
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, kPipeSize)) {
    *error = SystemError("cannot make a pipe");
    return false;
  }
  pipe->ours = childReads ? write : read;
  pipe->childs = childReads ? read : write;
  SetHandleInformation(pipe->ours, HANDLE_FLAG_INHERIT, 0);
  return true;
}

void Close(HANDLE* handle) {
  if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) CloseHandle(*handle);
  *handle = nullptr;
}

// A standard handle of this process, as one the child inherits: its own,
// duplicated, since the handle this process was given need not be
// inheritable. None stays none.
HANDLE InheritableCopy(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// Ctrl-C and Ctrl-Break reach every process on the console: the child
// handles them as the host always has, and the supervisor, which holds
// nothing, waits to see it end.
BOOL WINAPI LetTheChildHandle(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// The module of `process` that holds `address`, and the offset in it.
FaultFrame FrameIn(HANDLE process, std::uint64_t address) {
  FaultFrame frame;
  frame.address = address;
  frame.offset = address;
  DWORD needed = 0;
  std::vector<HMODULE> modules(256);
  for (;;) {
    const DWORD size = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (!EnumProcessModulesEx(process, modules.data(), size, &needed, LIST_MODULES_ALL)) return frame;
    if (needed <= size) break;
    modules.resize(needed / sizeof(HMODULE));
  }
  modules.resize(needed / sizeof(HMODULE));
  for (HMODULE module : modules) {
    MODULEINFO info{};
    if (!GetModuleInformation(process, module, &info, sizeof info)) continue;
    const auto base = reinterpret_cast<std::uint64_t>(info.lpBaseOfDll);
    if (address < base || address >= base + info.SizeOfImage) continue;
    std::wstring path(MAX_PATH * 2, L'\0');
    const DWORD length = GetModuleFileNameExW(process, module, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    frame.offset = address - base;
    frame.modulePath = hostcommon::Utf8FromWide(path);
    break;
  }
  return frame;
}

// The child's side: what the supervisor handed it, kept for its whole run.
class WindowsChildStart final : public ChildStart {
 public:
  WindowsChildStart(HANDLE events, HANDLE report, HANDLE mapping, StartState state)
      : board_(mapping), link_({events, report}, board_.Board(), std::move(state)) {}
  ChildLink& Link() override { return link_; }

 private:
  SharedBoard board_;
  ChildLink link_;
};

bool ReadHandles(const std::string& word, HANDLE (&handles)[4]) {
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = word.find(',', at);
    const std::string number = word.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    handles[i] =
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(number.c_str(), nullptr, 10)));
    if ((comma == std::string::npos) != (i == 3)) return false;
    at = comma + 1;
  }
  return true;
}

}  // namespace

bool CanSupervise() { return true; }

struct SupervisedChild::Impl {
  SharedBoard board;
  std::vector<std::string> args;
  HANDLE job = nullptr;
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  HANDLE events = nullptr;
  HANDLE report = nullptr;
  HANDLE errors = nullptr;

  void ReadAll(ChildOutput* output) const {
    ReadAvailable(events, &output->events);
    ReadAvailable(report, &output->report);
    ReadAvailable(errors, &output->errors);
  }
};

SupervisedChild::SupervisedChild(const std::vector<std::string>& args) : impl_(std::make_unique<Impl>()) {
  impl_->args = args;
  SetConsoleCtrlHandler(LetTheChildHandle, TRUE);
  // A supervisor killed outright takes its child with it: the job's last
  // handle is the supervisor's.
  impl_->job = CreateJobObjectW(nullptr, nullptr);
  if (impl_->job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(impl_->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
}

SupervisedChild::~SupervisedChild() {
  for (HANDLE* handle : {&impl_->process, &impl_->thread, &impl_->events, &impl_->report, &impl_->errors}) {
    Close(handle);
  }
  // The child has ended by now; closing the job ends nothing else.
  Close(&impl_->job);
}

hostrt::CallBoard& SupervisedChild::Board() { return *impl_->board.Board(); }

bool SupervisedChild::Start(const ChildMain& /*main*/, StartState state, std::string* error) {
  Impl& p = *impl_;
  Pipe events;
  Pipe report;
  Pipe errors;
  Pipe start;
  if (!MakePipe(false, &events, error) || !MakePipe(false, &report, error) ||
      !MakePipe(false, &errors, error) || !MakePipe(true, &start, error)) {
    for (Pipe* pipe : {&events, &report, &errors, &start}) {
      Close(&pipe->ours);
      Close(&pipe->childs);
    }
    return false;
  }
  const std::wstring program = ProgramPath();
  using hostcommon::WideFromUtf8;
  using hostcommon::WindowsCommandLineWord;
  std::wstring commandLine = WindowsCommandLineWord(program) + L" " + WideFromUtf8(kChildOption) + L" " +
                             WideFromUtf8(HandleWord(events.childs) + "," + HandleWord(report.childs) + "," +
                                          HandleWord(p.board.Mapping()) + "," + HandleWord(start.childs));
  for (const std::string& arg : p.args) commandLine += L" " + WindowsCommandLineWord(WideFromUtf8(arg));

  HANDLE input = InheritableCopy(STD_INPUT_HANDLE);
  HANDLE output = InheritableCopy(STD_OUTPUT_HANDLE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = errors.childs;
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so that nothing of it runs outside.
  const bool made = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                   CREATE_SUSPENDED, nullptr, nullptr, &startup, &started) != 0;
  if (!made) *error = SystemError("cannot start the program again");
  for (HANDLE* handle : {&input, &output, &events.childs, &report.childs, &errors.childs, &start.childs})
    Close(handle);
  if (!made) {
    for (HANDLE* handle : {&events.ours, &report.ours, &errors.ours, &start.ours}) Close(handle);
    return false;
  }
  if (p.job != nullptr) AssignProcessToJobObject(p.job, started.hProcess);
  ResumeThread(started.hThread);
  p.process = started.hProcess;
  p.thread = started.hThread;
  p.events = events.ours;
  p.report = report.ours;
  p.errors = errors.ours;
  // A child that died before reading it fails the write; it is reported as
  // it ended.
  WriteAll(start.ours, EncodeStartState(state));
  Close(&start.ours);
  return true;
}

std::optional<Ending> SupervisedChild::Look(ChildOutput* output) {
  Impl& p = *impl_;
  const bool ended = WaitForSingleObject(p.process, kLookEveryMs) == WAIT_OBJECT_0;
  // Everything an ended child wrote is in the pipes by now.
  p.ReadAll(output);
  if (!ended) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(p.process, &code);
  for (HANDLE* handle : {&p.process, &p.thread, &p.events, &p.report, &p.errors}) Close(handle);
  Ending ending;
  ending.status = static_cast<int>(code);
  if (code == kControlCExit) {
    ending.kind = Ending::Kind::Stopped;
  } else if (IsExceptionExit(code)) {
    ending.kind = Ending::Kind::Crashed;
    ending.cause = ExceptionWords(code);
  }
  return ending;
}

void SupervisedChild::AskForStack(std::string* report) {
  Impl& p = *impl_;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_CONTROL;
  if (SuspendThread(p.thread) == static_cast<DWORD>(-1) || !GetThreadContext(p.thread, &context)) return;
#if defined(__x86_64__)
  *report += StackRequestReport(FrameIn(p.process, context.Rip));
#endif
}

void SupervisedChild::Kill() { TerminateProcess(impl_->process, kHungExit); }

void SupervisedChild::RestoreTerminal() {}

void SupervisedChild::EndAsStopped(const Ending& /*ending*/) {}

bool HasChildReport(const std::string& bytes) {
  FaultReport report;
  return ParseFaultReport(bytes, &report);
}

// The filter writes its report in one go.
bool ChildReportBegun(const std::string& bytes) { return HasChildReport(bytes); }

bool ReadChildReport(const std::string& bytes, ChildReport* report) {
  FaultReport fault;
  if (!ParseFaultReport(bytes, &fault)) return false;
  report->reason = FaultReason(fault);
  for (std::size_t i = 0; i < fault.frames.size(); ++i) {
    const FaultFrame& frame = fault.frames[i];
    report->frames.push_back({frame.modulePath, frame.offset, FaultFrameLine(frame, static_cast<int>(i))});
  }
  report->otherThread = !fault.mainThread && !fault.stackRequest;
  return true;
}

bool TakeChildStart(std::vector<std::string>* args, std::unique_ptr<ChildStart>* start, std::string* error) {
  start->reset();
  if (args->empty() || (*args)[0] != kChildOption) return true;
  HANDLE handles[4] = {};
  if (args->size() < 2 || !ReadHandles((*args)[1], handles)) {
    *error = std::string(kChildOption) + " is the supervisor's own option";
    return false;
  }
  args->erase(args->begin(), args->begin() + 2);
  const HANDLE events = handles[0];
  const HANDLE report = handles[1];
  const HANDLE mapping = handles[2];
  HANDLE state = handles[3];
  // Before anything of a plugin's runs.
  InstallFaultFilter(report);
  std::string bytes;
  char buffer[8192];
  DWORD got = 0;
  while (ReadFile(state, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  Close(&state);
  StartState decoded;
  if (!DecodeStartState(std::move(bytes), &decoded)) {
    *error = "the supervisor's start state was cut short";
    return false;
  }
  try {
    *start = std::make_unique<WindowsChildStart>(events, report, mapping, std::move(decoded));
  } catch (const std::exception& failure) {
    *error = failure.what();
    return false;
  }
  return true;
}

}  // namespace hostapp
