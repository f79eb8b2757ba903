/*
 * Turns the command line into Options, its actions queued in the order typed, and builds the usage
 * text from the same table rows. ParseOptions fills in defaults, walks the arguments, handing each
 * option's words to its row's reader, and leaves the checks on module, data folder and window
 * until the values are final. A CommandLine carries the target and what the walk has noticed
 * between steps. ReadAction brings a single console command to the same row readers, without those
 * closing checks.
 */
#include "options.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "build_features.h"
#include "hostcommon/common.h"
#include "hostrt/module_check.h"
#include "option_table.h"

namespace hostapp {
namespace {

// Column of the settings' explanations in the usage text.
constexpr std::size_t kUsageHelpColumn = 21;

// The command line as it is read: where it writes, and what --window must refuse.
struct CommandLine {
  const std::vector<std::string>& args;
  bool canRender;
  Options* options;
  // Set once a headlessOnly option has been read; CheckWindow looks at it after the last argument,
  // so --window may stand before or after such an option.
  bool needsHeadless = false;
};

// Finds the option `word` names among those the command line takes.
bool Recognise(const std::string& word, const OptionRow** row, std::string* error) {
  *row = FindOption(word);
  // A Help row is refused like an unknown name: its reader is null, and ReadOption would call it.
  if (*row != nullptr && ((*row)->IsAction() || (*row)->kind == OptionKind::Setting)) return true;
  *error = "unknown option " + word;
  return false;
}

// `name`: the option as it was typed.
std::string WrongCount(const OptionRow& row, const std::string& name) {
  const int arity = row.Arity();
  // Reached only through ReadAction: on the command line, a word after such an option is read as
  // the next option.
  if (arity == 0) return name + " takes no value";
  if (arity == 1) return name + " needs a value";
  if (arity == 2) return name + " needs two values";
  return name + " needs " + std::to_string(arity) + " values";
}

// Reads an action's values into a new action of its row.
bool ReadActionWords(const OptionRow& row, const std::vector<std::string>& words, bool canRender,
                     Action* action, std::string* error) {
  *action = Action{};
  // The action keeps a pointer to the row, so the row must outlive it.
  action->option = &row;
  return row.read(words, {nullptr, action, canRender}, error);
}

// Reads the option at *at with its values and moves *at past them.
bool ReadOption(CommandLine& line, std::size_t* at, std::string* error) {
  const OptionRow* row = nullptr;
  if (!Recognise(line.args[*at], &row, error)) return false;
  const auto arity = static_cast<std::size_t>(row->Arity());
  // The last value sits at *at + arity, which must be a valid index: a two-value option at index 0
  // of 2 words gives 2 >= 2 and is refused; with 3 words it passes.
  if (*at + arity >= line.args.size()) {
    *error = WrongCount(*row, line.args[*at]);
    return false;
  }
  const auto first = line.args.begin() + static_cast<long>(*at);
  const std::vector<std::string> words(first, first + static_cast<long>(arity) + 1);
  *at += arity + 1;
  if (row->headlessOnly) line.needsHeadless = true;
  if (row->kind == OptionKind::Setting)
    return row->read(words, {line.options, nullptr, line.canRender}, error);
  Action action;
  if (!ReadActionWords(*row, words, line.canRender, &action, error)) return false;
  line.options->actions.push_back(std::move(action));
  return true;
}

// Each setting that has a default starts from it, read as if typed.
void ReadDefaults(Options* options) {
  for (const OptionRow& row : AllOptions()) {
    if (row.byDefault.empty()) continue;
    std::string ignored;
    // The default is passed as one word after the name, so it suits a row that takes a single
    // value.
    row.read({std::string(row.name), std::string(row.byDefault)}, {options, nullptr, false}, &ignored);
  }
}

bool ReadArguments(CommandLine& line, std::string* error) {
  // ReadOption moves `at` on by arity + 1 when it succeeds, at least 1, so the loop ends.
  for (std::size_t at = 0; at < line.args.size();) {
    if (!ReadOption(line, &at, error)) return false;
  }
  return true;
}

// In the words the host refuses a missing module with anywhere else.
bool CheckPlugin(const Options& options, std::string* error) {
  return hostrt::CheckModulePath(options.plugin, error);
}

// Refuses only a path that exists as something other than a folder. A missing one passes, as does
// one whose state cannot be read, since exists then returns false.
bool CheckDataDir(const Options& options, std::string* error) {
  std::error_code failure;
  if (!std::filesystem::exists(options.dataDir, failure) ||
      std::filesystem::is_directory(options.dataDir, failure))
    return true;
  *error = "--data-dir: " + options.dataDir.u8string() + " is not a folder";
  return false;
}

bool CheckWindow(const CommandLine& line, std::string* error) {
  if (!line.options->window) return true;
  if (!line.canRender) {
    *error = CannotRender("--window");
    return false;
  }
  if (!line.needsHeadless) return true;
  *error = "--window takes its input from the window: UI actions and -i need the headless host";
  return false;
}

// "--drag LABEL DX"
std::string Synopsis(const OptionRow& row) {
  std::string text(row.name);
  if (!row.values.empty()) text.append(" ").append(row.values);
  return text;
}

std::string SettingLines() {
  std::string text;
  for (const OptionRow& row : AllOptions()) {
    if (row.kind != OptionKind::Setting) continue;
    std::string line = "  " + Synopsis(row);
    // Pads to the help column, or by one space when the synopsis reaches it: 9 characters grow to
    // 21, 25 to 26. The line is never cut.
    line.resize(std::max(kUsageHelpColumn, line.size() + 1), ' ');
    line.append(row.help);
    if (!row.byDefault.empty()) line.append(" (default ").append(row.byDefault).append(")");
    text += line + "\n";
  }
  return text;
}

// All actions of one kind on one line.
std::string ActionLine(OptionKind kind) {
  std::string line;
  for (const OptionRow& row : AllOptions()) {
    if (row.kind == kind) line += "  " + Synopsis(row);
  }
  return line + "\n";
}

}  // namespace

// Fills *out as it goes, so after a failure it holds the part before the bad escape. It is cleared
// first, so `text` must not be the same string.
bool Unescape(const std::string& text, std::string* out, std::string* error) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out->push_back(text[i]);
      continue;
    }
    if (i + 1 >= text.size()) {
      *error = "a lone backslash ends \"" + text + "\"";
      return false;
    }
    const char c = text[++i];
    switch (c) {
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case '"':
        out->push_back('"');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case 'x': {
        // Takes exactly two digits, with -1 for one past the end: \x41 gives 4 * 16 + 1 = 65, the
        // letter A, and in \x414 the last 4 is plain text.
        const int high = i + 1 < text.size() ? hostcommon::HexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hostcommon::HexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
          *error = "\\x needs two hex digits in \"" + text + "\"";
          return false;
        }
        out->push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default:
        *error = std::string("unknown escape \\") + c + " in \"" + text + "\"";
        return false;
    }
  }
  return true;
}

bool WantsHelp(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    const OptionRow* row = FindOption(arg);
    return row != nullptr && row->kind == OptionKind::Help;
  });
}

bool ReadAction(const OptionRow& row, const std::vector<std::string>& words, bool canRender, Action* action,
                std::string* error) {
  // The count must match exactly, extra words included. `words` needs at least the command itself:
  // at(0) throws on an empty list.
  if (words.size() != static_cast<std::size_t>(row.Arity()) + 1) {
    *error = WrongCount(row, words.at(0));
    return false;
  }
  return ReadActionWords(row, words, canRender, action, error);
}

bool ParseOptions(const std::vector<std::string>& args, const Defaults& defaults, Options* options,
                  std::string* error) {
  // The order decides which value wins: row defaults, then the caller's two paths, then what was
  // typed.
  ReadDefaults(options);
  options->plugin = defaults.plugin;
  options->dataDir = defaults.dataDir;
  CommandLine line{args, defaults.canRender, options};
  // The first failure ends the chain, so *error keeps the message of the step that failed.
  return ReadArguments(line, error) && CheckPlugin(*options, error) && CheckDataDir(*options, error) &&
         CheckWindow(line, error);
}

std::string Usage() {
  return "usage: tickwell-host [settings] [actions]\n"
         "settings (apply before the plugin loads):\n" +
         SettingLines() + "actions (in order, after the plugin loads):\n" + ActionLine(OptionKind::Action) +
         ActionLine(OptionKind::UiAction) +
         "with no action: run one second of frames and write tickwell-frame.png here\n"
         "exit status: 2 for a bad command line; 3 when a plugin crashed or hung (a session that reads\n"
         "  input, a live window or --watch goes on without it, and exits 3 at its end); 1 when the run\n"
         "  failed, or when a console line given by --exec or piped to -i failed (an unknown command or\n"
         "  variable, a usage line, a refused plugin command, a host command that failed; the lines that\n"
         "  plugins write do not count); else 0\n";
}

}  // namespace hostapp
