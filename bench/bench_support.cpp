#include "bench_support.h"

#include <imgui.h>

#include "module_host.h"

namespace bench {

LoadedHost::LoadedHost(benchmark::State& state, const char* modulePath)
    : host_(std::make_unique<hostrt::Host>(hostrt::HostOptions{folder_.path(), 60})) {
  ImGuiContext* context = ImGui::CreateContext();
  uiContext_ = context;
  ImGui::GetIO().DisplaySize = ImVec2(1920.0f, 1080.0f);
  host_->SetUiContext(reinterpret_cast<std::uintptr_t>(context));

  std::string error;
  if (testsupport::LoadModule(*host_, modulePath, &error) == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  ok_ = true;
}

LoadedHost::~LoadedHost() {
  host_.reset();  // unloads the module while the context it holds still exists
  ImGui::DestroyContext(static_cast<ImGuiContext*>(uiContext_));
}

}  // namespace bench
