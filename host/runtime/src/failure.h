// How a step inside the runtime reports a failure: false, with one line in
// *line. CallCatching makes such a line of an exception from a step of a
// load that refuses the module; any other call's exception becomes the
// plugin's failure line (plugin_failures.h).
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace hostrt::detail {

// Puts the line and returns false, so that a step can fail in one statement.
inline bool Fail(std::string* line, std::string text) {
  *line = std::move(text);
  return false;
}

// The line that refuses a module file. It names the path once: the reason
// is left without it.
inline std::string CannotLoad(const std::string& path, std::string_view reason) {
  return "Cannot load module " + path + ": " + std::string(reason);
}

// Calls `call`. If it throws, returns false with the console line in *line:
// "WHAT threw: REASON" for a std::exception, "WHAT threw an exception" for
// anything else. The caller writes the line only after this has returned:
// the exception object may belong to the plugin's module (a Windows DLL with
// its own C++ runtime destroys it with its own code), and whoever reads the
// line may unload that module.
template <typename F>
bool CallCatching(std::string_view what, F&& call, std::string* line) {
  try {
    std::forward<F>(call)();
    return true;
  } catch (const std::exception& e) {
    *line = std::string(what) + " threw: " + e.what();
  } catch (...) {
    *line = std::string(what) + " threw an exception";
  }
  return false;
}

}  // namespace hostrt::detail
