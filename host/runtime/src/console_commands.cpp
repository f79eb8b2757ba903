/*
 * Holds the table of console commands and what is read from it. Each row carries its own words,
 * synopsis, help text, the kind of word that may follow and a handler. Dispatch, usage lines,
 * command names and completion all walk the same rows and split them with OwnWords, so a new row
 * shows up in each of them. Handlers reach the plugin command and the variables through the
 * CommandParts they are given.
 */
#include "hostrt/console_commands.h"

#include <algorithm>
#include <cstddef>

#include "command_rows.h"
#include "plugin_command.h"
#include "plugins.h"
#include "variables.h"

namespace hostrt {
namespace {

using detail::CommandParts;
using Verb = detail::PluginCommand::Verb;

// One function per verb, so that a row can name a handler with its verb already fixed.
template <Verb verb>
bool PluginVerb(CommandParts& parts, const std::vector<std::string>& words, std::string* failure) {
  return parts.plugin.Run(verb, words, parts.source, failure);
}

bool RemoveVariable(CommandParts& parts, const std::vector<std::string>& words, std::string* failure) {
  return parts.variables.RemoveCommand(words, failure);
}

// A row's own words, split at its blanks.
std::vector<std::string_view> OwnWords(const ConsoleCommandRow& row) {
  std::vector<std::string_view> words;
  std::string_view rest = row.words;
  while (!rest.empty()) {
    // Without a blank left, find gives npos and substr takes the whole rest as the last word. Two
    // blanks in a row would yield an empty word that typed words must then match.
    const std::size_t blank = rest.find(' ');
    words.push_back(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  }
  return words;
}

}  // namespace

const std::vector<ConsoleCommandRow>& ConsoleCommandRows() {
  // Built on the first call and kept until the program ends, so the row pointers FindCommandRow
  // returns stay valid.
  static const std::vector<ConsoleCommandRow> rows = {
      {"plugin load", "plugin load PATH|NAME",
       "load a plugin module; a bare NAME is looked for beside the module loaded at start", NextWords::None,
       {}, PluginVerb<Verb::Load>},
      {"plugin unload", "plugin unload NAME",
       "unload a plugin; NAME is its module's file name without folder and extension",
       NextWords::LoadedPlugins, {}, PluginVerb<Verb::Unload>},
      {"plugin reload", "plugin reload NAME", "unload a plugin, then load its module file as it is now",
       NextWords::LoadedPlugins, {}, PluginVerb<Verb::Reload>},
      {"plugin list", "plugin list", "the loaded plugins, in load order", NextWords::None, {},
       PluginVerb<Verb::List>},
      {"plugin stats", "plugin stats [reset]",
       "what each plugin's calls cost: calls, mean and worst time; reset starts again", NextWords::Fixed,
       "reset", PluginVerb<Verb::Stats>},
      {"cvar_remove", "cvar_remove NAME", "remove a variable", NextWords::Variables, {}, RemoveVariable},
  };
  return rows;
}

namespace detail {

const ConsoleCommandRow* FindCommandRow(const std::vector<std::string>& words) {
  for (const ConsoleCommandRow& row : ConsoleCommandRows()) {
    const std::vector<std::string_view> own = OwnWords(row);
    // The size test must come first, as std::equal reads own.size() elements of words. "plugin
    // load a.so" fits the row "plugin load"; "plugin" alone fits none. The first fitting row wins.
    if (words.size() >= own.size() && std::equal(own.begin(), own.end(), words.begin())) return &row;
  }
  return nullptr;
}

std::string SynopsesOf(std::string_view first) {
  std::string joined;
  for (const ConsoleCommandRow& row : ConsoleCommandRows()) {
    if (OwnWords(row).front() != first) continue;
    if (!joined.empty()) joined += ", ";
    joined += row.synopsis;
  }
  return joined;
}

std::string UsageOf(std::string_view first) { return std::string(first) + ": usage: " + SynopsesOf(first); }

std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  for (const ConsoleCommandRow& row : ConsoleCommandRows()) {
    const std::string first(OwnWords(row).front());
    // Keeps the order of the rows: the five plugin rows give one "plugin", followed by
    // "cvar_remove".
    if (std::find(names.begin(), names.end(), first) == names.end()) names.push_back(first);
  }
  return names;
}

void AddNextWords(const std::vector<std::string>& before, const Plugins& plugins, const Variables& variables,
                  std::vector<std::string>* names) {
  for (const ConsoleCommandRow& row : ConsoleCommandRows()) {
    const std::vector<std::string_view> own = OwnWords(row);
    // The reverse of FindCommandRow's test: here the typed words must be the start of the row's
    // own. After "plugin" each plugin row offers its second word. An empty before would fit every
    // row and add "plugin" five times.
    if (before.size() > own.size() || !std::equal(before.begin(), before.end(), own.begin())) continue;
    if (before.size() < own.size()) {
      names->emplace_back(own[before.size()]);
      continue;
    }
    // All of the row's own words are typed and nothing more, so only the first argument is
    // completed; a further word is turned away by the size test above.
    switch (row.next) {
      case NextWords::None:
        break;
      case NextWords::LoadedPlugins:
        for (const LoadedPlugin* plugin : plugins.All()) names->push_back(plugin->Name());
        break;
      case NextWords::Variables:
        variables.AddNames(names);
        break;
      case NextWords::Fixed:
        names->emplace_back(row.fixed);
        break;
    }
  }
}

}  // namespace detail
}  // namespace hostrt
