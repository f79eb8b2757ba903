// Console output of the module. Every console line of the plugin goes
// through LogLine, and so through the manager held in gCvarManager.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pluginsdk/cvarmanager.h"

extern std::shared_ptr<CVarManagerWrapper> gCvarManager;

namespace tickwell_detail {
// Replaces each "{}" of format, in order, by the next argument; surplus
// placeholders stay as they are, surplus arguments are dropped.
std::string FormatBraces(std::string_view format, const std::string* args, std::size_t count);
}  // namespace tickwell_detail

// Only valid once gCvarManager is filled (the load hook does that first).
template <typename... Args>
void LogLine(std::string_view format, const Args&... args) {
  const std::string texts[] = {std::string(), std::string(args)...};
  gCvarManager->log(tickwell_detail::FormatBraces(format, texts + 1, sizeof...(Args)));
}
