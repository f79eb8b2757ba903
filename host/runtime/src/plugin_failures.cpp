/*
 * Turns an exception from a plugin call into a console line and folds consecutive repeats into a
 * count. Threw compares the finished line with the last one kept for that owner, kind and name. A
 * pending count is written when that line changes or when EndFolds drops the owner's entries.
 */
#include "plugin_failures.h"

#include <utility>
#include <vector>

namespace hostrt::detail {
namespace {

// The fold's line again with its count, once it has one.
std::string Counted(const std::string& line, std::uint64_t repeats) {
  return line + " (and " + GroupedCount(repeats) + (repeats == 1 ? " time" : " times") + " more)";
}

}  // namespace

std::string GroupedCount(std::uint64_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so a comma never shifts the positions still to come: 1234567 becomes
  // 1234,567, then 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

void PluginFailures::Threw(std::uint64_t owner, CallKind kind, std::string_view name, std::string_view what,
                           const CommandSource& source) {
  const std::string callName(name);
  std::string plugin;
  if (owner != 0 && names_ != nullptr) {
    if (const std::string* known = names_->NameOf(owner)) plugin = *known;
  }
  if (trace_.On()) trace_.Write(ThrewEvent(plugin, CallWords(kind, callName.c_str()), what));
  std::string line = owner == 0 ? "Change hook of " + callName + " threw: " + std::string(what)
                                : "Plugin " + plugin + " threw " + InCall(kind, callName.c_str()) + ": " +
                                      std::string(what);
  line = WithSource(source, std::move(line));
  // The state is settled before any line goes out: a console sink may
  // unload the plugin, which ends its folds.
  Fold& fold = folds_[Key{owner, kind, callName}];
  // The source prefix is part of the comparison, so the same exception from another cfg line ends
  // the fold.
  if (fold.line == line) {
    ++fold.repeats;
    return;
  }
  const std::string ended = fold.repeats > 0 ? Counted(fold.line, fold.repeats) : std::string();
  fold.line = line;
  fold.repeats = 0;
  if (!ended.empty()) console_.Log(ended);
  console_.Log(std::move(line));
}

void PluginFailures::EndFolds(std::uint64_t owner) {
  std::vector<std::string> counts;
  for (auto it = folds_.lower_bound(Key{owner, CallKind::None, {}});
       it != folds_.end() && std::get<0>(it->first) == owner;) {
    if (it->second.repeats > 0) counts.push_back(Counted(it->second.line, it->second.repeats));
    it = folds_.erase(it);
  }
  // Written only after the walk, since a sink that changes folds_ could invalidate the iterator.
  for (std::string& line : counts) console_.Log(std::move(line));
}

}  // namespace hostrt::detail
