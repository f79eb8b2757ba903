/*
 * Splits console text into commands, each a list of words, in one pass over the characters:
 * separators close the word or the command being built, and inside quotes only a line break still
 * does.
 */
#include "hostrt/console_parse.h"

namespace hostrt {

std::vector<ConsoleCommand> ParseConsoleLine(std::string_view line) {
  std::vector<ConsoleCommand> commands;
  ConsoleCommand command;
  std::string word;
  bool inWord = false;  // also true for a word that so far is only quotes
  bool quoted = false;

  const auto endWord = [&] {
    if (inWord) command.push_back(std::move(word));
    word.clear();
    inWord = false;
  };
  const auto endCommand = [&] {
    endWord();
    if (!command.empty()) commands.push_back(std::move(command));
    command.clear();
  };

  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\n' || c == '\r') {
      quoted = false;
      endCommand();
    } else if (quoted) {
      if (c == '"') {
        quoted = false;
      } else {
        word.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
      inWord = true;
    } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      const std::size_t end = line.find_first_of("\r\n", i);
      if (end == std::string_view::npos) break;
      // The loop's ++i then lands on the line break, which ends the command: for "a//b", a newline
      // and "c", end is 4, i becomes 3, and "b" is skipped.
      i = end - 1;
    } else if (c == ';') {
      endCommand();
    } else if (c == ' ' || c == '\t') {
      endWord();
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  endCommand();
  return commands;
}

}  // namespace hostrt
