#include "module_watch.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "folder_notice.h"
#include "hostcommon/common.h"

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

ModuleWatch::~ModuleWatch() = default;

void ModuleWatch::Poll(Clock::time_point now) {
  if (mode_ == Mode::Notify) {
    // Only when the list has moved: this runs every frame.
    if (const std::uint64_t changes = host_.PluginListChanges(); !followed_ || *followed_ != changes) {
      followed_ = changes;
      FollowPlugins();
    }
    TakeEvents();
    for (Watched& watched : watched_) {
      if (mode_ != Mode::Notify) break;
      if (watched.changing && FolderNotice::WriterDone(watched.path)) {
        watched.changing = false;
        watched.written = now;
      }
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

void ModuleWatch::StartNotifying() {
  // For the tests alone, and so in neither --help nor the README: the
  // fall-back has to be tried on a system that has notification, where the
  // only other way, using up the user's inotify instances, would take them
  // from every other program the user runs meanwhile.
  if (const char* off = std::getenv("TICKWELL_WATCH_NO_NOTIFY"); off != nullptr && *off != '\0') {
    FallBack("TICKWELL_WATCH_NO_NOTIFY is set");
    return;
  }
  notice_ = std::make_unique<FolderNotice>();
  std::string why;
  if (!notice_->Start(&why)) FallBack(why);
}

// The module's folder, once for all the modules in it: a build replaces
// the file, so a watch on the file itself would follow the old one away.
void ModuleWatch::Listen(const Watched& watched) {
  if (mode_ != Mode::Notify) return;
  const std::filesystem::path folder = watched.path.parent_path();
  if (std::find(folders_.begin(), folders_.end(), folder) != folders_.end()) return;
  std::string why;
  if (!notice_->Listen(folder, &why)) {
    FallBack(why);
    return;
  }
  folders_.push_back(folder);
}

// A file written or renamed into place waits for its writer, and then for
// its quiet time, again: a later step of the build is still under way.
void ModuleWatch::TakeEvents() {
  if (mode_ != Mode::Notify) return;
  std::vector<std::filesystem::path> files;
  bool lost = false;
  std::string why;
  if (!notice_->Take(&files, &lost, &why)) {
    FallBack(why);
    return;
  }
  for (Watched& watched : watched_) {
    const bool told = lost || std::any_of(files.begin(), files.end(), [&](const std::filesystem::path& file) {
                        return FolderNotice::SameFile(file, watched.path);
                      });
    if (!told) continue;
    watched.changing = true;
    watched.written.reset();
  }
}

void ModuleWatch::FallBack(const std::string& why) {
  host_.Log("--watch: no file notification here (" + why + "); looking at the files four times a second");
  mode_ = Mode::Poll;
  notice_.reset();
  folders_.clear();
}

void ModuleWatch::WatchLeftOut(const std::string& name, const std::filesystem::path& path) {
  followed_.reset();  // look at the list again with this one in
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
      if (hostcommon::ReadFileStamp(watched.path) != watched.loaded) watched.changing = true;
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
