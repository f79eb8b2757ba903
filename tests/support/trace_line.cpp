/*
 * Reads one flat JSON object in a single left-to-right pass. Parse takes a key with String and its
 * text with Value in turn, and every helper moves the same position, at_. Peek throws at the end
 * of the text, which is what stops the loops on a line cut short.
 */
#include "trace_line.h"

#include <stdexcept>

namespace testsupport {

namespace {

// Just enough JSON for the trace: one flat object per line whose values are
// strings, numbers, booleans or arrays of numbers.
class LineParser {
 public:
  explicit LineParser(const std::string& line) : text_(line) {}

  TraceEvent Parse() {
    TraceEvent event;
    Expect('{');
    while (Peek() != '}') {
      const std::string key = String();
      Expect(':');
      // A repeated key keeps its last value.
      event[key] = Value();
      if (Peek() == ',') ++at_;
    }
    return event;
  }

 private:
  char Peek() {
    if (at_ >= text_.size()) throw std::runtime_error("trace line ends early: " + text_);
    return text_[at_];
  }
  // Blanks are not skipped, so a space before a key or a colon throws.
  void Expect(char c) {
    if (Peek() != c) throw std::runtime_error(std::string("trace line lacks '") + c + "': " + text_);
    ++at_;
  }
  std::string Value() {
    if (Peek() == '"') return String();
    const std::size_t start = at_;
    if (Peek() == '[') {
      at_ = text_.find(']', at_);
      if (at_ == std::string::npos) throw std::runtime_error("unclosed array: " + text_);
      ++at_;
      // Drops both brackets: for [1,2] at 0, at_ is now 5, and 3 characters from 1 give 1,2.
      return text_.substr(start + 1, at_ - start - 2);
    }
    while (Peek() != ',' && Peek() != '}') ++at_;
    return text_.substr(start, at_ - start);
  }
  std::string String() {
    Expect('"');
    std::string out;
    while (Peek() != '"') {
      char c = text_[at_++];
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      c = text_[at_++];
      switch (c) {
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'u': {
          // Each byte of the text travels as one code point below 0x100.
          const unsigned code = static_cast<unsigned>(std::stoul(text_.substr(at_, 4), nullptr, 16));
          if (code > 0xFF) throw std::runtime_error("code point above a byte: " + text_);
          out.push_back(static_cast<char>(code));
          at_ += 4;
          break;
        }
        default:
          // An escaped quote, backslash or slash stands for itself.
          out.push_back(c);
      }
    }
    ++at_;
    return out;
  }

  // Not a copy: the line must outlive the parser.
  const std::string& text_;
  std::size_t at_ = 0;
};

}  // namespace

TraceEvent ParseTraceLine(const std::string& line) { return LineParser(line).Parse(); }

}  // namespace testsupport
