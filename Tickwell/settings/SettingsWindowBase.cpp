#include "settings/SettingsWindowBase.h"

#include <imgui.h>

std::string SettingsWindowBase::GetSettingsTitle() { return kPluginTypeName; }

void SettingsWindowBase::SetUiContext(std::uintptr_t context) {
  ImGui::SetCurrentContext(reinterpret_cast<ImGuiContext*>(context));
}
