// The console grammar on arbitrary bytes. Beyond not crashing, the parse must
// be stable: writing each command back with every word in double quotes and
// parsing that again gives the same commands. That holds only if no word keeps
// a quote or a line end and no command is empty, so those are checked first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "hostrt/console_parse.h"

namespace {

std::string Quoted(const std::vector<hostrt::ConsoleCommand>& commands) {
  std::string text;
  for (const hostrt::ConsoleCommand& command : commands) {
    for (const std::string& word : command) text += "\"" + word + "\" ";
    text += ";";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<hostrt::ConsoleCommand> commands = hostrt::ParseConsoleLine(line);

  std::size_t bytes = 0;
  for (const hostrt::ConsoleCommand& command : commands) {
    fuzz::Check(!command.empty(), "an empty command");
    for (const std::string& word : command) {
      fuzz::Check(word.find_first_of("\"\r\n") == std::string::npos, "a word keeps a quote or a line end");
      bytes += word.size();
    }
  }
  fuzz::Check(bytes <= size, "the words hold more bytes than the line");
  fuzz::Check(hostrt::ParseConsoleLine(Quoted(commands)) == commands, "the parse is not stable");
  return 0;
}
