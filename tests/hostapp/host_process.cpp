#include "host_process.h"

#include <poll.h>
#include <pty.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "trace_line.h"

namespace hostapp_test {

HostRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd, const std::string& input, bool xvfb) {
  std::vector<std::string> words;
  if (xvfb) words = {"xvfb-run", "-a", "-s", "-screen 0 1280x800x24"};
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  return testsupport::RunProgram(words, cwd, input);
}

HostRun RunHost(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                const std::string& input) {
  return RunProgram(TICKWELL_HOST, args, cwd, input);
}

HostRun RunHostOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::string& input) {
  std::vector<std::string> words{TICKWELL_HOST};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  termios settings{};
  cfmakeraw(&settings);
  settings.c_lflag |= ICANON;  // line by line, as typed; no echo
  settings.c_oflag |= OPOST;
  HostRun run;
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, &settings, nullptr);
  if (child < 0) return run;
  if (child == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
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
  int status = 0;
  waitpid(child, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

namespace {

void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

HostSession::HostSession(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  std::vector<std::string> words{TICKWELL_HOST};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // A write after it has ended must fail, not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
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
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  input_ = in[1];
  output_ = out[0];
}

HostSession::~HostSession() {
  if (child_ > 0) Finish();
  CloseIfOpen(&output_);
}

void HostSession::Send(const std::string& text) {
  if (input_ < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(input_, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // it has gone; Finish tells how
    done += static_cast<std::size_t>(wrote);
  }
}

const std::string& HostSession::Output(int waitMs) {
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

int HostSession::Finish() {
  if (child_ <= 0) return -1;
  CloseIfOpen(&input_);
  char buffer[4096];
  for (ssize_t got; (got = read(output_, buffer, sizeof buffer)) != 0;) {
    if (got > 0) {
      out_.append(buffer, static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      break;
    }
  }
  int status = 0;
  waitpid(child_, &status, 0);
  child_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> FilesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    files.push_back(std::filesystem::relative(item.path(), folder).string());
  }
  return files;
}

std::vector<Event> ReadTrace(const std::filesystem::path& file) {
  std::vector<Event> events;
  for (const std::string& line : Lines(ReadBytes(file))) events.push_back(testsupport::ParseTraceLine(line));
  return events;
}

std::vector<Event> CanvasCalls(const std::vector<Event>& trace, int frame) {
  std::vector<Event> calls;
  for (const Event& event : trace) {
    if (event.at("event") == "canvas" && event.at("frame") == std::to_string(frame)) calls.push_back(event);
  }
  return calls;
}

std::vector<std::string> Ops(const std::vector<Event>& calls) {
  std::vector<std::string> ops;
  for (const Event& call : calls) ops.push_back(call.at("op"));
  return ops;
}

Image ReadPng(const std::filesystem::path& file) {
  Image image;
  int channels = 0;
  unsigned char* pixels = stbi_load(file.c_str(), &image.width, &image.height, &channels, 4);
  if (pixels == nullptr) throw std::runtime_error("cannot read the PNG " + file.string());
  image.rgba.assign(pixels, pixels + static_cast<std::size_t>(image.width) * image.height * 4);
  stbi_image_free(pixels);
  return image;
}

}  // namespace hostapp_test
