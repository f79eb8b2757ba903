// Handle to one settings variable kept by the host.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pluginsdk/api.h"
#include "pluginsdk/types.h"

namespace pluginsdk::detail {
struct CVarState;
struct PluginScope;
}  // namespace pluginsdk::detail

// A cheap, copyable handle. It tests false when no variable stands behind it
// (a lookup of an unknown name, or a variable removed since). Every operation
// on a false handle is harmless: getters return zero values, setters do
// nothing.
class PLUGINSDK_API CVarWrapper {
 public:
  CVarWrapper() = default;
  CVarWrapper(std::shared_ptr<pluginsdk::detail::CVarState> state,
              std::weak_ptr<pluginsdk::detail::PluginScope> owner);

  explicit operator bool() const;

  bool getBoolValue() const;
  int getIntValue() const;
  float getFloatValue() const;
  std::string getStringValue() const;
  LinearColor getColorValue() const;
  std::string getCVarName() const;
  std::string getDescription() const;

  // Each successful set runs the variable's change hooks, in the order they
  // were added, with the value text from before the change.
  void setValue(std::string value);
  void setValue(int value);
  void setValue(float value);
  void setValue(LinearColor value);

  // The hook belongs to the plugin whose manager handed out this handle; the
  // host drops it when that plugin is unloaded.
  void addOnValueChanged(std::function<void(std::string oldValue, CVarWrapper cvar)> hook);

 private:
  std::shared_ptr<pluginsdk::detail::CVarState> state_;
  std::weak_ptr<pluginsdk::detail::PluginScope> owner_;
};
