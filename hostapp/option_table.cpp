#include "option_table.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>

#include "build_features.h"
#include "hostcommon/common.h"
#include "hostrt/host.h"
#include "hostui/host_ui.h"
#include "hostui/ui_driver.h"

namespace hostapp {

// Digits alone are taken, so a sign, a blank or a unit is refused, and "0060" reads as 60. *out is
// left as it was on failure.
bool ParseLong(const std::string& text, long min, long max, long* out) {
  // Twelve digits can still exceed a 32-bit long. strtol then gives the largest long, 2147483647,
  // which the range check refuses as long as max lies below it.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 12)
    return false;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < min || value > max) return false;
  *out = value;
  return true;
}

namespace {

using Words = std::vector<std::string>;

constexpr long kMaxDisplaySide = 16384;
constexpr long kMinFps = 1;
constexpr long kMaxFps = 1000;
// Must stay below 2147483647: ParseLong tells an overflowing number from a good one by its being
// above max.
constexpr long kMaxFrames = 100000000;
constexpr long kMaxWatchdog = 3600;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A decimal with a point, whatever LC_NUMERIC says: any plugin may set the
// C locale to one with a decimal comma, and then strtof would stop at the
// point. A leading '+' is taken, as strtof took it.
bool ParseFloat(const std::string& text, float* out) {
  std::string_view digits(text);
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    // from_chars takes a minus itself, so without this "+-5" would pass as -5.
    if (!digits.empty() && digits.front() == '-') return false;
  }
  float value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value, std::chars_format::general);
  // ptr short of the end means text was left over, as in "12px". An empty text or a lone "+" fails
  // through ec, and so does a number too large for a float. from_chars also reads "inf" and "nan",
  // which isfinite turns away.
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return false;
  *out = value;
  return true;
}

// "WxH" with each side from 1 to kMaxDisplaySide.
bool ParseDisplaySize(const std::string& text, int* width, int* height) {
  // The first x splits the text: "1920x1080" gives 1920 and 1080, while "1x2x3" leaves "2x3" for
  // the height, which ParseLong refuses. Both sides are read before either is stored, so a bad
  // height does not leave a new width behind.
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
  // A bare name such as "out.json" has no parent path and is written to the working folder.
  if (folder.empty()) folder = ".";
  std::error_code ignored;
  // With an error code the test does not throw on a file system error: a folder that cannot be
  // looked at counts as not there.
  return std::filesystem::is_directory(folder, ignored);
}

// words[0] names a file to write, words[1]: its folder must be there.
bool CheckFolderFor(const Words& words, std::string* error) {
  // The empty word has to be caught first: FolderExists would take it for a file in the working
  // folder and say yes.
  if (!words[1].empty() && FolderExists(words[1])) return true;
  *error = words[0] + ": no folder to write " + Quoted(words[1]) + " into";
  return false;
}

// Settings: each reads its value into the options.

bool ReadPlugin(const Words& words, const OptionTarget& into, std::string* /*error*/) {
  // Stored without a look at the file system, so a wrong path does not fail here.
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
  // The folder is checked as the option is read, and the path is stored only if it is there.
  if (!CheckFolderFor(words, error)) return false;
  into.options->trace = hostcommon::PathFromUtf8(words[1]);
  return true;
}

bool ReadStats(const Words& words, const OptionTarget& into, std::string* error) {
  if (!CheckFolderFor(words, error)) return false;
  into.options->stats = hostcommon::PathFromUtf8(words[1]);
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

bool ReadInProcess(const Words& /*words*/, const OptionTarget& into, std::string* /*error*/) {
  into.options->inProcess = true;
  return true;
}

bool ReadWatchdog(const Words& words, const OptionTarget& into, std::string* error) {
  long seconds = 0;
  // Unlike --fps, 0 is a valid value here: it turns the limit off.
  if (!ParseLong(words[1], 0, kMaxWatchdog, &seconds)) {
    *error = words[0] + " needs a whole number of seconds from 0 to " + std::to_string(kMaxWatchdog) +
             ", not " + Quoted(words[1]);
    return false;
  }
  into.options->watchdog = static_cast<int>(seconds);
  return true;
}

// Actions: each reads its values into one action; its row's handler runs it.

// An action that is its name alone.
bool ReadBare(const Words& /*words*/, const OptionTarget& /*into*/, std::string* /*error*/) { return true; }

// An action whose one value is taken as it stands: a console line, a label.
bool ReadText(const Words& words, const OptionTarget& into, std::string* /*error*/) {
  into.action->text = words[1];
  return true;
}

bool ReadFrames(const Words& words, const OptionTarget& into, std::string* error) {
  // ParseLong writes straight into the action, and 0 frames is accepted.
  if (ParseLong(words[1], 0, kMaxFrames, &into.action->count)) return true;
  *error = words[0] + " needs a whole number of frames from 0 to " + std::to_string(kMaxFrames) + ", not " +
           Quoted(words[1]);
  return false;
}

bool ReadSet(const Words& words, const OptionTarget& into, std::string* error) {
  // Split at the first equals sign, so "a=b=c" sets a to "b=c", and "a=" gives an empty value. The
  // name is taken as typed; only the value goes through Unescape.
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
  into.action->text = words[1];
  // Asked before the folder, so a host that cannot render says so whatever the path is.
  if (!into.canRender) {
    *error = CannotRender(words[0]);
    return false;
  }
  return CheckFolderFor(words, error);
}

bool ReadDrag(const Words& words, const OptionTarget& into, std::string* error) {
  into.action->text = words[1];
  // A negative distance such as "-40.5" is accepted.
  if (ParseFloat(words[2], &into.action->x)) return true;
  *error = words[0] + " needs a pixel distance, not " + Quoted(words[2]);
  return false;
}

bool ReadClickAt(const Words& words, const OptionTarget& into, std::string* error) {
  // "120,45.5" gives x 120 and y 45.5. "120, 45" fails, since from_chars skips no blanks, and
  // "1,2,3" fails on the second comma. x may already be written when y fails, so an action is not
  // to be used after false.
  const std::size_t comma = words[1].find(',');
  if (comma != std::string::npos && ParseFloat(words[1].substr(0, comma), &into.action->x) &&
      ParseFloat(words[1].substr(comma + 1), &into.action->y))
    return true;
  *error = words[0] + " needs X,Y, not " + Quoted(words[1]);
  return false;
}

bool RunFrames(Stage& on, const Action& action, std::string* /*error*/) {
  on.Frames(action.count);
  return true;
}

bool RunExec(Stage& on, const Action& action, std::string* /*error*/) {
  on.ExecuteLine(action.text);
  return true;
}

// A name no variable has is a mistake to tell, as an unknown command is:
// the run fails there, and at the console the line does.
bool RunSet(Stage& on, const Action& action, std::string* error) {
  CVarWrapper cvar = on.Host().GetCvar(action.text);
  if (!cvar) {
    *error = "no variable " + action.text + ", nothing set";
    return false;
  }
  cvar.setValue(action.value);
  return true;
}

bool RunScreenshot(Stage& on, const Action& action, std::string* error) {
  // The path was kept as UTF-8 text in the action and becomes a path only here.
  return on.Screenshot(hostcommon::PathFromUtf8(action.text), error);
}

bool RunInteractive(Stage& on, const Action& /*action*/, std::string* error) { return on.Interactive(error); }

// The state to set is a template argument, so --settings and --settings-close each get a plain
// function that fits the handler column, with nothing to read from the action.
template <bool kOpen>
bool RunSettingsPage(Stage& on, const Action& /*action*/, std::string* /*error*/) {
  on.Ui().SetSettingsOpen(kOpen);
  return true;
}

bool RunHover(Stage& on, const Action& action, std::string* error) {
  return on.Driver().Hover(action.text, error);
}

bool RunClick(Stage& on, const Action& action, std::string* error) {
  return on.Driver().Click(action.text, error);
}

bool RunDrag(Stage& on, const Action& action, std::string* error) {
  return on.Driver().Drag(action.text, action.x, error);
}

bool RunClickAt(Stage& on, const Action& action, std::string* /*error*/) {
  // A position needs no look-up by label, so unlike the other driver actions this one reports no
  // failure.
  on.Driver().ClickAt(action.x, action.y);
  return true;
}

// No handler: a setting is finished once its reader has stored the value.
constexpr OptionRow Setting(std::string_view name, std::string_view values, OptionReader read,
                            std::string_view help) {
  return {name, values, OptionKind::Setting, read, nullptr, help};
}

constexpr OptionRow Act(std::string_view name, std::string_view values, OptionReader read,
                        ActionHandler run) {
  return {name, values, OptionKind::Action, read, run};
}

// Differs from Act in the kind alone.
constexpr OptionRow UiAct(std::string_view name, std::string_view values, OptionReader read,
                          ActionHandler run) {
  return {name, values, OptionKind::UiAction, read, run};
}

// Has neither reader nor handler, so the kind must be looked at before a row's reader is called.
constexpr OptionRow Help(std::string_view name) { return {name, "", OptionKind::Help, nullptr}; }

// The readers index words without checking how many there are, so the values column must name as
// many as its reader uses: "LABEL DX" stands for words[1] and words[2] in ReadDrag. The OnConsole
// numbers differ from row to row and do not follow the table's order: --set has 3 and
// --screenshot, after it, has 2.
constexpr OptionRow kOptions[] = {
    Setting("--plugin", "PATH", ReadPlugin, "plugin module (default: Tickwell module beside this program)"),
    Setting("--data-dir", "DIR", ReadDataDir, "host data folder (default: per-user tickwell-host folder)"),
    Setting("--display", "WxH", ReadDisplay, "display size; --window cuts it to the screen").Default("1920x1080"),
    Setting("--fps", "N", ReadFps, "simulated frames per second").Default("60"),
    Setting("--trace", "FILE", ReadTrace, "JSON Lines trace of the whole run"),
    Setting("--stats", "FILE", ReadStats, "what each plugin's calls cost, as JSON, written at the end"),
    Setting("--window", "", ReadWindow, "a live window (F2: settings page)"),
    Setting("--watch", "", ReadWatch, "reload a plugin once a build has replaced its module file"),
    Setting("--watchdog", "S", ReadWatchdog, "a plugin call that has not returned after S s has hung; 0: never")
        .Default("5"),
    Setting("--in-process", "", ReadInProcess, "no supervisor: the host in this process, for a debugger"),
    Act("--frames", "N", ReadFrames, RunFrames).OnConsole(1, "N"),
    Act("--exec", "LINE", ReadText, RunExec),
    Act("--set", "NAME=VALUE", ReadSet, RunSet).OnConsole(3, "NAME=VALUE"),
    Act("--screenshot", "FILE.png", ReadScreenshot, RunScreenshot).ReadsPixels().OnConsole(2, "FILE"),
    Act("-i", "", ReadBare, RunInteractive).HeadlessOnly().ReadsPixels(),
    UiAct("--settings", "", ReadBare, RunSettingsPage<true>).OnConsole(4, ""),
    UiAct("--settings-close", "", ReadBare, RunSettingsPage<false>).OnConsole(5, ""),
    UiAct("--hover", "LABEL", ReadText, RunHover).HeadlessOnly().OnConsole(6, "LABEL"),
    UiAct("--click", "LABEL", ReadText, RunClick).HeadlessOnly().OnConsole(7, "LABEL"),
    UiAct("--drag", "LABEL DX", ReadDrag, RunDrag).HeadlessOnly().OnConsole(8, "LABEL DX"),
    UiAct("--click-at", "X,Y", ReadClickAt, RunClickAt).HeadlessOnly().OnConsole(9, "X,Y"),
    Help("--help"),
    Help("-h"),
};

}  // namespace

// A view of the constant table, not a copy; it holds for the whole run.
OptionRows AllOptions() { return {std::begin(kOptions), std::end(kOptions)}; }

// The whole name must match, dashes included: "--frame" does not find --frames. An unknown name
// gives nullptr, and of two rows with one name the later could not be reached.
const OptionRow* FindOption(std::string_view name) {
  for (const OptionRow& row : kOptions) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace hostapp
