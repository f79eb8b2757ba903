#include "option_table.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "hostcommon/common.h"

namespace hostapp {
namespace {

using Words = std::vector<std::string>;

constexpr long kMaxDisplaySide = 16384;
constexpr long kMinFps = 1;
constexpr long kMaxFps = 1000;
constexpr long kMaxFrames = 100000000;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool ParseLong(const std::string& text, long min, long max, long* out) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12)
    return false;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

bool ParseFloat(const std::string& text, float* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(text.c_str(), &end);
  if (*end != '\0' || errno != 0 || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// "WxH" with each side from 1 to kMaxDisplaySide.
bool ParseDisplaySize(const std::string& text, int* width, int* height) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) return false;
  long w = 0;
  long h = 0;
  if (!ParseLong(text.substr(0, x), 1, kMaxDisplaySide, &w) ||
      !ParseLong(text.substr(x + 1), 1, kMaxDisplaySide, &h))
    return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// The folder a file will be written into must already be there.
bool FolderExists(const std::string& file) {
  std::filesystem::path folder = hostcommon::PathFromUtf8(file).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ignored;
  return std::filesystem::is_directory(folder, ignored);
}

// words[0] names a file to write, words[1]: its folder must be there.
bool CheckFolderFor(const Words& words, std::string* error) {
  if (!words[1].empty() && FolderExists(words[1])) return true;
  *error = words[0] + ": no folder to write " + Quoted(words[1]) + " into";
  return false;
}

// Settings: each reads its value into the options.

bool ReadPlugin(const Words& words, const OptionTarget& into, std::string* /*error*/) {
  into.options->plugin = hostcommon::PathFromUtf8(words[1]);
  return true;
}

bool ReadDataDir(const Words& words, const OptionTarget& into, std::string* error) {
  if (words[1].empty()) {
    *error = words[0] + " needs a folder";
    return false;
  }
  into.options->dataDir = hostcommon::PathFromUtf8(words[1]);
  return true;
}

bool ReadDisplay(const Words& words, const OptionTarget& into, std::string* error) {
  if (ParseDisplaySize(words[1], &into.options->width, &into.options->height)) return true;
  *error =
      words[0] + " needs WxH (each 1 to " + std::to_string(kMaxDisplaySide) + "), not " + Quoted(words[1]);
  return false;
}

bool ReadFps(const Words& words, const OptionTarget& into, std::string* error) {
  long fps = 0;
  if (!ParseLong(words[1], kMinFps, kMaxFps, &fps)) {
    *error = words[0] + " needs a whole number from " + std::to_string(kMinFps) + " to " +
             std::to_string(kMaxFps) + ", not " + Quoted(words[1]);
    return false;
  }
  into.options->fps = static_cast<int>(fps);
  return true;
}

bool ReadTrace(const Words& words, const OptionTarget& into, std::string* error) {
  if (!CheckFolderFor(words, error)) return false;
  into.options->trace = hostcommon::PathFromUtf8(words[1]);
  return true;
}

bool ReadWindow(const Words& /*words*/, const OptionTarget& into, std::string* /*error*/) {
  into.options->window = true;
  return true;
}

bool ReadWatch(const Words& /*words*/, const OptionTarget& into, std::string* /*error*/) {
  into.options->watch = true;
  return true;
}

// Actions: each fills in one action.

// An action that is its name alone.
template <Action::Kind kKind>
bool ReadBare(const Words& /*words*/, const OptionTarget& into, std::string* /*error*/) {
  into.action->kind = kKind;
  return true;
}

// An action whose one value is taken as it stands: a console line, a label.
template <Action::Kind kKind>
bool ReadText(const Words& words, const OptionTarget& into, std::string* /*error*/) {
  into.action->kind = kKind;
  into.action->text = words[1];
  return true;
}

bool ReadFrames(const Words& words, const OptionTarget& into, std::string* error) {
  into.action->kind = Action::Kind::Frames;
  if (ParseLong(words[1], 0, kMaxFrames, &into.action->count)) return true;
  *error = words[0] + " needs a whole number of frames, not " + Quoted(words[1]);
  return false;
}

bool ReadSet(const Words& words, const OptionTarget& into, std::string* error) {
  into.action->kind = Action::Kind::Set;
  const std::size_t equals = words[1].find('=');
  if (equals == std::string::npos || equals == 0) {
    *error = words[0] + " needs NAME=VALUE, not " + Quoted(words[1]);
    return false;
  }
  into.action->text = words[1].substr(0, equals);
  if (Unescape(words[1].substr(equals + 1), &into.action->value, error)) return true;
  *error = words[0] + ": " + *error;
  return false;
}

bool ReadScreenshot(const Words& words, const OptionTarget& into, std::string* error) {
  into.action->kind = Action::Kind::Screenshot;
  into.action->text = words[1];
  if (!into.canRender) {
    *error = CannotRender(words[0]);
    return false;
  }
  return CheckFolderFor(words, error);
}

bool ReadDrag(const Words& words, const OptionTarget& into, std::string* error) {
  into.action->kind = Action::Kind::Drag;
  into.action->text = words[1];
  if (ParseFloat(words[2], &into.action->x)) return true;
  *error = words[0] + " needs a pixel distance, not " + Quoted(words[2]);
  return false;
}

bool ReadClickAt(const Words& words, const OptionTarget& into, std::string* error) {
  into.action->kind = Action::Kind::ClickAt;
  const std::size_t comma = words[1].find(',');
  if (comma != std::string::npos && ParseFloat(words[1].substr(0, comma), &into.action->x) &&
      ParseFloat(words[1].substr(comma + 1), &into.action->y))
    return true;
  *error = words[0] + " needs X,Y, not " + Quoted(words[1]);
  return false;
}

using K = OptionKind;
using A = Action::Kind;
constexpr OptionHost kAny = OptionHost::Any;
constexpr OptionHost kHeadless = OptionHost::Headless;
constexpr HostCommandHelp kNotListed{0, ""};

// name, arity, kind, reader, values and help in the usage text, host, console.
constexpr OptionRow kOptions[] = {
    {"--plugin", 1, K::Setting, ReadPlugin, "PATH",
     "plugin module (default: Tickwell module beside this program)", kAny, kNotListed},
    {"--data-dir", 1, K::Setting, ReadDataDir, "DIR",
     "host data folder (default: per-user tickwell-host folder)", kAny, kNotListed},
    {"--display", 1, K::Setting, ReadDisplay, "WxH", "display size (default 1920x1080)", kAny, kNotListed},
    {"--fps", 1, K::Setting, ReadFps, "N", "simulated frames per second (default 60)", kAny, kNotListed},
    {"--trace", 1, K::Setting, ReadTrace, "FILE", "JSON Lines trace of the whole run", kAny, kNotListed},
    {"--window", 0, K::Setting, ReadWindow, "", "a live window (F2: settings page)", kAny, kNotListed},
    {"--watch", 0, K::Setting, ReadWatch, "", "reload a plugin once a build has replaced its module file",
     kAny, kNotListed},
    {"--frames", 1, K::Action, ReadFrames, "N", "", kAny, {1, "N"}},
    {"--exec", 1, K::Action, ReadText<A::Exec>, "LINE", "", kAny, kNotListed},
    {"--set", 1, K::Action, ReadSet, "NAME=VALUE", "", kAny, {3, "NAME=VALUE"}},
    {"--screenshot", 1, K::Action, ReadScreenshot, "FILE.png", "", kAny, {2, "FILE"}},
    {"-i", 0, K::Action, ReadBare<A::Interactive>, "", "", kHeadless, kNotListed},
    {"--settings", 0, K::UiAction, ReadBare<A::Settings>, "", "", kAny, {4, ""}},
    {"--settings-close", 0, K::UiAction, ReadBare<A::SettingsClose>, "", "", kAny, {5, ""}},
    {"--hover", 1, K::UiAction, ReadText<A::Hover>, "LABEL", "", kHeadless, {6, "LABEL"}},
    {"--click", 1, K::UiAction, ReadText<A::Click>, "LABEL", "", kHeadless, {7, "LABEL"}},
    {"--drag", 2, K::UiAction, ReadDrag, "LABEL DX", "", kHeadless, {8, "LABEL DX"}},
    {"--click-at", 1, K::UiAction, ReadClickAt, "X,Y", "", kHeadless, {9, "X,Y"}},
    {"--help", 0, K::Help, nullptr, "", "", kAny, kNotListed},
    {"-h", 0, K::Help, nullptr, "", "", kAny, kNotListed},
};

}  // namespace

OptionRows AllOptions() { return {std::begin(kOptions), std::end(kOptions)}; }

const OptionRow* FindOption(std::string_view name) {
  for (const OptionRow& row : kOptions) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace hostapp
