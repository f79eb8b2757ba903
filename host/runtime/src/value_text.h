// Text forms of settings values: how numbers and colours are written into a
// variable's text and read back out of it. Pure functions, no host state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pluginsdk/types.h"

namespace hostrt::detail {

// Shortest text that reads back to the same float ("2.5", "1", "1e+30").
std::string FloatText(float value);

// "(R, G, B, A)" with each channel in FloatText form, so that every colour,
// 127.5 included, reads back bit for bit.
std::string ColorText(const LinearColor& color);

// The whole text as one number (blanks around it allowed), or nothing.
// Decimal or exponent forms, "inf" and "nan"; a leading '+' is allowed.
std::optional<float> WholeNumber(std::string_view text);

// The number at the start of the text (after blanks), 0 when there is none:
// "2.5x" reads 2.5, "x2" reads 0. Locale-independent.
double LeadingNumber(std::string_view text);
float LeadingFloat(std::string_view text);

// "#RRGGBB" (alpha 255), "#RRGGBBAA", or the ColorText form; anything else
// reads as all zero.
LinearColor ParseColor(std::string_view text);

// Truncates toward zero, saturating at the int range; NaN gives 0.
int SaturatingInt(double value);

}  // namespace hostrt::detail
