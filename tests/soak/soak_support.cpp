/*
 * Parses positive counts from environment variables and supplies fixed host UI options for soak
 * runs.
 */
#include "soak_support.h"

#include <cstdlib>

namespace soak {

long EnvCount(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // Trailing characters, zero and negatives give the fallback: "12x" stops at x.
  return (*end == '\0' && value > 0) ? value : fallback;
}

hostui::UiOptions SoakUiOptions() {
  hostui::UiOptions options;
  options.width = 1920;
  options.height = 1080;
  options.builtInFont = true;
  return options;
}

}  // namespace soak
