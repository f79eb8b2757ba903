#include "module_watch.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "hostcommon/common.h"

#if !defined(_WIN32)
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace hostapp {
namespace {

// The file a plugin came from, whatever the working folder is later.
std::filesystem::path AbsolutePath(const hostrt::LoadedPlugin& plugin) {
  std::error_code ignored;
  return std::filesystem::absolute(hostcommon::PathFromUtf8(plugin.Path()), ignored);
}

// The console has no escape for a double quote, and a line end ends a
// quoted word: a word holding either cannot be typed as one.
bool Quotable(const std::string& word) { return word.find_first_of("\"\r\n") == std::string::npos; }

// `text` on one console line, its line ends shown as \r and \n.
std::string OnOneLine(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

ModuleWatch::ModuleWatch(hostrt::Host& host, Mode mode) : host_(host), mode_(mode) {
  if (mode_ == Mode::Notify) StartNotifying();
}

ModuleWatch::~ModuleWatch() {
#if !defined(_WIN32)
  if (notify_ >= 0) close(notify_);
#endif
}

void ModuleWatch::Poll(Clock::time_point now) {
  if (mode_ == Mode::Notify) {
    FollowPlugins();
    TakeEvents(now);
    for (Watched& watched : watched_) {
      if (!watched.written || now - *watched.written < kQuiet) continue;
      watched.written.reset();
      const hostcommon::FileStamp stamp = hostcommon::ReadFileStamp(watched.path);
      // An empty file is a linker's that has not written yet: its close
      // comes later.
      if (!stamp.present || stamp.size == 0 || stamp == watched.loaded) continue;
      watched.loaded = stamp;
      Reload(watched);
    }
    if (mode_ == Mode::Notify) return;
  }
  if (lastPoll_ && now - *lastPoll_ < kPollEvery) return;
  lastPoll_ = now;
  FollowPlugins();
  // Check may reload, which changes what is loaded but not this list.
  for (Watched& watched : watched_) Check(watched, now);
}

#if defined(_WIN32)

void ModuleWatch::StartNotifying() { mode_ = Mode::Poll; }
void ModuleWatch::Listen(const Watched& /*watched*/) {}
void ModuleWatch::TakeEvents(Clock::time_point /*now*/) {}

#else

void ModuleWatch::StartNotifying() {
  // For the tests alone, and so in neither --help nor the README: the
  // fall-back has to be tried on a system that has inotify, where the only
  // other way, using up the user's inotify instances, would take them from
  // every other program the user runs meanwhile.
  if (const char* off = std::getenv("TICKWELL_WATCH_NO_NOTIFY"); off != nullptr && *off != '\0') {
    FallBack("TICKWELL_WATCH_NO_NOTIFY is set");
    return;
  }
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_ < 0) FallBack(std::strerror(errno));
}

// The module's folder, once for all the modules in it: a linker replaces
// the file, so a watch on the file itself would follow the old one away.
void ModuleWatch::Listen(const Watched& watched) {
  if (mode_ != Mode::Notify) return;
  const std::filesystem::path folder = watched.path.parent_path();
  for (const auto& [descriptor, known] : folders_) {
    if (known == folder) return;
  }
  const int descriptor = inotify_add_watch(notify_, folder.c_str(),
                                           IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM);
  if (descriptor < 0) {
    FallBack(std::strerror(errno));
    return;
  }
  folders_.emplace_back(descriptor, folder);
}

// A close after writing or a rename into place starts the quiet time; a
// file made or removed only says that a build is under way.
void ModuleWatch::TakeEvents(Clock::time_point now) {
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t got = read(notify_, buffer, sizeof buffer);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        // Events were lost: look at every file.
        for (Watched& watched : watched_) watched.written = now;
        continue;
      }
      if (event->len == 0 || (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) == 0) continue;
      for (Watched& watched : watched_) {
        if (watched.path.filename() != event->name) continue;
        for (const auto& [descriptor, folder] : folders_) {
          if (descriptor == event->wd && folder == watched.path.parent_path()) watched.written = now;
        }
      }
    }
  }
}

#endif

void ModuleWatch::FallBack(const std::string& why) {
  host_.Log("--watch: no file notification here (" + why + "); looking at the files four times a second");
  mode_ = Mode::Poll;
}

void ModuleWatch::WatchLeftOut(const std::string& name, const std::filesystem::path& path) {
  Watched& watched = watched_.emplace_back();
  std::error_code ignored;
  watched.name = name;
  watched.path = std::filesystem::absolute(path, ignored);
  watched.loaded = hostcommon::ReadFileStamp(watched.path);
  watched.listened = true;  // the file now is the one that crashed
  Listen(watched);
}

// Follows `plugin`, as the host loaded it: its file as it was then, not as
// it is now, which a build may already have replaced.
void ModuleWatch::Take(Watched& watched, const hostrt::LoadedPlugin& plugin) {
  watched.name = plugin.Name();
  watched.instance = plugin.LoadId();
  watched.path = AbsolutePath(plugin);
  watched.loaded = plugin.StampAtLoad();
  watched.seen = {};
}

// Takes in the plugins loaded since the last look and the new instances of
// plugins reloaded by hand (whose file is then the one loaded), and lets go
// of those unloaded on purpose. A plugin whose new file the watch could not
// load stays, to be loaded again at its file's next change. Instances are
// told apart by load id: a new one may sit at the old one's address.
void ModuleWatch::FollowPlugins() {
  const std::vector<hostrt::LoadedPlugin*> loaded = host_.Plugins();
  std::vector<Watched> kept;
  for (Watched& watched : watched_) {
    const hostrt::LoadedPlugin* now = host_.FindPlugin(watched.name);
    if (now == nullptr && watched.instance != 0) continue;
    if (now != nullptr && now->LoadId() != watched.instance) Take(watched, *now);
    kept.push_back(std::move(watched));
  }
  for (const hostrt::LoadedPlugin* plugin : loaded) {
    const bool known = std::any_of(kept.begin(), kept.end(), [&](const Watched& watched) {
      return hostcommon::SameModuleName(watched.name, plugin->Name());
    });
    if (known) continue;
    Take(kept.emplace_back(), *plugin);
  }
  watched_ = std::move(kept);
  for (Watched& watched : watched_) {
    if (mode_ != Mode::Notify) break;
    Listen(watched);
    // A build that landed before the watch listened is seen by its stamp.
    if (!watched.listened) {
      watched.listened = true;
      if (hostcommon::ReadFileStamp(watched.path) != watched.loaded) watched.written = Clock::now();
    }
  }
}

// A file that differs from the one loaded is reloaded once it has stayed
// the same for kSettle; a missing one (between a build's delete and its
// rename) is waited for, and so is an empty one: GNU ld creates its output
// at the start and writes it only at the end, which for a debug build can
// be longer than kSettle, and no module file is empty.
void ModuleWatch::Check(Watched& watched, Clock::time_point now) {
  const hostcommon::FileStamp stamp = hostcommon::ReadFileStamp(watched.path);
  if (!stamp.present || stamp.size == 0 || stamp == watched.loaded) {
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
  const bool loaded = watched.instance != 0;
  const std::string verb = loaded ? "reload" : "load";
  const std::string word = loaded ? watched.name : watched.path.u8string();
  if (!Quotable(word)) {
    host_.Log("--watch: cannot " + verb + " " + OnOneLine(word) + ": the console cannot quote a " +
              (loaded ? "name" : "path") + " that holds a double quote or a line end");
    return;
  }
  host_.Execute("plugin " + verb + " \"" + word + "\"");
  const hostrt::LoadedPlugin* now = host_.FindPlugin(watched.name);
  watched.instance = now != nullptr ? now->LoadId() : 0;
  if (now != nullptr) watched.loaded = now->StampAtLoad();
}

}  // namespace hostapp
