// The host's cfg loader on arbitrary file bytes, through a loaded plugin's
// loadCfg as the storage calls it. Beyond not crashing: every console line
// stays one line, and the bounded variable never holds a plain decimal
// number outside its bounds, whatever the file sets (a text that is not a
// number is kept as it is, so only plain decimals are checked).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::PinModule(CFG_PROBE_PATH);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = fuzz::ScratchFolder() / "cfg" / "fuzzed.cfg";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const auto loaded = fuzz::LoadInFreshHost(CFG_PROBE_PATH);
  hostrt::Host* host = &loaded->host();
  const std::uint64_t before = host->ConsoleLines().Written();
  host->Plugins().front()->Handle()->cvars->loadCfg(file.string());

  for (const std::string& line : host->ConsoleLines().Since(before)) {
    fuzz::Check(line.find_first_of("\r\n") == std::string::npos, "a console line broke");
  }
  const CVarWrapper bounded = host->GetCvar("probe_bounded");
  if (!bounded) return 0;  // the file may remove it ("cvar_remove probe_bounded")
  const std::string text = bounded.getStringValue();
  if (!text.empty() && text.find_first_not_of("0123456789.eE+- \t") == std::string::npos) {
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    const bool whole =
        end != text.c_str() && std::string_view(end).find_first_not_of(" \t") == std::string::npos;
    fuzz::Check(!whole || (value >= 0.0f && value <= 1.0f), "bounded variable out of bounds: " + text);
  }
  return 0;
}
