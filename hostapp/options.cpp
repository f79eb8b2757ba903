#include "options.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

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
  bool needsHeadless = false;
};

bool IsAction(const OptionRow& row) {
  return row.kind == OptionKind::Action || row.kind == OptionKind::UiAction;
}

// Finds the option `word` names among those allowed here: the actions, and
// on the command line the settings too.
bool Recognise(const std::string& word, bool settingsToo, const OptionRow** row, std::string* error) {
  *row = FindOption(word);
  if (*row != nullptr && (IsAction(**row) || (settingsToo && (*row)->kind == OptionKind::Setting)))
    return true;
  *error = "unknown option " + word;
  return false;
}

std::string WrongCount(const OptionRow& row) {
  const std::string name(row.name);
  if (row.arity == 0) return name + " takes no value";
  if (row.arity == 1) return name + " needs a value";
  if (row.arity == 2) return name + " needs two values";
  return name + " needs " + std::to_string(row.arity) + " values";
}

// Reads the option at *at with its values and moves *at past them.
bool ReadOption(CommandLine& line, std::size_t* at, std::string* error) {
  const OptionRow* row = nullptr;
  if (!Recognise(line.args[*at], true, &row, error)) return false;
  const auto arity = static_cast<std::size_t>(row->arity);
  if (*at + arity >= line.args.size()) {
    *error = WrongCount(*row);
    return false;
  }
  const auto first = line.args.begin() + static_cast<long>(*at);
  const std::vector<std::string> words(first, first + static_cast<long>(arity) + 1);
  *at += arity + 1;
  if (row->host == OptionHost::Headless) line.needsHeadless = true;
  if (row->kind == OptionKind::Setting)
    return row->read(words, {line.options, nullptr, line.canRender}, error);
  Action action{};
  if (!row->read(words, {nullptr, &action, line.canRender}, error)) return false;
  line.options->actions.push_back(std::move(action));
  return true;
}

bool ReadArguments(CommandLine& line, std::string* error) {
  for (std::size_t at = 0; at < line.args.size();) {
    if (!ReadOption(line, &at, error)) return false;
  }
  return true;
}

// In the words the host refuses a missing module with anywhere else.
bool CheckPlugin(const Options& options, std::string* error) {
  return hostrt::CheckModulePath(options.plugin, error);
}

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
    line.resize(std::max(kUsageHelpColumn, line.size() + 1), ' ');
    text += line.append(row.help) + "\n";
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

bool ParseAction(const std::vector<std::string>& words, bool canRender, Action* action, std::string* error) {
  const OptionRow* row = nullptr;
  if (!Recognise(words.at(0), false, &row, error)) return false;
  if (words.size() != static_cast<std::size_t>(row->arity) + 1) {
    *error = WrongCount(*row);
    return false;
  }
  return row->read(words, {nullptr, action, canRender}, error);
}

bool ParseOptions(const std::vector<std::string>& args, const Defaults& defaults, Options* options,
                  std::string* error) {
  options->plugin = defaults.plugin;
  options->dataDir = defaults.dataDir;
  CommandLine line{args, defaults.canRender, options};
  return ReadArguments(line, error) && CheckPlugin(*options, error) && CheckDataDir(*options, error) &&
         CheckWindow(line, error);
}

std::string CannotRender(const std::string& option) {
  return option + ": this build cannot render (built without TICKWELL_RENDER)";
}

std::string Usage() {
  return "usage: tickwell-host [settings] [actions]\n"
         "settings (apply before the plugin loads):\n" +
         SettingLines() + "actions (in order, after the plugin loads):\n" + ActionLine(OptionKind::Action) +
         ActionLine(OptionKind::UiAction) +
         "with no action: run one second of frames and write tickwell-frame.png here\n"
         "exit status: 2 for a bad command line; 1 when the run failed, or when a console line given by\n"
         "  --exec or piped to -i failed (an unknown command or variable, a usage line, a refused plugin\n"
         "  command, a host command that failed; the lines that plugins write do not count); else 0\n";
}

}  // namespace hostapp
