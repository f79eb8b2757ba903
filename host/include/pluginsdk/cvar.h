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

  // The value is kept as text; the typed reads interpret it, whatever the
  // text is, without failing:
  // - float: the number at the start of the text (blanks skipped, decimal or
  //   exponent form, "inf", "nan"), 0 if it starts with none: "2.5x" is 2.5,
  //   "x2" and "#FFFF00" are 0. Independent of the C locale.
  // - int: that number truncated toward zero, saturated at the int range.
  // - bool: the float is not 0 ("1", "0.5" and "nan" are true; "0", "" and
  //   "true" are false).
  // - colour: "#RRGGBB" (alpha 255), "#RRGGBBAA", or the "(R, G, B, A)" form
  //   that setValue(LinearColor) stores; anything else is all zero.
  // A variable with a minimum or maximum reads inside them, whatever its
  // text, its default included: the float beyond a bound reads as that bound
  // ("20x" with maximum 1 reads 1; NaN reads as the minimum, or the maximum
  // if there is none), and the int is that float's number truncated, moved
  // to the nearest whole number inside the bounds where there is one (0.7
  // with minimum 0.5 reads 1).
  bool getBoolValue() const;
  int getIntValue() const;
  float getFloatValue() const;
  std::string getStringValue() const;
  LinearColor getColorValue() const;
  std::string getCVarName() const;
  std::string getDescription() const;

  // The text each overload stores: the string as given; an int in decimal
  // ("1"); a float as the shortest text that reads back to the same float
  // ("2.5", "1e+30"); a colour as "(R, G, B, A)" with each channel in that
  // float form, so every colour reads back exactly ("(255, 127.5, 0, 255)").
  // A variable registered with a minimum or maximum keeps numbers inside
  // them: a value whose whole text is a number (blanks around it allowed) and
  // lies outside is stored as the bound's text ("5" with maximum 1 becomes
  // "1"; NaN becomes the minimum, or the maximum if there is none); text that
  // is not wholly a number is stored as it is.
  //
  // Each successful set runs the variable's change hooks, in the order they
  // were added, after the value changed, with the value text from before the
  // change. Hooks may set variables (this one too) and add hooks; hooks added
  // meanwhile run from the next change on. A hook that throws is logged and
  // the others still run. Past eight nested changes of one variable from its
  // own hooks the value still changes but its hooks are not run again.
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
