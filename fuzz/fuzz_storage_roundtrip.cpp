// Arbitrary values for the six settings, set in one host with the real module
// loaded, written to tikka.cfg, then loaded by a fresh host. The file must
// hold exactly six lines, one per setting in order; loading it must set those
// six variables and nothing else (no other command, no console line beyond
// the load's own); and each variable must read back its value as written or
// its sanitised form.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "files.h"
#include "fuzz_support.h"
#include "module_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::filesystem::path file = fuzz::ScratchFolder() / "cfg" / "tikka.cfg";
  std::filesystem::remove(file);

  std::string written[6];
  {
    const auto loaded = fuzz::LoadInFreshHost(testsupport::kModulePath);
    loaded->RunPastDelayedLoad();
    hostrt::Host* first = &loaded->host();
    for (int i = 0; i < 6; ++i) {
      CVarWrapper cvar = first->GetCvar(testsupport::kSettingNames[i]);
      cvar.setValue(i == 5 ? input.ConsumeRemainingBytesAsString() : input.ConsumeRandomLengthString(256));
      written[i] = cvar.getStringValue();  // tkw_show's bounds may have changed it
    }
  }

  const std::string content = testsupport::ReadBytes(file);
  std::size_t start = 0;
  for (int i = 0; i < 6; ++i) {
    const std::size_t end = content.find('\n', start);
    fuzz::Check(end != std::string::npos, "fewer than six lines");
    const std::string prefix = std::string(testsupport::kSettingNames[i]) + " \"";
    fuzz::Check(content.compare(start, prefix.size(), prefix) == 0,
                "line " + std::to_string(i + 1) + " is not " + testsupport::kSettingNames[i]);
    start = end + 1;
  }
  fuzz::Check(start == content.size(), "more than six lines");

  std::vector<std::string> setDuringLoad;
  testsupport::ModuleHost reloaded(fuzz::ScratchFolder());
  hostrt::Host* second = &reloaded.host();
  second->SetTraceSink([&](const std::string& json) {
    if (json.find("\"event\":\"cvar\"") != std::string::npos) setDuringLoad.push_back(json);
  });
  fuzz::Check(reloaded.Load() != nullptr, "reload failed: " + reloaded.error());
  setDuringLoad.clear();  // registration is not loading
  reloaded.RunPastDelayedLoad();
  second->SetTraceSink(nullptr);

  fuzz::Check(setDuringLoad.size() == 6,
              "loading set " + std::to_string(setDuringLoad.size()) + " variables");
  for (int i = 0; i < 6; ++i) {
    const std::string name = std::string("\"name\":\"") + testsupport::kSettingNames[i] + "\"";
    fuzz::Check(setDuringLoad[i].find(name) != std::string::npos,
                "loading set something else: " + setDuringLoad[i]);
  }
  const hostrt::ConsoleHistory& console = second->ConsoleLines();
  fuzz::Check(console.size() == 3 && console[1] == "Tikka Plugin loaded!" &&
                  console[2] == "PersistentStorage: Loading the persistent storage cfg",
              "loading wrote console lines: " + console.back());

  for (int i = 0; i < 5; ++i) {
    const std::string back = second->GetCvar(testsupport::kSettingNames[i]).getStringValue();
    fuzz::Check(back == fuzz::Sanitised(written[i]),
                std::string(testsupport::kSettingNames[i]) + " read back changed");
  }
  // tkw_show has bounds, which the load applies again: it must read back what
  // setting its sanitised text directly gives.
  CVarWrapper show = second->GetCvar("tkw_show");
  const std::string loaded = show.getStringValue();
  show.setValue(fuzz::Sanitised(written[5]));
  fuzz::Check(loaded == show.getStringValue(), "tkw_show read back changed");
  return 0;
}
