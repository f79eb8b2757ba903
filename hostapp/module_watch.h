// --watch: the edit-build-see loop. Each loaded module's file is looked at
// a few times a second; once a build has replaced it and the new file has
// stopped changing, the plugin is reloaded through the host's console, as
// if `plugin reload "NAME"` had been typed. The file is compared with the
// stamp the host took as it loaded the plugin, so a build that lands before
// the watch's first look is seen too.
//
// Everything runs on the frame thread between frames, outside any plugin
// callback: the watch reads the files itself instead of keeping a thread
// that would have to call into the host.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hostcommon/file_stamp.h"
#include "hostrt/host.h"

namespace hostapp {

class ModuleWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // How often the files are looked at, and how long a new file must stay
  // as it is before it is loaded: a linker that writes in several steps is
  // given time to finish.
  static constexpr Clock::duration kPollEvery = std::chrono::milliseconds(250);
  static constexpr Clock::duration kSettle = std::chrono::milliseconds(500);

  explicit ModuleWatch(hostrt::Host& host);

  // Between frames; `now` from Clock (tests pass their own). Does nothing
  // until kPollEvery has passed since the last look.
  void Poll(Clock::time_point now);
  // A plugin that is not loaded, its file as it is now (one left out after
  // it crashed): loaded once a build has replaced the file.
  void WatchLeftOut(const std::string& name, const std::filesystem::path& path);

 private:
  struct Watched {
    std::string name;
    std::filesystem::path path;
    std::uint64_t instance = 0;    // its LoadId; 0: its reload was refused
    hostcommon::FileStamp loaded;  // the file as last loaded
    hostcommon::FileStamp seen;    // a new file, while it settles
    Clock::time_point seenSince{};
  };

  static void Take(Watched& watched, const hostrt::LoadedPlugin& plugin);
  void FollowPlugins();
  void Check(Watched& watched, Clock::time_point now);
  void Reload(Watched& watched);

  hostrt::Host& host_;
  std::vector<Watched> watched_;
  std::optional<Clock::time_point> lastPoll_;
};

}  // namespace hostapp
