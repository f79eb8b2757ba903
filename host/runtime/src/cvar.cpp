// The handle to one settings variable: reads of its parsed value, and sets
// through the host's table of variables.
#include "value_text.h"
#include "variables.h"

using pluginsdk::detail::CVarState;
using pluginsdk::detail::PluginScope;

namespace {

// The setValue overloads all end here, with the value as text and the name of the type it was
// given in. A set through an empty handle, or one whose variable has been removed, does nothing.
void SetText(const std::shared_ptr<CVarState>& state, std::string text, const char* type) {
  if (state && state->host != nullptr) state->host->Set(state, std::move(text), type);
}

}  // namespace

CVarWrapper::CVarWrapper(std::shared_ptr<CVarState> state, std::weak_ptr<PluginScope> owner)
    : state_(std::move(state)), owner_(std::move(owner)) {}

// Removing a variable nulls its host while handles still share the state, so the pointer alone
// proves nothing. The getters test this first and fall back to zero or empty.
CVarWrapper::operator bool() const { return state_ && state_->host != nullptr; }

// Goes by the float, not the int, so 0.5 counts as true.
bool CVarWrapper::getBoolValue() const { return *this && state_->floatValue != 0; }
int CVarWrapper::getIntValue() const { return *this ? state_->intValue : 0; }
float CVarWrapper::getFloatValue() const { return *this ? state_->floatValue : 0.0f; }
std::string CVarWrapper::getStringValue() const { return *this ? state_->value : std::string(); }
LinearColor CVarWrapper::getColorValue() const { return *this ? state_->colorValue : LinearColor{}; }
std::string CVarWrapper::getCVarName() const { return *this ? state_->name : std::string(); }
std::string CVarWrapper::getDescription() const { return *this ? state_->description : std::string(); }

void CVarWrapper::setValue(std::string value) { SetText(state_, std::move(value), "string"); }
void CVarWrapper::setValue(int value) { SetText(state_, std::to_string(value), "int"); }
void CVarWrapper::setValue(float value) { SetText(state_, hostrt::detail::FloatText(value), "float"); }
void CVarWrapper::setValue(LinearColor value) { SetText(state_, hostrt::detail::ColorText(value), "color"); }

void CVarWrapper::addOnValueChanged(std::function<void(std::string oldValue, CVarWrapper cvar)> hook) {
  // The owner goes along because a hook is skipped once its plugin's scope has expired or may no
  // longer register. An empty function is dropped here, as calling it later would throw.
  if (*this && hook) state_->host->AddHook(*state_, owner_, std::move(hook));
}
