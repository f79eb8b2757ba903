#include "module_watch.h"

#include <algorithm>
#include <system_error>

#include "hostcommon/common.h"

namespace hostapp {
namespace {

// The file a plugin came from, whatever the working folder is later.
std::filesystem::path AbsolutePath(const hostrt::LoadedPlugin& plugin) {
  std::error_code ignored;
  return std::filesystem::absolute(hostcommon::PathFromUtf8(plugin.Path()), ignored);
}

}  // namespace

ModuleWatch::ModuleWatch(hostrt::Host& host) : host_(host) {}

void ModuleWatch::Poll(Clock::time_point now) {
  if (lastPoll_ && now - *lastPoll_ < kPollEvery) return;
  lastPoll_ = now;
  FollowPlugins();
  // Check may reload, which changes what is loaded but not this list.
  for (Watched& watched : watched_) Check(watched, now);
}

// Takes in the plugins loaded since the last look and the new instances of
// plugins reloaded by hand (whose file is then the one loaded), and lets go
// of those unloaded on purpose. A plugin whose new file the watch could not
// load stays, to be loaded again at its file's next change.
void ModuleWatch::FollowPlugins() {
  const std::vector<hostrt::LoadedPlugin*> loaded = host_.Plugins();
  std::vector<Watched> kept;
  for (Watched& watched : watched_) {
    hostrt::LoadedPlugin* now = host_.FindPlugin(watched.name);
    if (now == nullptr && watched.instance != nullptr) continue;
    // A new instance, or one from another file (its address may be the old one's).
    if (now != nullptr && (now != watched.instance || AbsolutePath(*now) != watched.path)) {
      watched.instance = now;
      watched.path = AbsolutePath(*now);
      watched.loaded = ReadFileStamp(watched.path);
      watched.seen = {};
    }
    kept.push_back(std::move(watched));
  }
  for (hostrt::LoadedPlugin* plugin : loaded) {
    const bool known = std::any_of(kept.begin(), kept.end(), [&](const Watched& watched) {
      return hostcommon::SameModuleName(watched.name, plugin->Name());
    });
    if (known) continue;
    const std::filesystem::path path = AbsolutePath(*plugin);
    kept.push_back({plugin->Name(), path, plugin, ReadFileStamp(path), {}, {}});
  }
  watched_ = std::move(kept);
}

// A file that differs from the one loaded is reloaded once it has stayed
// the same for kSettle; a missing one (between a build's delete and its
// rename) is waited for.
void ModuleWatch::Check(Watched& watched, Clock::time_point now) {
  const FileStamp stamp = ReadFileStamp(watched.path);
  if (!stamp.present || stamp == watched.loaded) {
    watched.seen = {};
    return;
  }
  if (stamp != watched.seen) {
    watched.seen = stamp;
    watched.seenSince = now;
    return;
  }
  if (now - watched.seenSince < kSettle) return;
  watched.loaded = stamp;
  watched.seen = {};
  Reload(watched);
}

// Through the console, so the lines are the ones a typed command gives. A
// plugin whose last reload was refused is not loaded: it is loaded again.
void ModuleWatch::Reload(Watched& watched) {
  if (watched.instance != nullptr) {
    host_.Execute("plugin reload " + watched.name);
  } else {
    host_.Execute("plugin load \"" + watched.path.u8string() + "\"");
  }
  watched.instance = host_.FindPlugin(watched.name);
}

}  // namespace hostapp
