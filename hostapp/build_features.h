// What this build of tickwell-host can do, for the lines that say it cannot.
#pragma once

#include <string>

namespace hostapp {

// The line for `option` (--screenshot, --window) in a build without pixels.
inline std::string CannotRender(const std::string& option) {
  return option + ": this build cannot render (built without TICKWELL_RENDER)";
}

}  // namespace hostapp
