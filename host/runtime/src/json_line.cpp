/*
 * Builds one JSON object as a line of text: the constructor opens the brace, each value method
 * appends its key and value to the same string, and Finish closes it. Finish comes last and only
 * once, since it moves the text out.
 */
#include "hostrt/json_line.h"

#include <cmath>
#include <cstdio>

namespace hostrt {

JsonLine::JsonLine() { out_.push_back('{'); }

void JsonLine::Key(std::string_view key) {
  // Anything longer than the opening brace means a member stands before this one.
  if (out_.size() > 1) out_.push_back(',');
  AppendText(out_, key);
  out_.push_back(':');
}

JsonLine& JsonLine::Text(std::string_view key, std::string_view value) {
  Key(key);
  AppendText(out_, value);
  return *this;
}

JsonLine& JsonLine::Number(std::string_view key, double value) {
  Key(key);
  AppendFloat(out_, value);
  return *this;
}

JsonLine& JsonLine::Float(std::string_view key, float value) { return Number(key, value); }

JsonLine& JsonLine::Integer(std::string_view key, std::int64_t value) {
  Key(key);
  out_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Bool(std::string_view key, bool value) {
  Key(key);
  out_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::FloatPair(std::string_view key, float first, float second) {
  Key(key);
  out_.push_back('[');
  AppendFloat(out_, first);
  out_.push_back(',');
  AppendFloat(out_, second);
  out_.push_back(']');
  return *this;
}

std::string JsonLine::Finish() {
  out_.push_back('}');
  return std::move(out_);
}

void JsonLine::AppendText(std::string& out, std::string_view value) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : value) {
    // A plain char may be signed: 0xc3 would turn negative and index kHex out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte >= 0x20 && byte < 0x7f) {
      out.push_back(c);
    } else {
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
  out.push_back('"');
}

void JsonLine::AppendFloat(std::string& out, double value) {
  // JSON has no literal for NaN or the infinities, so they go out as strings.
  if (std::isnan(value)) {
    out += "\"nan\"";
  } else if (std::isinf(value)) {
    out += value > 0 ? "\"inf\"" : "\"-inf\"";
  } else {
    // The longest result, such as -1.23456789e-308, has 16 characters, so nothing is cut. Digits
    // past the ninth are rounded away: 1234567890.5 gives 1.23456789e+09.
    char buffer[40];
    // Nine digits read back every float exactly; the C locale's decimal point
    // is not guaranteed, so fix it up below.
    const int n = std::snprintf(buffer, sizeof buffer, "%.9g", value);
    for (int i = 0; i < n; ++i) {
      if (buffer[i] == ',') buffer[i] = '.';
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace hostrt
