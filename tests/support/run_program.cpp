#include "run_program.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string_view>
#endif

#include "files.h"
#include "hostcommon/common.h"
#include "temp_folder.h"

namespace testsupport {
namespace {

#if defined(_WIN32)

HANDLE OpenInherited(const std::filesystem::path& file, bool write) {
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  return CreateFileW(file.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int Run(const std::vector<std::string>& words, const std::filesystem::path& cwd,
        const std::filesystem::path& in, const std::filesystem::path& out, const std::filesystem::path& err,
        std::string* why) {
  std::wstring commandLine;
  for (const std::string& word : words)
    commandLine += (commandLine.empty() ? L"" : L" ") +
                   hostcommon::WindowsCommandLineWord(hostcommon::WideFromUtf8(word));
  HANDLE handles[3] = {OpenInherited(in, false), OpenInherited(out, true), OpenInherited(err, true)};
  int exitCode = -1;
  if (handles[0] == INVALID_HANDLE_VALUE || handles[1] == INVALID_HANDLE_VALUE ||
      handles[2] == INVALID_HANDLE_VALUE) {
    *why = "its standard streams could not be opened: error " + std::to_string(GetLastError());
  } else {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handles[0];
    startup.hStdOutput = handles[1];
    startup.hStdError = handles[2];
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       cwd.empty() ? nullptr : cwd.c_str(), &startup, &process)) {
      WaitForSingleObject(process.hProcess, INFINITE);
      DWORD code = 0;
      GetExitCodeProcess(process.hProcess, &code);
      exitCode = static_cast<int>(code);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    } else {
      *why = "CreateProcessW failed: error " + std::to_string(GetLastError());
    }
  }
  for (HANDLE handle : handles) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  return exitCode;
}

#else

// The words as execvp takes them, pointing into `words`. Made before a fork:
// the child only calls what is safe between fork and exec.
std::vector<char*> Argv(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// In the child, its standard streams in place: into `cwd` (when given), then
// the program. 126: the folder was refused; 127: the program did not start.
[[noreturn]] void Exec(const std::vector<char*>& argv, const std::filesystem::path& cwd,
                       char* const* environment = environ) {
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  execvpe(argv[0], argv.data(), environment);
  _exit(127);
}

// This process's environment with `settings` ("NAME=value") in place of
// their NAMEs'.
std::vector<std::string> EnvironmentWith(const Environment& settings) {
  std::vector<std::string> environment = settings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view setting(*entry);
    const std::string_view name = setting.substr(0, setting.find('=') + 1);
    const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& mine) {
      return std::string_view(mine).substr(0, name.size()) == name;
    });
    if (!replaced) environment.emplace_back(setting);
  }
  return environment;
}

int WaitForExit(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

int Run(const std::vector<std::string>& words, const std::filesystem::path& cwd,
        const std::filesystem::path& in, const std::filesystem::path& out, const std::filesystem::path& err,
        std::string* why) {
  std::vector<std::string> copies = words;
  const std::vector<char*> argv = Argv(copies);

  const pid_t child = fork();
  if (child < 0) {
    *why = std::string("fork failed: ") + std::strerror(errno);
    return -1;
  }
  if (child == 0) {
    const int inFd = open(in.c_str(), O_RDONLY);
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (inFd < 0 || outFd < 0 || errFd < 0) _exit(126);
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    Exec(argv, cwd);
  }
  return WaitForExit(child);
}

#endif

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& words, const std::filesystem::path& cwd,
                      const std::string& input) {
  TempFolder io("tickwell-program-io");
  WriteBytes(io.path() / "in", input);
  ProgramRun run;
  // A program that never started says why where its own errors would be.
  std::string why;
  run.exitCode = Run(words, cwd, io.path() / "in", io.path() / "out", io.path() / "err", &why);
  run.out = ReadBytes(io.path() / "out");
  run.err = ReadBytes(io.path() / "err");
  if (!why.empty()) run.err += "RunProgram: " + words.front() + " did not start: " + why + "\n";
  return run;
}

#if !defined(_WIN32)

ProgramRun RunProgramOnTerminal(const std::vector<std::string>& words, const std::filesystem::path& cwd,
                                const std::string& input, const Environment& environment) {
  std::vector<std::string> copies = words;
  const std::vector<char*> argv = Argv(copies);
  std::vector<std::string> settings = EnvironmentWith(environment);
  const std::vector<char*> envp = Argv(settings);
  termios modes{};
  cfmakeraw(&modes);
  modes.c_lflag |= ICANON;  // line by line, as typed; no echo
  modes.c_oflag |= OPOST;
  ProgramRun run;
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, &modes, nullptr);
  if (child < 0) return run;
  if (child == 0) Exec(argv, cwd, envp.data());
  // Small enough for the terminal's buffer: all of it is written at once.
  if (write(terminal, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    run.err = "short write";
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      run.out.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: the child has closed its side
    }
  }
  close(terminal);
  run.exitCode = WaitForExit(child);
  return run;
}

ProgramSession::ProgramSession(const std::vector<std::string>& words, const std::filesystem::path& cwd,
                               const std::string& terminalType, const Environment& environment) {
  std::vector<std::string> copies = words;
  const std::vector<char*> argv = Argv(copies);
  // A write after it has ended must fail, not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  Environment settings = environment;
  if (!terminalType.empty()) settings.push_back("TERM=" + terminalType);
  std::vector<std::string> inherited = EnvironmentWith(settings);
  const std::vector<char*> envp = Argv(inherited);
  if (!terminalType.empty()) {
    terminal_ = true;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int terminal = -1;
    child_ = forkpty(&terminal, nullptr, nullptr, &size);
    if (child_ == 0) Exec(argv, cwd, envp.data());
    if (child_ < 0) return;
    input_ = terminal;
    output_ = dup(terminal);
    return;
  }
  int in[2];
  int out[2];
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  child_ = fork();
  if (child_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    Exec(argv, cwd, envp.data());
  }
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  output_ = out[0];
}

ProgramSession::~ProgramSession() {
  if (child_ > 0) Finish();
  CloseIfOpen(&output_);
}

void ProgramSession::Send(const std::string& text) {
  if (input_ < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(input_, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // it has gone; Finish tells how
    done += static_cast<std::size_t>(wrote);
  }
}

const std::string& ProgramSession::Output(int waitMs) {
  pollfd ready{output_, POLLIN, 0};
  char buffer[4096];
  while (output_ >= 0 && poll(&ready, 1, waitMs) > 0) {
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) break;
    out_.append(buffer, static_cast<std::size_t>(got));
    waitMs = 0;  // then only what is already there
  }
  return out_;
}

bool ProgramSession::WaitFor(const std::string& text, std::size_t from) {
  // By the clock, not by reads: a program that writes all the while ends
  // each read at once.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const bool late = std::chrono::steady_clock::now() >= limit;
    const std::string& out = Output(100);
    if (out.size() > from && out.find(text, from) != std::string::npos) return true;
    if (late) return false;
  }
}

void ProgramSession::Signal(int number) {
  if (child_ > 0) kill(child_, number);
}

int ProgramSession::Finish() {
  if (child_ <= 0) return -1;
  // Closing a terminal would hang up on the program: it gets the end of
  // input key instead, and reading ends with EIO once it has closed its side.
  if (terminal_) Send("\x04");
  CloseIfOpen(&input_);
  // A program that does not end is stopped after a limit meant only to end
  // a broken run; its exit code then says SIGKILL.
  constexpr int kEndLimitMs = 30000;
  pollfd ready{output_, POLLIN, 0};
  char buffer[4096];
  for (;;) {
    if (poll(&ready, 1, kEndLimitMs) == 0) {
      kill(child_, SIGKILL);
      break;
    }
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got > 0) {
      out_.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  const int exitCode = WaitForExit(child_);
  child_ = -1;
  return exitCode;
}

#endif

}  // namespace testsupport
