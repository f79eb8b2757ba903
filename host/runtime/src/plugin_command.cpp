// The `plugin` console command: modules loaded, unloaded and reloaded while
// the host runs.
#include <system_error>
#include <utility>

#include "hostcommon/common.h"
#include "state.h"

using hostrt::detail::CommandSource;
using hostrt::detail::Fail;
using hostrt::detail::PluginCall;
using hostrt::detail::PluginRecord;
using hostrt::detail::QueuedCommand;

namespace hostrt {
namespace {

#if defined(_WIN32)
constexpr const char* kModuleExtension = ".dll";
#else
constexpr const char* kModuleExtension = ".so";
#endif

constexpr const char* kUsage =
    "plugin: usage: plugin load PATH|NAME, plugin unload NAME, plugin reload NAME, plugin list";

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
  return Fail(failure, detail::CannotLoad(argument, "not a usable path"));
}

using Verb = Host::Impl::PluginVerb;

// Which kind of `plugin` command, and whether its words fit it.
bool ReadVerb(const std::vector<std::string>& words, Verb* verb) {
  if (words.size() == 2 && words[1] == "list") {
    *verb = Verb::List;
    return true;
  }
  if (words.size() != 3 || words[2].empty()) return false;
  if (words[1] == "load") {
    *verb = Verb::Load;
  } else if (words[1] == "unload") {
    *verb = Verb::Unload;
  } else if (words[1] == "reload") {
    *verb = Verb::Reload;
  } else {
    return false;
  }
  return true;
}

const char* VerbWord(Verb verb) { return verb == Verb::Load ? "load" : "reload"; }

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
  explicit DirectCommand(Host::Impl& host) : host_(host) { host_.BeginCommand(); }
  ~DirectCommand() { host_.EndCommand(); }
  DirectCommand(const DirectCommand&) = delete;
  DirectCommand& operator=(const DirectCommand&) = delete;

 private:
  Host::Impl& host_;
};

}  // namespace

LoadedPlugin* Host::FindPlugin(std::string_view name) const { return impl_->FindPlugin(name); }

LoadedPlugin* Host::Impl::FindPlugin(std::string_view name) const {
  for (const PluginRecord& record : plugins) {
    if (hostcommon::SameModuleName(record.plugin->Name(), name)) return record.plugin.get();
  }
  return nullptr;
}

bool Host::Impl::PluginCommand(const std::vector<std::string>& words, const CommandSource& source,
                               std::string* failure) {
  Verb verb{};
  if (!ReadVerb(words, &verb)) return Fail(failure, kUsage);
  if (verb == Verb::List) {
    ListPlugins();
    return true;
  }
  if (closing) return Fail(failure, Dropped(words));
  if (!InPluginCallback()) {
    DirectCommand command(*this);
    return RunPluginVerb(verb, words[2], failure);
  }
  // Inside a callback the command waits, as it may close the module whose
  // code is running. A plugin that loaded or reloaded itself from there
  // would do it again from its new instance's callbacks, for ever.
  if (verb != Verb::Unload) {
    std::filesystem::path module;
    if (verb == Verb::Load && !ModulePath(words[2], options.moduleDir, &module))
      return NoPath(words[2], failure);
    const std::string target = verb == Verb::Load ? module.stem().u8string() : words[2];
    for (const std::uint64_t id : callingPlugins) {
      const auto name = pluginNames.find(id);
      if (name == pluginNames.end() || !hostcommon::SameModuleName(name->second, target)) continue;
      return Fail(failure,
                  "plugin: " + name->second + " cannot " + VerbWord(verb) + " itself from its own callback");
    }
  }
  queuedCommands.push_back(QueuedCommand{words, std::string(source.file), source.line});
  return true;
}

void Host::Impl::ListPlugins() {
  if (plugins.empty()) Log("No plugins loaded");
  for (const PluginRecord& record : plugins) {
    const char* display = record.plugin->Description().displayName;
    Log(record.plugin->Name() + ": " + record.plugin->Path() + " (" + (display != nullptr ? display : "") +
        ")");
  }
}

bool Host::Impl::RunPluginVerb(Verb verb, const std::string& argument, std::string* failure) {
  if (verb == Verb::Load) {
    std::filesystem::path path;
    if (!ModulePath(argument, options.moduleDir, &path)) return NoPath(argument, failure);
    if (const LoadedPlugin* loaded = FindPlugin(path.stem().u8string())) {
      return Fail(failure, "plugin: " + loaded->Name() + " is already loaded from " + loaded->Path());
    }
    if (!FirstLoadInCommand(path.stem().u8string(), verb, failure)) return false;
    return LoadCommand(path, failure, "loaded");
  }
  LoadedPlugin* plugin = FindPlugin(argument);
  if (plugin == nullptr) return Fail(failure, "plugin: no plugin named " + argument + " is loaded");
  const std::string name = plugin->Name();
  if (verb == Verb::Reload && !FirstLoadInCommand(name, verb, failure)) return false;
  const std::string path = plugin->Path();
  // What the plugin's onUnload queues runs after the whole command.
  PluginCall call(*this, CallerId(plugin));
  Unload(plugin);
  if (verb == Verb::Unload) {
    Log("Plugin " + name + " unloaded");
    return true;
  }
  return LoadCommand(hostcommon::PathFromUtf8(path), failure, "reloaded");
}

// Loads `path` and writes "Plugin NAME <done>", or fails with the refusal
// line in *failure, empty when the load already wrote it (an onLoad that
// threw).
bool Host::Impl::LoadCommand(const std::filesystem::path& path, std::string* failure, std::string_view done) {
  const std::uint64_t id = nextPluginId++;
  PluginCall call(*this, id);
  std::string why;
  bool logged = false;
  if (const LoadedPlugin* plugin = Load(path, id, &why, &logged)) {
    Log("Plugin " + plugin->Name() + " " + std::string(done));
    return true;
  }
  return Fail(failure, logged ? std::string() : std::move(why));
}

bool Host::Impl::FirstLoadInCommand(const std::string& name, PluginVerb verb, std::string* failure) const {
  for (const std::string& loaded : loadedInCommand) {
    if (!hostcommon::SameModuleName(loaded, name)) continue;
    return Fail(failure, "plugin: " + name + " cannot " + VerbWord(verb) +
                             " again: this command has loaded it once already");
  }
  return true;
}

void Host::StartClosing() {
  Impl& host = *impl_;
  host.closing = true;
  for (const QueuedCommand& command : std::exchange(host.queuedCommands, {})) {
    host.Log(detail::WithSource(CommandSource{command.file, command.line}, Dropped(command.words)));
  }
}

void Host::Impl::RunQueuedCommands() {
  if (runningQueue || closing) return;
  runningQueue = true;
  // Plugin calls inside the drain return with no plugin on the stack: the
  // drain is the command that their loads count in.
  BeginCommand();
  // In order; each is checked as it runs, so a second unload of the same
  // plugin finds none.
  while (!queuedCommands.empty() && !closing) {
    const QueuedCommand command = std::move(queuedCommands.front());
    queuedCommands.erase(queuedCommands.begin());
    Verb verb{};
    std::string failure;
    if (ReadVerb(command.words, &verb) && !RunPluginVerb(verb, command.words[2], &failure)) {
      ++queuedFailures;
      if (!failure.empty())
        Log(detail::WithSource(CommandSource{command.file, command.line}, std::move(failure)));
    }
  }
  runningQueue = false;
  EndCommand();
}

}  // namespace hostrt
