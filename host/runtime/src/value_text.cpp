/*
 * Turns settings text into numbers and colours, and floats and colours back into text. The number
 * readers share ParseNumber, which reports the bytes it used: WholeNumber wants that count to
 * cover the trimmed text, while the Leading functions accept whatever follows the number.
 * ParseColor picks the hex or tuple reader by the first character, and the tuple reader passes its
 * pieces to WholeNumber.
 */
#include "value_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "hostcommon/common.h"

namespace hostrt::detail {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A number at the start of text, independent of the C locale (a host program
// may have switched to one with a decimal comma). Accepts a leading '+', which
// from_chars alone does not. Beyond the type's range the result is the
// infinity or zero that strtod would give. Returns the bytes used, 0 if none.
template <typename T>
std::size_t ParseNumber(std::string_view text, T* value) {
  std::size_t start = 0;
  if (!text.empty() && text.front() == '+') {
    start = 1;
    // from_chars takes a minus itself, so without this "+-5" would read as -5.
    if (text.size() > 1 && text[1] == '-') return 0;
  }
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  T parsed{};
  const auto [ptr, ec] = std::from_chars(first, last, parsed, std::chars_format::general);
  if (ptr == first) return 0;
  // On a range error from_chars leaves `parsed` unchanged but still moves ptr past the number, so
  // the result is built from the matched characters: as a float, "-1e50" gives minus infinity and
  // "1e-50" gives 0.
  if (ec == std::errc::result_out_of_range) {
    const std::string_view matched(first, static_cast<std::size_t>(ptr - first));
    const std::size_t e = matched.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < matched.size() && matched[e + 1] == '-';
    const bool negative = matched.front() == '-';
    parsed = tiny ? T(0) : std::numeric_limits<T>::infinity();
    if (negative) parsed = -parsed;
  }
  *value = parsed;
  // Counted from the start of text, so a skipped plus is included: "+5" uses 2 bytes.
  return static_cast<std::size_t>(ptr - text.data());
}

std::optional<LinearColor> ParseHexColor(std::string_view text) {
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  float channels[4] = {0, 0, 0, 255};
  // Seven characters give three passes and leave alpha at 255, nine give four. "#FF8000" becomes
  // 255, 128, 0, 255.
  for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    const int hi = hostcommon::HexDigit(text[1 + i * 2]);
    const int lo = hostcommon::HexDigit(text[2 + i * 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    channels[i] = static_cast<float>(hi * 16 + lo);
  }
  return LinearColor{channels[0], channels[1], channels[2], channels[3]};
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<LinearColor> ParseTupleColor(std::string_view text) {
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  float channels[4];
  for (int i = 0; i < 4; ++i) {
    // The last channel takes all that is left, so a fifth value makes WholeNumber fail on a piece
    // such as "4,5".
    const std::size_t comma = i < 3 ? text.find(',') : text.size();
    if (comma == std::string_view::npos) return std::nullopt;
    const std::optional<float> channel = WholeNumber(text.substr(0, comma));
    if (!channel) return std::nullopt;
    channels[i] = *channel;
    text.remove_prefix(i < 3 ? comma + 1 : comma);
  }
  return LinearColor{channels[0], channels[1], channels[2], channels[3]};
}

}  // namespace

std::string FloatText(float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string ColorText(const LinearColor& color) {
  return "(" + FloatText(color.R) + ", " + FloatText(color.G) + ", " + FloatText(color.B) + ", " +
         FloatText(color.A) + ")";
}

std::optional<float> WholeNumber(std::string_view text) {
  text = TrimBlanks(text);
  float value = 0;
  // Empty text needs its own test: ParseNumber's 0 for no number would equal its size and pass as
  // a value of 0.
  if (text.empty() || ParseNumber(text, &value) != text.size()) return std::nullopt;
  return value;
}

double LeadingNumber(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\n' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  double value = 0;
  return ParseNumber(text, &value) == 0 ? 0.0 : value;
}

// Parses straight to float, since going through double could round twice and land on a
// neighbouring float.
float LeadingFloat(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\n' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  float value = 0;
  return ParseNumber(text, &value) == 0 ? 0.0f : value;
}

LinearColor ParseColor(std::string_view text) {
  std::optional<LinearColor> color;
  if (!text.empty() && text.front() == '#') {
    color = ParseHexColor(text);
  } else {
    color = ParseTupleColor(text);
  }
  return color.value_or(LinearColor{});
}

int SaturatingInt(double value) {
  // NaN compares false with both limits and would reach the cast, where its conversion is
  // undefined.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (value <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

}  // namespace hostrt::detail
