// The console grammar on arbitrary bytes, held against a reference parser
// written here from the grammar in hostrt/console_parse.h, in another shape:
// each line on its own, its quoted stretches marked first, then the comment
// cut off, then split at semicolons, then at blanks, and the quotes dropped
// from each word last. The two must give the same commands, word for word.
//
// Beyond that, the parse must be stable: writing each command back with
// every word in double quotes and parsing that again gives the same
// commands. That holds only if no word keeps a quote or a line end and no
// command is empty, so those are checked first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "hostrt/console_parse.h"

namespace {

using Commands = std::vector<hostrt::ConsoleCommand>;

// The stretches of `line` (one line, no line end in it) that lie between
// double quotes, the quotes included: a quote opens one, the next closes it,
// and one left open runs to the end of the line.
std::vector<bool> QuotedBytes(std::string_view line) {
  std::vector<bool> quoted(line.size(), false);
  bool open = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted[i] = true;
      open = !open;
    } else {
      quoted[i] = open;
    }
  }
  return quoted;
}

// The pieces of [begin, end) between the bytes that are `separator` and lie
// outside the quotes.
std::vector<std::pair<std::size_t, std::size_t>> SplitOutsideQuotes(std::string_view line,
                                                                    const std::vector<bool>& quoted,
                                                                    std::size_t begin, std::size_t end,
                                                                    std::string_view separators) {
  std::vector<std::pair<std::size_t, std::size_t>> pieces;
  std::size_t start = begin;
  for (std::size_t i = begin; i < end; ++i) {
    if (!quoted[i] && separators.find(line[i]) != std::string_view::npos) {
      pieces.emplace_back(start, i);
      start = i + 1;
    }
  }
  pieces.emplace_back(start, end);
  return pieces;
}

Commands ReferenceParseLine(std::string_view line, Commands commands) {
  const std::vector<bool> quoted = QuotedBytes(line);
  std::size_t end = line.size();
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (!quoted[i] && !quoted[i + 1] && line[i] == '/' && line[i + 1] == '/') {
      end = i;
      break;
    }
  }
  for (const auto& [commandStart, commandEnd] : SplitOutsideQuotes(line, quoted, 0, end, ";")) {
    hostrt::ConsoleCommand command;
    for (const auto& [wordStart, wordEnd] :
         SplitOutsideQuotes(line, quoted, commandStart, commandEnd, " \t")) {
      if (wordStart == wordEnd) continue;  // blanks side by side
      std::string word;
      for (std::size_t i = wordStart; i < wordEnd; ++i) {
        if (line[i] != '"') word.push_back(line[i]);
      }
      command.push_back(word);
    }
    if (!command.empty()) commands.push_back(command);
  }
  return commands;
}

// A text of several lines is those lines one after the other.
Commands ReferenceParse(std::string_view text) {
  Commands commands;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      commands = ReferenceParseLine(text.substr(start, i - start), std::move(commands));
      start = i + 1;
    }
  }
  return commands;
}

std::string Shown(const Commands& commands) {
  std::string shown;
  for (const hostrt::ConsoleCommand& command : commands) {
    for (const std::string& word : command) shown += "[" + word + "]";
    shown += ";";
  }
  return shown;
}

std::string Quoted(const Commands& commands) {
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
  const Commands commands = hostrt::ParseConsoleLine(line);
  const Commands reference = ReferenceParse(line);
  fuzz::Check(commands == reference, "the parser and the grammar differ:\n  parser  " + Shown(commands) +
                                         "\n  grammar " + Shown(reference));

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
