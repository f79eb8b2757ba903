/*
 * Puts the kind of call a plugin is in into words: CallWords gives the bare phrase, and InCall
 * sets it behind "while" or "in its".
 */
#include "hostrt/call_board.h"

namespace hostrt {

std::string CallWords(CallKind kind, const char* name) {
  // A null name becomes empty text, since building a std::string from null is undefined.
  const std::string named = name != nullptr ? name : "";
  switch (kind) {
    case CallKind::None:
      return "host";
    case CallKind::Loading:
      return "loading";
    case CallKind::Create:
      return "create";
    case CallKind::OnLoad:
      return "onLoad";
    case CallKind::UiHandOver:
      return "UI hand-over";
    case CallKind::Drawable:
      return "drawable";
    case CallKind::Timer:
      return "timer";
    case CallKind::ConsoleCommand:
      return "console command " + named;
    case CallKind::ChangeHook:
      return "change hook of " + named;
    case CallKind::SettingsPage:
      return "settings page";
    case CallKind::OnUnload:
      return "onUnload";
    case CallKind::Destroy:
      return "destroy";
    case CallKind::Unloading:
      return "unloading";
  }
  // Reached only by a value without a case above.
  return "call";
}

std::string InCall(CallKind kind, const char* name) {
  // Gives "while loading", but "in its onLoad".
  if (kind == CallKind::Loading || kind == CallKind::Unloading) return "while " + CallWords(kind, name);
  return "in its " + CallWords(kind, name);
}

}  // namespace hostrt
