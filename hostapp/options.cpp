#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "platform.h"

namespace hostapp {
namespace {

constexpr int kMaxDisplaySide = 16384;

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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The folder a file will be written into must already be there.
bool FolderExists(const std::string& file) {
  std::filesystem::path folder = PathFromUtf8(file).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ignored;
  return std::filesystem::is_directory(folder, ignored);
}

bool IsSetting(const std::string& option) {
  return option == "--plugin" || option == "--data-dir" || option == "--display" || option == "--fps" ||
         option == "--trace" || option == "--window";
}

// How many values follow each action's option.
int ActionArity(const std::string& option) {
  if (option == "-i" || option == "--settings" || option == "--settings-close") return 0;
  if (option == "--drag") return 2;
  if (option == "--frames" || option == "--exec" || option == "--set" || option == "--screenshot" ||
      option == "--hover" || option == "--click" || option == "--click-at")
    return 1;
  return -1;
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
        const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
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

bool ParseAction(const std::vector<std::string>& words, bool canRender, Action* action, std::string* error) {
  const std::string& option = words.at(0);
  const int arity = ActionArity(option);
  if (arity < 0) {
    *error = "unknown option " + option;
    return false;
  }
  if (static_cast<int>(words.size()) != arity + 1) {
    *error = option + (arity == 0 ? " takes no value" : arity == 1 ? " needs a value" : " needs two values");
    return false;
  }
  if (option == "-i") {
    action->kind = Action::Kind::Interactive;
  } else if (option == "--settings") {
    action->kind = Action::Kind::Settings;
  } else if (option == "--settings-close") {
    action->kind = Action::Kind::SettingsClose;
  } else if (option == "--frames") {
    action->kind = Action::Kind::Frames;
    if (!ParseLong(words[1], 0, 100000000, &action->count)) {
      *error = "--frames needs a whole number of frames, not \"" + words[1] + "\"";
      return false;
    }
  } else if (option == "--exec") {
    action->kind = Action::Kind::Exec;
    action->text = words[1];
  } else if (option == "--set") {
    action->kind = Action::Kind::Set;
    const std::size_t equals = words[1].find('=');
    if (equals == std::string::npos || equals == 0) {
      *error = "--set needs NAME=VALUE, not \"" + words[1] + "\"";
      return false;
    }
    action->text = words[1].substr(0, equals);
    if (!Unescape(words[1].substr(equals + 1), &action->value, error)) {
      *error = "--set: " + *error;
      return false;
    }
  } else if (option == "--screenshot") {
    action->kind = Action::Kind::Screenshot;
    action->text = words[1];
    if (!canRender) {
      *error = "--screenshot: this build cannot render (built without TICKWELL_RENDER)";
      return false;
    }
    if (action->text.empty() || !FolderExists(action->text)) {
      *error = "--screenshot: no folder to write \"" + action->text + "\" into";
      return false;
    }
  } else if (option == "--hover" || option == "--click") {
    action->kind = option == "--hover" ? Action::Kind::Hover : Action::Kind::Click;
    action->text = words[1];
  } else if (option == "--drag") {
    action->kind = Action::Kind::Drag;
    action->text = words[1];
    if (!ParseFloat(words[2], &action->x)) {
      *error = "--drag needs a pixel distance, not \"" + words[2] + "\"";
      return false;
    }
  } else {
    action->kind = Action::Kind::ClickAt;
    const std::size_t comma = words[1].find(',');
    if (comma == std::string::npos || !ParseFloat(words[1].substr(0, comma), &action->x) ||
        !ParseFloat(words[1].substr(comma + 1), &action->y)) {
      *error = "--click-at needs X,Y, not \"" + words[1] + "\"";
      return false;
    }
  }
  return true;
}

bool ParseOptions(const std::vector<std::string>& args, const Defaults& defaults, Options* options,
                  std::string* error) {
  options->plugin = defaults.plugin;
  options->dataDir = defaults.dataDir;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (IsSetting(option)) {
      if (option == "--window") {
        options->window = true;
        continue;
      }
      if (i + 1 >= args.size()) {
        *error = option + " needs a value";
        return false;
      }
      const std::string& value = args[++i];
      if (option == "--plugin") {
        options->plugin = PathFromUtf8(value);
      } else if (option == "--data-dir") {
        if (value.empty()) {
          *error = "--data-dir needs a folder";
          return false;
        }
        options->dataDir = PathFromUtf8(value);
      } else if (option == "--display") {
        if (!ParseDisplaySize(value, &options->width, &options->height)) {
          *error = "--display needs WxH (each 1 to 16384), not \"" + value + "\"";
          return false;
        }
      } else if (option == "--fps") {
        long fps = 0;
        if (!ParseLong(value, 1, 1000, &fps)) {
          *error = "--fps needs a whole number from 1 to 1000, not \"" + value + "\"";
          return false;
        }
        options->fps = static_cast<int>(fps);
      } else {
        if (value.empty() || !FolderExists(value)) {
          *error = "--trace: no folder to write \"" + value + "\" into";
          return false;
        }
        options->trace = PathFromUtf8(value);
      }
      continue;
    }
    const int arity = ActionArity(option);
    if (arity < 0) {
      *error = "unknown option " + option;
      return false;
    }
    if (i + static_cast<std::size_t>(arity) >= args.size()) {
      *error = option + (arity == 1 ? " needs a value" : " needs two values");
      return false;
    }
    std::vector<std::string> words(args.begin() + static_cast<long>(i),
                                   args.begin() + static_cast<long>(i) + arity + 1);
    i += static_cast<std::size_t>(arity);
    Action action{};
    if (!ParseAction(words, defaults.canRender, &action, error)) return false;
    options->actions.push_back(std::move(action));
  }

  std::error_code failure;
  if (!std::filesystem::is_regular_file(options->plugin, failure)) {
    *error = "no plugin module at " + options->plugin.u8string();
    return false;
  }
  if (std::filesystem::exists(options->dataDir, failure) &&
      !std::filesystem::is_directory(options->dataDir, failure)) {
    *error = "--data-dir: " + options->dataDir.u8string() + " is not a folder";
    return false;
  }
  if (options->window) {
    if (!defaults.canRender) {
      *error = "--window: this build cannot render (built without TICKWELL_RENDER)";
      return false;
    }
    for (const Action& action : options->actions) {
      if (action.kind == Action::Kind::Hover || action.kind == Action::Kind::Click ||
          action.kind == Action::Kind::Drag || action.kind == Action::Kind::ClickAt ||
          action.kind == Action::Kind::Interactive) {
        *error = "--window takes its input from the window: UI actions and -i need the headless host";
        return false;
      }
    }
  }
  return true;
}

std::string Usage() {
  return "usage: tickwell-host [settings] [actions]\n"
         "settings (apply before the plugin loads):\n"
         "  --plugin PATH      plugin module (default: Tickwell module beside this program)\n"
         "  --data-dir DIR     host data folder (default: per-user tickwell-host folder)\n"
         "  --display WxH      display size (default 1920x1080)\n"
         "  --fps N            simulated frames per second (default 60)\n"
         "  --trace FILE       JSON Lines trace of the whole run\n"
         "  --window           a live window (F2: settings page)\n"
         "actions (in order, after the plugin loads):\n"
         "  --frames N  --exec LINE  --set NAME=VALUE  --screenshot FILE.png  -i\n"
         "  --settings  --settings-close  --hover LABEL  --click LABEL  --drag LABEL DX  --click-at X,Y\n"
         "with no action: run one second of frames and write tickwell-frame.png here\n";
}

}  // namespace hostapp
