#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <streambuf>
#include <cstdlib>
#include <system_error>

#include "hostcommon/common.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <io.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace hostapp {

#ifdef _WIN32

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(hostcommon::Utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

std::filesystem::path ProgramFolder(const char* argv0) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) break;
    // A path that does not fit is cut and the buffer's full size returned, so only a smaller
    // length is a whole path; otherwise the buffer doubles, 260 to 520, and the call is repeated.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
  std::error_code failure;
  return std::filesystem::absolute(argv0, failure).parent_path();
}

#else

// The braces still pick the iterator-range constructor, because a char** does not convert to a
// string. Needs argc of at least 1.
std::vector<std::string> Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

std::filesystem::path ProgramFolder(const char* argv0) {
  std::error_code failure;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (!failure) return self.parent_path();
  return std::filesystem::absolute(argv0, failure).parent_path();
}

#endif

namespace {

// Its read area is a single byte, so the stream comes back to underflow for each one and nothing
// further leaves the descriptor.
class UnbufferedBuffer : public std::streambuf {
 protected:
  int_type underflow() override {
#ifdef _WIN32
    DWORD got = 0;
    if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte_, 1, &got, nullptr) && got == 1) {
      setg(&byte_, &byte_, &byte_ + 1);
      return traits_type::to_int_type(byte_);
    }
    // A pipe whose writer has gone, or the end of a file.
    return traits_type::eof();
#else
    for (;;) {
      const ssize_t got = read(STDIN_FILENO, &byte_, 1);
      if (got == 1) {
        setg(&byte_, &byte_, &byte_ + 1);
        // Maps byte 0xFF to 255, which a plain char could turn into -1, the end-of-input value.
        return traits_type::to_int_type(byte_);
      }
      // A signal interrupted the read; without the retry it would look like the end of input.
      if (got < 0 && errno == EINTR) continue;
      return traits_type::eof();
    }
#endif
  }

 private:
  char byte_ = 0;
};

}  // namespace

std::istream& UnbufferedInput() {
#ifdef _WIN32
  // The console hands over a line at a time as it is entered, so the C
  // runtime's reading takes no line ahead there; a pipe or a file is read
  // raw, and a line's CR goes with the blanks the console trims.
  if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_CHAR) return std::cin;
#endif
  // Declared before the stream that points to it, so it is also destroyed after it.
  static UnbufferedBuffer buffer;
  static std::istream input(&buffer);
  return input;
}

namespace {
bool gOutputIsTerminal = false;
bool gErrorsAreTerminal = false;
}  // namespace

void NoteTerminals() {
#ifdef _WIN32
  gOutputIsTerminal = _isatty(_fileno(stdout)) != 0;
  gErrorsAreTerminal = _isatty(_fileno(stderr)) != 0;
#else
  gOutputIsTerminal = isatty(STDOUT_FILENO) != 0;
  gErrorsAreTerminal = isatty(STDERR_FILENO) != 0;
#endif
}

bool OutputIsTerminal() { return gOutputIsTerminal; }
bool ErrorsAreTerminal() { return gErrorsAreTerminal; }

std::string ForOutput(std::string_view line) {
  return gOutputIsTerminal ? hostcommon::VisibleOnTerminal(line) : std::string(line);
}

std::string ForErrors(std::string_view line) {
  return gErrorsAreTerminal ? hostcommon::VisibleOnTerminal(line) : std::string(line);
}

bool StandardInputIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdin)) != 0;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

std::filesystem::path DefaultDataDir() {
#ifdef _WIN32
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local != nullptr && *local != L'\0') return std::filesystem::path(local) / "tickwell-host";
#endif
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute path counts; an empty or relative value falls through to HOME.
  if (xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg) / "tickwell-host";
  const char* home = std::getenv("HOME");
  // Without HOME the result is relative to the current folder: ./.local/share/tickwell-host.
  const std::filesystem::path base = home != nullptr && *home != '\0' ? std::filesystem::path(home) : ".";
  return base / ".local" / "share" / "tickwell-host";
}

}  // namespace hostapp
