// --watch: the edit-build-see loop. Once a build has replaced a loaded
// module's file, the plugin is reloaded through the host's console, as if
// `plugin reload "NAME"` had been typed. Where the system tells (inotify on
// Linux, ReadDirectoryChangesW on Windows, on the modules' folders), a file
// written or renamed into place is taken once its writer is done with it
// and a quiet time of kQuiet has passed (folder_notice.h); elsewhere each
// file is looked at a few times a second and taken once it has stopped
// changing for kSettle.
// The file is compared with the stamp the host took as it loaded the
// plugin, so a build that lands before the watch's first look is seen too.
//
// Everything runs on the frame thread between frames, outside any plugin
// callback: the watch reads its events itself instead of keeping a thread
// that would have to call into the host.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostcommon/file_stamp.h"
#include "hostrt/host.h"

namespace hostapp {

class FolderNotice;

class ModuleWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // How the watch learns that a file changed: the system tells it (on the
  // modules' folders), or it looks at the files itself.
  enum class Mode { Notify, Poll };
  // Told: a file whose writer is done with it, or that was renamed into
  // place, is taken once nothing more has happened to it for this long, so
  // that a step after the link (strip, objcopy, a copy renamed in) can
  // finish.
  static constexpr Clock::duration kQuiet = std::chrono::milliseconds(20);
  // How often the files are looked at, and how long a new file must stay
  // as it is before it is loaded: a linker that writes in several steps is
  // given time to finish.
  static constexpr Clock::duration kPollEvery = std::chrono::milliseconds(250);
  static constexpr Clock::duration kSettle = std::chrono::milliseconds(500);

  // Notify falls back to Poll, with one console line, where the system
  // cannot tell (no inotify, the limit of watches reached, a folder on a
  // share that does not tell).
  explicit ModuleWatch(hostrt::Host& host, Mode mode = Mode::Poll);
  ~ModuleWatch();
  ModuleWatch(const ModuleWatch&) = delete;
  ModuleWatch& operator=(const ModuleWatch&) = delete;
  Mode mode() const { return mode_; }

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
    // Told: written or renamed into place, and its writer may still have
    // it; then, once the writer is done, since when it has been quiet.
    bool changing = false;
    std::optional<Clock::time_point> written;
    bool listened = false;
  };

  static void Take(Watched& watched, const hostrt::LoadedPlugin& plugin);
  void FollowPlugins();
  void Check(Watched& watched, Clock::time_point now);
  void Reload(Watched& watched);
  void StartNotifying();
  void Listen(const Watched& watched);
  void TakeEvents();
  void FallBack(const std::string& why);

  hostrt::Host& host_;
  std::vector<Watched> watched_;
  std::optional<Clock::time_point> lastPoll_;
  // The host's PluginListChanges at the last FollowPlugins in Notify mode.
  std::optional<std::uint64_t> followed_;
  Mode mode_;
  std::unique_ptr<FolderNotice> notice_;
  std::vector<std::filesystem::path> folders_;  // listened to
};

}  // namespace hostapp
