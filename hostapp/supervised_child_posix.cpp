// The supervisor's child on Linux: forked before anything of the host is
// made, so the libraries are loaded once and the child starts from the
// state handed it in memory; watched through its pipes and SIGCHLD; asked
// for its stack by a signal that its crash handler answers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "crash_report.h"
#include "supervised_child.h"

namespace hostapp {
namespace {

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

// How a child that waitpid reported ended.
Ending EndingOf(int status) {
  Ending ending;
  if (!WIFSIGNALED(status)) {
    ending.status = WEXITSTATUS(status);
    return ending;
  }
  ending.status = WTERMSIG(status);
  switch (ending.status) {
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
    case SIGKILL:
      ending.kind = Ending::Kind::Stopped;
      break;
    default:
      ending.kind = Ending::Kind::Crashed;
      ending.cause = SignalText(ending.status);
      ending.aborted = ending.status == SIGABRT;
      break;
  }
  return ending;
}

}  // namespace

bool CanSupervise() { return true; }

struct SupervisedChild::Impl {
  SharedBoard board;
  pid_t child = -1;
  int events = -1;
  int report = -1;
  int errors = -1;
  std::optional<struct termios> terminal;

  void ReadAll(ChildOutput* output) const {
    ReadAvailable(events, &output->events);
    ReadAvailable(report, &output->report);
    ReadAvailable(errors, &output->errors);
  }
};

SupervisedChild::SupervisedChild(const std::vector<std::string>& /*args*/) : impl_(std::make_unique<Impl>()) {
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
  if (isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &modes) == 0) impl_->terminal = modes;
}

SupervisedChild::~SupervisedChild() = default;

hostrt::CallBoard& SupervisedChild::Board() { return *impl_->board.Board(); }

bool SupervisedChild::Start(const ChildMain& main, StartState state, std::string* error) {
  int events[2];
  int report[2];
  int errors[2];
  if (pipe2(events, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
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
    ChildLink link({events[1], report[1]}, impl_->board.Board(), std::move(state));
    const int code = main(link);
    std::exit(code);
  }
  impl_->child = pid;
  gChild = pid;
  close(events[1]);
  close(report[1]);
  close(errors[1]);
  impl_->events = events[0];
  impl_->report = report[0];
  impl_->errors = errors[0];
  for (const int fd : {impl_->events, impl_->report, impl_->errors}) SetNonBlocking(fd);
  return true;
}

std::optional<Ending> SupervisedChild::Look(ChildOutput* output) {
  Impl& p = *impl_;
  pollfd fds[] = {{gWake[0], POLLIN, 0}, {p.events, POLLIN, 0}, {p.report, POLLIN, 0}, {p.errors, POLLIN, 0}};
  poll(fds, 4, kLookEveryMs);
  char drain[64];
  while (read(gWake[0], drain, sizeof drain) > 0) {
  }
  p.ReadAll(output);
  int status = 0;
  if (waitpid(p.child, &status, WNOHANG) != p.child) return std::nullopt;
  gChild = 0;
  // Everything the child wrote is in the pipes by now.
  p.ReadAll(output);
  for (const int fd : {p.events, p.report, p.errors}) close(fd);
  p.events = p.report = p.errors = -1;
  return EndingOf(status);
}

void SupervisedChild::AskForStack(std::string* /*report*/) {
  syscall(SYS_tgkill, impl_->child, impl_->child, kStackRequestSignal);
}

void SupervisedChild::Kill() { kill(impl_->child, SIGKILL); }

void SupervisedChild::RestoreTerminal() {
  if (impl_->terminal) tcsetattr(STDIN_FILENO, TCSANOW, &*impl_->terminal);
}

void SupervisedChild::EndAsStopped(const Ending& ending) {
  signal(ending.status, SIG_DFL);
  raise(ending.status);
}

namespace {

void ReplaceAll(std::string* text, std::string_view from, std::string_view to) {
  for (std::size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The standard library's strings and their vectors by the names people
// write, so that a frame fits a line more often.
std::string Readable(std::string function) {
  ReplaceAll(&function, "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
             "std::string");
  ReplaceAll(&function, "std::vector<std::string, std::allocator<std::string > >", "std::vector<std::string>");
  return function;
}

}  // namespace

bool HasChildReport(const std::string& bytes) {
  CrashReport report;
  return ParseCrashReport(bytes, &report) && report.complete;
}

bool ChildReportBegun(const std::string& bytes) {
  CrashReport report;
  return ParseCrashReport(bytes, &report);
}

bool ReadChildReport(const std::string& bytes, ChildReport* report) {
  CrashReport crash;
  if (!ParseCrashReport(bytes, &crash)) return false;
  report->reason = CrashReason(crash);
  const std::vector<CrashFrame> frames = Symbolise(crash);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    CrashFrame frame = frames[i];
    frame.function = Readable(std::move(frame.function));
    report->frames.push_back({frame.modulePath, frame.offset, FrameLine(frame, static_cast<int>(i))});
  }
  report->otherThread = !crash.mainThread && !crash.stackRequest;
  return true;
}

bool TakeChildStart(std::vector<std::string>* /*args*/, std::unique_ptr<ChildStart>* start,
                    std::string* /*error*/) {
  start->reset();
  return true;
}

}  // namespace hostapp
