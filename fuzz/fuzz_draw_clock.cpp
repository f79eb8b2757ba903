// One frame of the real module with arbitrary settings (NaN, infinities and
// huge scales, colours and opacities included, odd format and corner names)
// on an arbitrary display size, NaN and infinities again included. Beyond
// no crash and no undefined behaviour (a float to int conversion out of range
// is one): the frame makes no canvas call exactly when the clock is off, and
// otherwise the seven calls in order, measuring and drawing the same text at
// the scale the variable holds.
#include <fuzzer/FuzzedDataProvider.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hostui/host_ui.h"

namespace {

using Op = hostrt::CanvasCall::Op;

// Any bit pattern: NaN, infinities and denormals included.
float AnyFloat(FuzzedDataProvider& input) {
  const auto bits = input.ConsumeIntegral<std::uint32_t>();
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::string FloatText(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

std::string AnyNumberText(FuzzedDataProvider& input) {
  return input.ConsumeBool() ? FloatText(AnyFloat(input)) : input.ConsumeRandomLengthString(24);
}

// Mostly a name the table holds; otherwise a short arbitrary one. The lookups
// add unknown names to the module's tables for good, so short names keep
// that growth bounded over millions of runs.
std::string AnyName(FuzzedDataProvider& input, const std::vector<const char*>& known) {
  if (input.ConsumeBool()) return known[input.ConsumeIntegralInRange<std::size_t>(0, known.size() - 1)];
  return input.ConsumeRandomLengthString(2);
}

std::string AnyColor(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      char text[16];
      std::snprintf(text, sizeof text, "#%08X", input.ConsumeIntegral<std::uint32_t>());
      return text;
    }
    case 1:
      return "(" + FloatText(AnyFloat(input)) + ", " + FloatText(AnyFloat(input)) + ", " +
             FloatText(AnyFloat(input)) + ", " + FloatText(AnyFloat(input)) + ")";
    default:
      return input.ConsumeRandomLengthString(24);
  }
}

bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The Dear ImGui context is the host's UI's, made once; each input's host
// borrows it. No Dear ImGui frame runs (its own frame refuses the fuzzed
// display sizes): the host's frame alone draws, on the recording canvas of
// that input's host.
std::optional<hostrt::Host> gUiHost;
std::optional<hostui::HostUi> gUi;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gUiHost.emplace(hostrt::HostOptions{fuzz::ScratchFolder(), 60});
  hostui::UiOptions options;
  options.builtInFont = true;
  gUi.emplace(*gUiHost, options);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  ImGui::GetIO().DisplaySize = ImVec2(AnyFloat(input), AnyFloat(input));

  // So many frames per second that the storage's delayed load never comes:
  // before it, setting a variable writes no file, which keeps runs fast.
  testsupport::ModuleHost loaded(fuzz::ScratchFolder(), testsupport::Trace::kOff, 1000000000);
  hostrt::Host* host = &loaded.host();
  host->SetUiContext(reinterpret_cast<std::uintptr_t>(gUi->Context()));
  fuzz::Check(loaded.Load() != nullptr, "load failed: " + loaded.error());

  host->GetCvar("tkw_show").setValue(input.ConsumeBool() ? std::string("1") : AnyNumberText(input));
  host->GetCvar("tkw_format").setValue(AnyName(input, {"date", "time_12h", "time_24h", "time_date"}));
  host->GetCvar("tkw_location")
      .setValue(AnyName(input, {"bottom_left", "bottom_right", "top_left", "top_right"}));
  host->GetCvar("tkw_color").setValue(AnyColor(input));
  host->GetCvar("tkw_fb_alpha").setValue(AnyNumberText(input));
  host->GetCvar("tkw_scale").setValue(AnyNumberText(input));
  host->RunFrame();

  const std::vector<hostrt::CanvasCall>& calls = host->LastFrameCanvasCalls();
  if (!host->GetCvar("tkw_show").getBoolValue()) {
    fuzz::Check(calls.empty(), "the clock is off but the frame drew");
    return 0;
  }
  const std::vector<Op> clock = {Op::GetStringSize, Op::SetPosition, Op::SetColor,  Op::FillBox,
                                 Op::SetPosition,   Op::SetColor,    Op::DrawString};
  fuzz::Check(calls.size() == clock.size(), "not the seven clock calls");
  for (std::size_t i = 0; i < clock.size(); ++i) fuzz::Check(calls[i].op == clock[i], "calls out of order");
  fuzz::Check(calls[0].text == calls[6].text, "measured one text and drew another");
  const float scale = host->GetCvar("tkw_scale").getFloatValue();
  for (const std::size_t i : {std::size_t{0}, std::size_t{6}}) {
    fuzz::Check(SameFloat(calls[i].xScale, scale) && SameFloat(calls[i].yScale, scale), "not the set scale");
  }
  return 0;
}
