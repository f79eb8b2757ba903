// The host's cfg loader on arbitrary file bytes, through a loaded plugin's
// loadCfg as the storage calls it. Beyond not crashing: every console line
// stays one line, and the bounded variable's numeric value never lies
// outside its bounds, whatever the file sets it to: its text may be kept as
// it is ("20x"), but its float and int read inside 0 to 1.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_support.h"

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
  const float value = bounded.getFloatValue();
  fuzz::Check(value >= 0.0f && value <= 1.0f,
              "bounded variable reads " + std::to_string(value) + ": " + text);
  const int whole = bounded.getIntValue();
  fuzz::Check(whole >= 0 && whole <= 1, "bounded variable reads " + std::to_string(whole) + ": " + text);
  return 0;
}
