// Builds one JSON object on one line, as the trace writes them.
//
// Texts are byte strings of unknown encoding, so every byte outside printable
// ASCII is written as \u00XX: each byte maps to exactly one code point and a
// reader can recover the bytes. Floats are written with nine significant
// digits, enough to read back the same float; NaN and the infinities, which
// JSON has no numbers for, become the strings "nan", "inf" and "-inf".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pluginsdk/api.h"

namespace hostrt {

class PLUGINSDK_API JsonLine {
 public:
  JsonLine();
  JsonLine& Text(std::string_view key, std::string_view value);
  JsonLine& Number(std::string_view key, double value);
  JsonLine& Float(std::string_view key, float value);
  JsonLine& Integer(std::string_view key, std::int64_t value);
  JsonLine& Bool(std::string_view key, bool value);
  JsonLine& FloatPair(std::string_view key, float first, float second);
  // The finished object, without a line end.
  std::string Finish();

  static void AppendText(std::string& out, std::string_view value);
  static void AppendFloat(std::string& out, double value);

 private:
  void Key(std::string_view key);
  std::string out_;
};

}  // namespace hostrt
