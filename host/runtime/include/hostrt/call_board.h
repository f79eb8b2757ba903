// Which plugin call the host is in, kept in plain memory that another
// process can map: a supervisor reads it while this process is stuck in a
// plugin's code, or after it died there, to name the plugin and the call.
//
// The host writes it on every call into plugin code, so it costs a few
// stores and nothing else: no lock, no allocation, no system call. Names
// (of a console command, of a variable whose hook runs) are copied only for
// the calls that have one, which no frame makes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pluginsdk/api.h"

namespace hostrt {

// The kinds of call into a plugin's code. Their words (CallWords) are the
// ones every line about a plugin call uses.
enum class CallKind : std::uint32_t {
  None,
  Loading,         // the system's loader, and the module's static initialisers
  Create,          // the module's factory
  OnLoad,
  UiHandOver,      // SetUiContext
  Drawable,
  Timer,
  ConsoleCommand,  // a notifier; the name is the command's
  ChangeHook,      // the name is the variable's
  SettingsPage,
  OnUnload,
  Destroy,         // the module's release function
  Unloading,       // the module's static destructors, as it is closed
};

struct CallBoard {
  static constexpr std::size_t kDepth = 16;
  static constexpr std::size_t kNameSize = 96;

  struct Entry {
    std::uint64_t owner;  // the plugin's id (LoadedPlugin::LoadId)
    CallKind kind;
    char name[kNameSize];  // NUL-terminated, cut to fit
  };

  // Bumped as each call is entered and left: a reader that sees it stand
  // still while depth > 0 sees one call that has not returned.
  std::atomic<std::uint64_t> serial{0};
  // Calls on the stack; past kDepth only counted.
  std::atomic<std::uint32_t> depth{0};
  Entry entries[kDepth];

  void Enter(std::uint64_t owner, CallKind kind, const char* name) {
    const std::uint32_t at = depth.load(std::memory_order_relaxed);
    if (at < kDepth) {
      Entry& entry = entries[at];
      entry.owner = owner;
      entry.kind = kind;
      if (name != nullptr) {
        std::size_t i = 0;
        for (; i + 1 < kNameSize && name[i] != '\0'; ++i) entry.name[i] = name[i];
        entry.name[i] = '\0';
      } else {
        entry.name[0] = '\0';
      }
    }
    depth.store(at + 1, std::memory_order_release);
    serial.fetch_add(1, std::memory_order_release);
  }
  void Leave() {
    depth.store(depth.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    serial.fetch_add(1, std::memory_order_release);
  }
  // The innermost call on the stack (within kDepth), or null at depth 0.
  const Entry* Innermost() const {
    const std::uint32_t at = depth.load(std::memory_order_acquire);
    if (at == 0) return nullptr;
    return &entries[at <= kDepth ? at - 1 : kDepth - 1];
  }
};

// What calls of one kind into one plugin have cost, on a monotonic clock.
struct CallCost {
  std::string plugin;  // its module's NAME
  std::string call;    // CallWords
  CallKind kind = CallKind::None;
  std::uint64_t calls = 0;
  std::uint64_t totalNs = 0;
  std::uint64_t worstNs = 0;
};

// "drawable", "console command NAME", "change hook of NAME", "onLoad"…
PLUGINSDK_API std::string CallWords(CallKind kind, const char* name);
// Where a plugin was when something happened to it: "in its drawable",
// "in its console command NAME"; the module's loading and closing are not
// the plugin's calls: "while loading", "while unloading".
PLUGINSDK_API std::string InCall(CallKind kind, const char* name);

}  // namespace hostrt
