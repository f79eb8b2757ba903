// The host's own face, and the wiring of its parts: each part owns its
// state; Host::Impl holds them, in the order they need each other, and
// connects the two that need each other both ways through narrow
// interfaces (the console's variables, the queue's runner).
#include <algorithm>
#include <stdexcept>

#include "command_rows.h"
#include "console.h"
#include "frames.h"
#include "plugin_calls.h"
#include "plugin_command.h"
#include "plugins.h"
#include "trace_events.h"
#include "variables.h"

namespace hostrt {

// Members are built top to bottom and destroyed bottom to top, and later ones are handed earlier
// ones, so their order matters. options comes first because frames copies its fps and plugins
// takes the address of its dataDir.
struct Host::Impl {
  explicit Impl(HostOptions opts);

  HostOptions options;
  detail::Trace trace;
  detail::PluginCalls calls;
  detail::Console console{trace, calls};
  detail::PluginFailures failures{console, trace};
  detail::Variables variables{console, calls, failures, trace};
  detail::Frames frames{calls, failures, trace, options.fps};
  detail::Plugins plugins{{&console, &variables, &frames, &options.dataDir}, calls, failures, trace};
  detail::PluginCommand pluginCommand{plugins, calls, console, options.moduleDir, options.fps};
};

Host::Impl::Impl(HostOptions opts) : options(std::move(opts)) {
  // The members are already built with this fps, but Frames only stores it until Now divides by
  // it: at 60, frame 90 falls at 1.5 seconds.
  if (options.fps < 1) throw std::invalid_argument("fps must be at least 1");
  // An empty path joined with cfg would be the relative path cfg, created wherever the process
  // happens to run.
  if (options.dataDir.empty()) throw std::invalid_argument("the data folder must be given");
  std::filesystem::create_directories(options.dataDir / "cfg");
  // The parts passed here are built after the ones that receive them, so they are linked by
  // pointer once all exist.
  console.SetVariables(&variables);
  console.SetFailures(&failures);
  failures.SetNames(&plugins);
  // The host's own commands, as their rows say: words that fit none of a
  // name's forms get its usage line.
  for (const std::string& name : detail::CommandNames()) {
    // Capturing this works because Host keeps the Impl in one place on the heap; name is copied,
    // for the usage line.
    console.AddCommand(name, [this, name](const std::vector<std::string>& words,
                                          const detail::CommandSource& source, std::string* failure) {
      const ConsoleCommandRow* row = detail::FindCommandRow(words);
      if (row == nullptr) return detail::Fail(failure, detail::UsageOf(name));
      detail::CommandParts parts{pluginCommand, variables, source};
      return row->run(parts, words, failure);
    });
  }
  calls.SetRunner(&pluginCommand);
}

Host::Host(HostOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The parts cut the handles that may outlive the host loose as they go.
Host::~Host() {
  // Closing starts before the plugins go, and they go while every part still exists, since an
  // onUnload may call back into the host. The members are destroyed only after this body.
  StartClosing();
  impl_->plugins.UnloadAll();
  impl_->failures.EndFolds(0);
}

bool Host::Execute(const std::string& line) {
  // The line's result, which the queued commands its plugin calls leave
  // count in too.
  detail::LineResult result;
  // result is a local whose address is handed over, so both ways out, the exception's too, pass
  // through EndLine first.
  impl_->calls.BeginLine(&result);
  try {
    // The right side runs first, and |= keeps a failure noted in result meanwhile; a plain
    // assignment would erase it.
    result.failed |= !impl_->console.ExecuteInput(line);
  } catch (...) {
    impl_->calls.EndLine(&result);
    throw;
  }
  impl_->calls.EndLine(&result);
  return !result.failed;
}

void Host::Log(const std::string& line) { impl_->console.Log(line); }
const ConsoleHistory& Host::ConsoleLines() const { return impl_->console.Lines(); }
void Host::SetConsoleSink(std::function<void(const std::string&)> sink) {
  impl_->console.SetSink(std::move(sink));
}
void Host::SetTraceSink(std::function<void(const std::string& jsonLine)> sink) {
  impl_->trace.SetSink(std::move(sink));
}

std::vector<std::string> Host::ConsoleNames(const std::vector<std::string>& before) const {
  std::vector<std::string> names;
  if (before.empty()) {
    impl_->console.AddNames(&names);
    impl_->variables.AddNames(&names);
  } else {
    detail::AddNextWords(before, impl_->plugins, impl_->variables, &names);
  }
  std::sort(names.begin(), names.end());
  // unique drops only equal neighbours, hence the sort before it: b, a, b becomes a, b, b and then
  // a, b.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

CVarWrapper Host::GetCvar(const std::string& name) { return impl_->variables.Lookup(name); }
bool Host::RemoveCvar(const std::string& name) { return impl_->variables.Remove(name); }

// The backend is kept by pointer and not owned: it must live until another one, or nullptr, is
// set.
void Host::SetCanvasBackend(CanvasBackend* backend) { impl_->frames.SetBackend(backend); }
void Host::RunFrame() { impl_->frames.RunFrame(); }
std::uint64_t Host::FrameNumber() const { return impl_->frames.Number(); }
double Host::Now() const { return impl_->frames.Now(); }
// This refers to the frames' own list, which the next frame changes; a caller that needs it longer
// takes a copy.
const std::vector<CanvasCall>& Host::LastFrameCanvasCalls() const { return impl_->frames.LastCalls(); }

LoadedPlugin* Host::LoadPlugin(const std::filesystem::path& module, std::string* error) {
  detail::LoadResult result = impl_->plugins.Load(module, {});
  // There are three outcomes: a plugin, with error left untouched; no plugin although loaded is
  // true, when a command from its load removed it; or a refusal, whose reason is moved out of
  // result.
  if (result.plugin != nullptr) return result.plugin;
  if (error != nullptr) {
    *error = result.loaded ? "Plugin " + module.u8string() + " was unloaded again by a command from its load"
                           : std::move(result.error);
  }
  return nullptr;
}

void Host::UnloadPlugin(LoadedPlugin* plugin) { impl_->plugins.Unload(plugin); }
void Host::StartClosing() { impl_->pluginCommand.StartClosing(); }
std::vector<LoadedPlugin*> Host::Plugins() const { return impl_->plugins.All(); }
std::uint64_t Host::PluginListChanges() const { return impl_->plugins.ListChanges(); }
bool Host::IsLoaded(const LoadedPlugin* plugin) const { return impl_->plugins.IsLoaded(plugin); }
LoadedPlugin* Host::FindPlugin(std::string_view name) const { return impl_->plugins.Find(name); }

bool Host::CallPlugin(LoadedPlugin* plugin, const std::function<void()>& call) {
  return impl_->plugins.Call(plugin, call);
}

void Host::SetCallBoard(CallBoard* board) { impl_->calls.SetBoard(board); }
std::vector<CallCost> Host::CallCosts() const { return impl_->calls.Costs(); }
void Host::SetEvents(HostEvents* events) {
  impl_->plugins.SetEvents(events);
  impl_->variables.SetEvents(events);
}
void Host::RestoreVariable(const std::string& name, const std::string& value) {
  impl_->variables.Restore(name, value);
}

void Host::SetUiContext(std::uintptr_t context) { impl_->plugins.SetUiContext(context); }

}  // namespace hostrt
