#include "plugin_command.h"

#include <cstdio>
#include <system_error>
#include <utility>

#include "command_rows.h"
#include "hostcommon/common.h"

namespace hostrt::detail {
namespace {

#if defined(_WIN32)
constexpr const char* kModuleExtension = ".dll";
#else
constexpr const char* kModuleExtension = ".so";
#endif

// A PATH holds a folder separator or an extension; anything else is a bare
// NAME, which names a module in the host's module folder. False when the
// argument makes no path (text that is not UTF-8, on Windows).
bool ModulePath(const std::string& argument, const std::filesystem::path& moduleDir,
                std::filesystem::path* module) {
  try {
    const std::filesystem::path given = hostcommon::PathFromUtf8(argument);
    const bool isPath = argument.find('/') != std::string::npos ||
#if defined(_WIN32)
                        argument.find('\\') != std::string::npos ||
#endif
                        given.has_extension();
    const std::filesystem::path path =
        isPath ? given : moduleDir / hostcommon::PathFromUtf8(argument + kModuleExtension);
    // Absolute, so that a reload finds the same file whatever the working
    // folder is by then.
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    *module = absolute.empty() ? path : absolute;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool NoPath(const std::string& argument, std::string* failure) {
  return Fail(failure, CannotLoad(argument, "not a usable path"));
}

using Verb = PluginCommand::Verb;

// Whether the words fit the verb's form (its row's synopsis).
bool Fits(Verb verb, const std::vector<std::string>& words) {
  switch (verb) {
    case Verb::List:
      return words.size() == 2;
    case Verb::Stats:
      return words.size() == 2 || (words.size() == 3 && words[2] == "reset");
    default:
      return words.size() == 3 && !words[2].empty();
  }
}

// The verb of a command that waited: one that fitted as it was queued, and
// only loads, unloads and reloads wait.
Verb QueuedVerb(const std::string& word) {
  if (word == "load") return Verb::Load;
  return word == "unload" ? Verb::Unload : Verb::Reload;
}

const char* VerbWord(Verb verb) { return verb == Verb::Load ? "load" : "reload"; }

// One decimal, in us below a millisecond, else in ms.
std::string Duration(double ns) {
  char text[32];
  const double us = ns / 1000.0;
  if (us < 999.95) {
    std::snprintf(text, sizeof text, "%.1f us", us);
  } else {
    std::snprintf(text, sizeof text, "%.1f ms", us / 1000.0);
  }
  return text;
}

// "Tickwell drawable: 600 calls, mean 0.7 us, worst 9.1 us, 0.004 % of a
// 16.7 ms frame"
std::string CostLine(const CallCost& cost, int fps) {
  const double mean = static_cast<double>(cost.totalNs) / static_cast<double>(cost.calls);
  const double frameNs = 1e9 / fps;
  char share[64];
  std::snprintf(share, sizeof share, "%.3f %% of a %.1f ms frame", 100.0 * mean / frameNs, frameNs / 1e6);
  return cost.plugin + " " + cost.call + ": " + std::to_string(cost.calls) + (cost.calls == 1 ? " call" : " calls") +
         ", mean " + Duration(mean) + ", worst " + Duration(static_cast<double>(cost.worstNs)) + ", " + share;
}

// The line for a `plugin` command dropped because the host is closing.
std::string Dropped(const std::vector<std::string>& words) {
  std::string command;
  for (const std::string& word : words) command += (command.empty() ? "" : " ") + word;
  return "plugin: the host is closing; dropped: " + command;
}

// A `plugin` command run at once, outside any plugin: one command's
// handling, together with what its plugins queue meanwhile.
class DirectCommand {
 public:
  explicit DirectCommand(PluginCalls& calls) : calls_(calls) { calls_.BeginCommand(); }
  ~DirectCommand() { calls_.EndCommand(); }
  DirectCommand(const DirectCommand&) = delete;
  DirectCommand& operator=(const DirectCommand&) = delete;

 private:
  PluginCalls& calls_;
};

}  // namespace

bool PluginCommand::Run(Verb verb, const std::vector<std::string>& words, const CommandSource& source,
                        std::string* failure) {
  if (!Fits(verb, words)) return Fail(failure, UsageOf(words.front()));
  if (verb == Verb::List) {
    List();
    return true;
  }
  if (verb == Verb::Stats) {
    Stats(words.size() == 3);
    return true;
  }
  if (calls_.Closing()) return Fail(failure, Dropped(words));
  if (!calls_.InPluginCallback()) {
    DirectCommand command(calls_);
    return RunVerb(verb, words[2], failure);
  }
  // Inside a callback the command waits, as it may close the module whose
  // code is running. A plugin that loaded or reloaded itself from there
  // would do it again from its new instance's callbacks, for ever.
  if (verb != Verb::Unload) {
    std::filesystem::path module;
    if (verb == Verb::Load && !ModulePath(words[2], moduleDir_, &module)) return NoPath(words[2], failure);
    const std::string target = verb == Verb::Load ? module.stem().u8string() : words[2];
    for (const std::uint64_t id : calls_.Calling()) {
      const std::string* name = plugins_.NameOf(id);
      if (name == nullptr || !hostcommon::SameModuleName(*name, target)) continue;
      return Fail(failure,
                  "plugin: " + *name + " cannot " + VerbWord(verb) + " itself from its own callback");
    }
  }
  calls_.Queue(QueuedCommand{words, std::string(source.file), source.line});
  return true;
}

void PluginCommand::List() {
  const std::vector<LoadedPlugin*> plugins = plugins_.All();
  if (plugins.empty()) console_.Log("No plugins loaded");
  for (const LoadedPlugin* plugin : plugins) {
    const char* display = plugin->Description().displayName;
    console_.Log(plugin->Name() + ": " + plugin->Path() + " (" + (display != nullptr ? display : "") + ")");
  }
}

// What each plugin's calls have cost since the host started, or since the
// last reset.
void PluginCommand::Stats(bool reset) {
  if (reset) {
    calls_.ResetCosts();
    console_.Log("plugin: the call statistics start again");
    return;
  }
  const std::vector<CallCost> costs = calls_.Costs();
  if (costs.empty()) console_.Log("No plugin calls yet");
  for (const CallCost& cost : costs) console_.Log(CostLine(cost, fps_));
}

bool PluginCommand::RunVerb(Verb verb, const std::string& argument, std::string* failure) {
  if (verb == Verb::Load) {
    std::filesystem::path path;
    if (!ModulePath(argument, moduleDir_, &path)) return NoPath(argument, failure);
    if (const LoadedPlugin* loaded = plugins_.Find(path.stem().u8string())) {
      return Fail(failure, "plugin: " + loaded->Name() + " is already loaded from " + loaded->Path());
    }
    if (!FirstLoadInCommand(path.stem().u8string(), verb, failure)) return false;
    return LoadCommand(path, failure, "loaded");
  }
  LoadedPlugin* plugin = plugins_.Find(argument);
  if (plugin == nullptr) return Fail(failure, "plugin: no plugin named " + argument + " is loaded");
  const std::string name = plugin->Name();
  if (verb == Verb::Reload && !FirstLoadInCommand(name, verb, failure)) return false;
  const std::string path = plugin->Path();
  bool done = true;
  // What the plugin's onUnload queues runs after the whole command.
  plugins_.Unload(plugin, [&] {
    if (verb == Verb::Unload) {
      console_.Log("Plugin " + name + " unloaded");
    } else {
      done = LoadCommand(hostcommon::PathFromUtf8(path), failure, "reloaded");
    }
  });
  return done;
}

// Loads `path` and writes "Plugin NAME <done>", or fails with the refusal
// line in *failure, empty when the load already wrote it (an onLoad that
// threw).
bool PluginCommand::LoadCommand(const std::filesystem::path& path, std::string* failure,
                                std::string_view done) {
  LoadResult result = plugins_.Load(path, done);
  if (result.loaded) return true;
  return Fail(failure, result.logged ? std::string() : std::move(result.error));
}

bool PluginCommand::FirstLoadInCommand(const std::string& name, Verb verb, std::string* failure) const {
  for (const std::string& loaded : calls_.LoadedInCommand()) {
    if (!hostcommon::SameModuleName(loaded, name)) continue;
    return Fail(failure, "plugin: " + name + " cannot " + VerbWord(verb) +
                             " again: this command has loaded it once already");
  }
  return true;
}

void PluginCommand::StartClosing() {
  for (const QueuedCommand& command : calls_.StartClosing()) {
    console_.Log(WithSource(CommandSource{command.file, command.line}, Dropped(command.words)));
  }
}

bool PluginCommand::RunQueued(const QueuedCommand& command) {
  std::string failure;
  if (RunVerb(QueuedVerb(command.words[1]), command.words[2], &failure)) return true;
  if (!failure.empty())
    console_.Log(WithSource(CommandSource{command.file, command.line}, std::move(failure)));
  return false;
}

}  // namespace hostrt::detail
