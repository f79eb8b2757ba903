#include "bench_support.h"

#include <imgui.h>
#include <unistd.h>

#include <random>

namespace bench {

ScratchFolder::ScratchFolder() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  do {
    path_ = base / ("tickwell-bench-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  } while (!std::filesystem::create_directory(path_));
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

LoadedHost::LoadedHost(benchmark::State& state, const char* modulePath)
    : host_(std::make_unique<hostrt::Host>(hostrt::HostOptions{folder_.path(), 60})) {
  ImGuiContext* context = ImGui::CreateContext();
  uiContext_ = context;
  ImGui::GetIO().DisplaySize = ImVec2(1920.0f, 1080.0f);
  host_->SetUiContext(reinterpret_cast<std::uintptr_t>(context));

  std::string error;
  if (host_->LoadPlugin(modulePath, &error) == nullptr) {
    state.SkipWithError(error.c_str());
    return;
  }
  // 0.1 s at 60 frames per second is frame 6; a few more to be sure.
  for (int i = 0; i < 10; ++i) host_->RunFrame();
  ok_ = true;
}

LoadedHost::~LoadedHost() {
  host_.reset();  // unloads the module while the context it holds still exists
  ImGui::DestroyContext(static_cast<ImGuiContext*>(uiContext_));
}

}  // namespace bench
