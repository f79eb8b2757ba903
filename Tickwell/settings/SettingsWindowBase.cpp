#include "settings/SettingsWindowBase.h"

#include <imgui.h>

std::string SettingsWindowBase::GetSettingsTitle() { return tickwell::kPluginTypeName; }

void SettingsWindowBase::SetUiContext(std::uintptr_t context) {
  // The SDK passes the context as a pointer-sized integer, so that its
  // headers need no Dear ImGui type.
  ImGui::SetCurrentContext(reinterpret_cast<ImGuiContext*>(context));  // NOLINT(performance-no-int-to-ptr)
}
