#include "bench_support.h"

#include <imgui.h>

#include <cstdint>

namespace bench {

BareUiContext::BareUiContext() : context_(ImGui::CreateContext()) {
  ImGui::GetIO().DisplaySize = ImVec2(1920.0f, 1080.0f);
}

BareUiContext::~BareUiContext() { ImGui::DestroyContext(static_cast<ImGuiContext*>(context_)); }

LoadedHost::LoadedHost(benchmark::State& state, const char* modulePath) {
  loaded_.host().SetUiContext(reinterpret_cast<std::uintptr_t>(ui_.get()));
  if (loaded_.LoadPastDelayedLoad(modulePath) == nullptr) {
    state.SkipWithError(loaded_.error().c_str());
    return;
  }
  ok_ = true;
}

}  // namespace bench
