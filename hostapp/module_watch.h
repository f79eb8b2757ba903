// --watch: the edit-build-see loop. Each loaded module's file is looked at
// a few times a second; once a build has replaced it and the new file has
// stopped changing, the plugin is reloaded through the host's console, as
// if `plugin reload NAME` had been typed.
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

#include "hostrt/host.h"

namespace hostapp {

// What the watch compares of a module's file. A build writes a new file and
// renames it over the old one, which may keep the size and, on a coarse
// clock, the time: the identity (device and inode; volume and file index
// on Windows) is what tells such a file apart.
struct FileStamp {
  bool present = false;  // false: missing or unreadable, for now
  std::uintmax_t size = 0;
  std::int64_t modified = 0;  // in the file system's own ticks
  std::uint64_t volume = 0;
  std::uint64_t index = 0;

  bool operator==(const FileStamp& other) const {
    return present == other.present && size == other.size && modified == other.modified &&
           volume == other.volume && index == other.index;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// `file`'s stamp (with the other system calls, in platform.cpp), read without opening it for anything but its
// attributes, so that it never stands in a build's way.
FileStamp ReadFileStamp(const std::filesystem::path& file);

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

 private:
  struct Watched {
    std::string name;
    std::filesystem::path path;
    const hostrt::LoadedPlugin* instance = nullptr;  // null: its reload was refused
    FileStamp loaded;                                // the file as last loaded
    FileStamp seen;                                  // a new file, while it settles
    Clock::time_point seenSince{};
  };

  void FollowPlugins();
  void Check(Watched& watched, Clock::time_point now);
  void Reload(Watched& watched);

  hostrt::Host& host_;
  std::vector<Watched> watched_;
  std::optional<Clock::time_point> lastPoll_;
};

}  // namespace hostapp
