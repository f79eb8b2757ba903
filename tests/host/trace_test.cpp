// The trace: JSON Lines as the host writes them, and the events it writes.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "host_test_support.h"
#include "hostrt/json_line.h"

namespace {

using hostrt::JsonLine;
using hosttest::HostWithFixture;

// The result is one whole JSON string, surrounding quotes included, because AppendText adds to a
// string that starts empty.
std::string Quoted(std::string_view text) {
  std::string out;
  JsonLine::AppendText(out, text);
  return out;
}

// A reference reader for the string form: every escape is \u00XX or \" or \\.
std::string Unquote(const std::string& json) {
  std::string bytes;
  // Starting at 1 and stopping before the last character skips the surrounding quotes. Writing i +
  // 1 < size() instead of size() - 1 keeps an empty input from wrapping the unsigned size.
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') {
      bytes.push_back(json[i]);
    } else if (json[i + 1] == 'u') {
      bytes.push_back(static_cast<char>(std::stoi(json.substr(i + 2, 4), nullptr, 16)));
      i += 5;
    } else {
      bytes.push_back(json[++i]);
    }
  }
  return bytes;
}

// Text is escaped byte by byte, not by code point: the two UTF-8 bytes c3 a9 become two escapes.
TEST(JsonText, EscapesEveryByteOutsidePrintableAscii) {
  const struct {
    // A std::string, not a char pointer, so that the case with an embedded NUL keeps its length of
    // 2.
    std::string bytes;
    const char* json;
  } cases[] = {
      {"plain text", "\"plain text\""},
      {"a\"b\\c/d", "\"a\\\"b\\\\c/d\""},
      {"\n\r\t", "\"\\u000a\\u000d\\u0009\""},
      {std::string("\0x", 2), "\"\\u0000x\""},
      {"\x1f \x7e\x7f", "\"\\u001f ~\\u007f\""},
      {"caf\xc3\xa9", "\"caf\\u00c3\\u00a9\""},
      {"\xff", "\"\\u00ff\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quoted(c.bytes), c.json);

  std::string all;
  // The counter is an int because an 8-bit one could never reach 256 and end the loop.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string json = Quoted(all);
  for (const char c : json) {
    // A raw byte from 0x80 up fails whether char is signed (negative, below 0x20) or unsigned (not
    // below 0x7f).
    EXPECT_TRUE(c >= 0x20 && c < 0x7f) << static_cast<int>(c);
  }
  EXPECT_EQ(Unquote(json), all);
}

// Nine significant digits are enough to bring any float back, hence 0.100000001 for 0.1f. JSON has
// no literal for NaN or infinity, so those are quoted.
TEST(JsonText, FloatsReadBackExactlyAndNonFiniteAreStrings) {
  const struct {
    float value;
    const char* json;
  } cases[] = {
      {127.5f, "127.5"},
      {0.1f, "0.100000001"},
      {-3, "-3"},
      {1e30f, "1.00000002e+30"},
      {std::numeric_limits<float>::quiet_NaN(), "\"nan\""},
      {std::numeric_limits<float>::infinity(), "\"inf\""},
      {-std::numeric_limits<float>::infinity(), "\"-inf\""},
  };
  for (const auto& c : cases) {
    std::string out;
    JsonLine::AppendFloat(out, c.value);
    EXPECT_EQ(out, c.json);
    // The quoted forms are no numbers to strtof, and NaN would not equal itself anyway.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtof(out.c_str(), nullptr), c.value);
    }
  }
  EXPECT_EQ(JsonLine().Text("k", "v").Integer("n", -7).Bool("b", true).FloatPair("p", 1, 2.5f).Finish(),
            "{\"k\":\"v\",\"n\":-7,\"b\":true,\"p\":[1,2.5]}");
}

class TraceTest : public HostWithFixture {
 protected:
  void SetUp() override {
    // The sink goes in before the base SetUp so that the lines written while the fixture loads are
    // caught too; tests that compare the whole trace clear it first.
    host_.SetTraceSink([this](const std::string& line) { trace_.push_back(line); });
    HostWithFixture::SetUp();
  }
  void TearDown() override { host_.SetTraceSink(nullptr); }  // trace_ goes before the host
  std::vector<std::string> trace_;
};

// The traced type is that of the setter used, not a fixed property of the variable, and each "old"
// is the text the previous set left.
TEST_F(TraceTest, SetsAreTracedWithTheirOverloadBeforeTheHooksRun) {
  host_.Execute("fx_register t 1; fx_hook t plugin");
  CVarWrapper t = host_.GetCvar("t");
  trace_.clear();
  // Set through the console, the value arrives as text: the type is "string" and an exec line
  // comes first, which the direct setValue calls do not produce.
  host_.Execute("t 2");
  t.setValue(3);
  t.setValue(0.5f);
  t.setValue(LinearColor{1, 2, 3, 4});
  EXPECT_EQ(trace_, (std::vector<std::string>{
                        R"j({"event":"exec","text":"t 2"})j",
                        R"j({"event":"cvar","name":"t","type":"string","old":"1","value":"2"})j",
                        R"j({"event":"console","text":"plugin: t 1 -> 2"})j",
                        R"j({"event":"cvar","name":"t","type":"int","old":"2","value":"3"})j",
                        R"j({"event":"console","text":"plugin: t 2 -> 3"})j",
                        R"j({"event":"cvar","name":"t","type":"float","old":"3","value":"0.5"})j",
                        R"j({"event":"console","text":"plugin: t 3 -> 0.5"})j",
                        R"j({"event":"cvar","name":"t","type":"color","old":"0.5","value":"(1, 2, 3, 4)"})j",
                        R"j({"event":"console","text":"plugin: t 0.5 -> (1, 2, 3, 4)"})j",
                    }));
}

// Every call is traced with its nine arguments, the second one too, which
// the host otherwise ignores: the first registration stays.
TEST_F(TraceTest, RegistrationsAreTracedWithAllTheirArgumentsEachTime) {
  trace_.clear();
  // A "-" leaves that bound out, traced as false with 0: the first call has only a minimum of 1.5,
  // the second only a maximum of 9.
  host_.Execute("fx_register r 5 1.5 -; fx_register r \"s\xe9\" - 9");
  std::vector<std::string> registers;
  for (const std::string& line : trace_) {
    // Searching back from position 0 can match only there, so this is a prefix test; it drops the
    // exec lines and others.
    if (line.rfind(R"j({"event":"register")j", 0) == 0) registers.push_back(line);
  }
  EXPECT_EQ(
      registers,
      (std::vector<std::string>{
          R"j({"event":"register","name":"r","default":"5","description":"desc of r","searchable":true,"hasMin":true,"min":1.5,"hasMax":false,"max":0,"save":true})j",
          R"j({"event":"register","name":"r","default":"s\u00e9","description":"desc of r","searchable":true,"hasMin":false,"min":0,"hasMax":true,"max":9,"save":true})j",
      }));
  CVarWrapper r = host_.GetCvar("r");
  EXPECT_EQ(r.getStringValue(), "5");
  // 0 lies below the first registration's minimum and is raised to 1.5; under the second's bounds,
  // which have no minimum, it would have stayed 0.
  r.setValue(0);
  EXPECT_EQ(r.getFloatValue(), 1.5f) << "the first registration's bounds stay";
}

TEST_F(TraceTest, AFrameTracesItsTimerBeforeItsCanvasCalls) {
  // Neither command's effect shows until a frame runs, so clearing the trace afterwards leaves
  // just that frame's lines.
  host_.Execute("fx_timeout 0 now; fx_draw \"h\xe9\"");
  trace_.clear();
  host_.RunFrame();
  EXPECT_EQ(
      trace_,
      (std::vector<std::string>{
          R"j({"event":"timer","frame":1})j",
          R"j({"event":"console","text":"timer now"})j",
          R"j({"event":"canvas","frame":1,"op":"GetStringSize","text":"h\u00e9","sx":2,"sy":3,"result":[32,48]})j",
          R"j({"event":"canvas","frame":1,"op":"SetPosition","x":32,"y":48})j",
          R"j({"event":"canvas","frame":1,"op":"SetColor","r":1,"g":2.5,"b":3,"a":4})j",
          R"j({"event":"canvas","frame":1,"op":"FillBox","w":10,"h":20})j",
          R"j({"event":"canvas","frame":1,"op":"DrawString","text":"h\u00e9","sx":2,"sy":3,"shadow":false,"wrap":false})j",
      }));
}

TEST_F(TraceTest, LoadsFilesAndConsoleLinesAreTraced) {
  EXPECT_EQ(
      trace_.at(0),
      R"j({"event":"register","name":"fx_draw","default":"","description":"What the drawable writes","searchable":true,"hasMin":false,"min":0,"hasMax":false,"max":0,"save":true})j");
  EXPECT_EQ(trace_.at(1), R"j({"event":"console","text":"fixture: onLoad"})j");
  // Only the start is compared, since the path depends on where the plugin was built. The line
  // follows the output of onLoad.
  EXPECT_EQ(trace_.at(2).rfind(R"j({"event":"plugin","op":"load","path":)j", 0), 0u) << trace_.at(2);
  trace_.clear();
  // The hex escape ends at 'w', which is no hex digit. The load attempt is traced before its
  // failure is reported.
  host_.Execute("fx_load \"no\x01where.cfg\"");
  EXPECT_EQ(trace_, (std::vector<std::string>{
                        R"j({"event":"exec","text":"fx_load \"no\u0001where.cfg\""})j",
                        R"j({"event":"file","op":"load","path":"no\u0001where.cfg"})j",
                        R"j({"event":"console","text":"Cannot read cfg file no\u0001where.cfg"})j",
                    }));
}

}  // namespace
