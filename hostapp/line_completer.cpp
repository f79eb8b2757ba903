/*
 * Works out what completion adds to a console line at the cursor, and lays names out in columns.
 * Complete narrows the line to the command being typed, asks the caller's callback what can follow
 * its finished words, and keeps the names that begin with the unfinished one. The result holds
 * text to insert, names to list, or neither.
 */
#include "line_completer.h"

#include <algorithm>
#include <utility>

#include "hostcommon/common.h"

namespace hostapp {
namespace {

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string::npos) {
    const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// The longest start that all `names` share.
std::string SharedStart(const std::vector<std::string>& names) {
  // Needs at least one name; Complete returns earlier when nothing fits.
  std::string start = names.front();
  for (const std::string& name : names) {
    std::size_t same = 0;
    while (same < start.size() && same < name.size() && start[same] == name[same]) ++same;
    start.resize(same);
  }
  return start;
}

}  // namespace

Completion Complete(const std::string& line, std::size_t cursor, const ConsoleNames& names) {
  std::string typed = line.substr(0, std::min(cursor, line.size()));
  // Only the last of ";"-separated commands is being typed.
  if (const std::size_t semicolon = typed.rfind(';'); semicolon != std::string::npos)
    typed.erase(0, semicolon + 1);
  std::vector<std::string> before = Words(typed);
  std::string word;
  // After a blank the word stays empty and every name fits: "show " and "show cl" both ask with
  // {"show"}, but the second keeps only names starting with "cl".
  if (!typed.empty() && typed.back() != ' ' && typed.back() != '\t' && !before.empty()) {
    word = before.back();
    before.pop_back();
  }
  std::vector<std::string> fits;
  for (std::string& name : names(before)) {
    if (name.compare(0, word.size(), word) == 0) fits.push_back(std::move(name));
  }
  Completion completion;
  if (fits.empty()) return completion;
  const std::string shared = SharedStart(fits);
  // With clock and close, "cl" gains "o"; at "clo" no more is shared, so both are listed. A sole
  // fit also gains a blank, even if fully typed.
  if (fits.size() == 1 || shared.size() > word.size()) {
    completion.insert = shared.substr(word.size()) + (fits.size() == 1 ? " " : "");
  } else {
    completion.listed = std::move(fits);
  }
  return completion;
}

std::string ListInColumns(const std::vector<std::string>& names, int columns) {
  std::vector<std::string> shown;
  shown.reserve(names.size());
  // Converted before measuring, so the padding matches the text printed.
  for (const std::string& name : names) shown.push_back(hostcommon::VisibleOnTerminal(name));
  std::size_t widest = 0;
  for (const std::string& name : shown) widest = std::max(widest, name.size());
  // Width 80 and a widest name of 8 give 80 / (8 + 2) = 8 across. At least 1, or the modulo below
  // would divide by zero on a narrow terminal.
  const std::size_t across =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::max(columns, 0)) / (widest + 2));
  std::string text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    text += shown[i];
    if ((i + 1) % across == 0 || i + 1 == shown.size()) {
      text += '\n';
    } else {
      text.append(widest + 2 - shown[i].size(), ' ');
    }
  }
  return text;
}

}  // namespace hostapp
