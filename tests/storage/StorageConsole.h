// What the storage tests read from a host's console.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "hostrt/host.h"

namespace storagetest {

// How many console lines start with `prefix`.
inline std::size_t CountStartingWith(const hostrt::Host& host, const std::string& prefix) {
  const auto& lines = host.ConsoleLines();
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// The whole console, one line after another, for a failure message.
inline std::string ConsoleText(const hostrt::Host& host) {
  std::string text;
  for (const auto& line : host.ConsoleLines()) text += line + "\n";
  return text;
}

}  // namespace storagetest
