/*
 * Builds the command lines and environments in which tests start the host, leaves the running to
 * testsupport, and turns the files a run leaves into values a test can compare. RunHost goes
 * through RunProgram, while the terminal run and HostSession share Words for the command and
 * AtTerminalIn for the environment. A trace is narrowed in steps: ReadTrace parses the file,
 * CanvasCalls keeps one frame, Ops keeps the operation names.
 */
#include "host_process.h"

#include <stb_image.h>
#include <stdlib.h>

#include <stdexcept>

#include "trace_line.h"

namespace hostapp_test {

namespace {

// No test reaches the message buses of the machine it runs on (a desktop's
// session, say), nor do the programs it starts: SDL's window talks to them,
// and what it finds there differs from one machine to the next.
const bool kNoBuses = [] {
  // Set by a constant's initializer, so no test has to ask for it; the final 1 replaces a value
  // that is already there.
  for (const char* bus : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"}) {
    setenv(bus, "unix:path=/nonexistent/tickwell-no-bus", 1);
  }
  return true;
}();

// `program`, then `args`.
std::vector<std::string> Words(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

}  // namespace

HostRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd, const std::string& input, bool xvfb) {
  // xvfb-run's own words go in front, so the program and its arguments become the command it runs.
  // The server's options stay one element because -s takes a single argument.
  std::vector<std::string> words = Words(program, args);
  // -noreset: a server that resets when its last client leaves refuses the
  // clients that come meanwhile, such as the host restarted after a crash.
  if (xvfb) words.insert(words.begin(), {"xvfb-run", "-a", "-s", "-noreset -screen 0 1280x800x24"});
  return testsupport::RunProgram(words, cwd, input);
}

HostRun RunHost(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                const std::string& input) {
  return RunProgram(TICKWELL_HOST, args, cwd, input);
}

testsupport::Environment AtTerminalIn(const std::filesystem::path& cwd) {
  // Made absolute because the child runs inside `cwd`: a relative HOME of "work" would there mean
  // work/work.
  const std::filesystem::path home = std::filesystem::absolute(cwd);
  return {"HOME=" + home.string(), "EDITRC=" + (home / ".editrc").string()};
}

HostRun RunHostOnTerminal(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::string& terminalType, const std::string& input) {
  testsupport::Environment environment = AtTerminalIn(cwd);
  environment.push_back("TERM=" + terminalType);
  return testsupport::RunProgramOnTerminal(Words(TICKWELL_HOST, args), cwd, input, environment);
}

HostSession::HostSession(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                         const std::string& terminalType)
    : ProgramSession(Words(TICKWELL_HOST, args), cwd, terminalType,
                     terminalType.empty() ? testsupport::Environment{} : AtTerminalIn(cwd)) {}

std::vector<std::string> FilesBelow(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception. Subfolders get entries of their own, and the order is unspecified.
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
    // The event kind is tested first, so "frame" is looked up only in canvas events. Frames
    // compare as text: 2 matches "2".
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
  // The 4 makes stb deliver RGBA whatever the file holds; `channels` receives the file's own count
  // and is not used.
  unsigned char* pixels = stbi_load(file.c_str(), &image.width, &image.height, &channels, 4);
  if (pixels == nullptr) throw std::runtime_error("cannot read the PNG " + file.string());
  image.rgba.assign(pixels, pixels + static_cast<std::size_t>(image.width) * image.height * 4);
  stbi_image_free(pixels);
  return image;
}

}  // namespace hostapp_test
