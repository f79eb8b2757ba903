#include "clock/ClockText.h"

#include <chrono>
#include <utility>

namespace tickwell {
namespace {

bool ToLocalTime(std::time_t seconds, std::tm* out) {
#if defined(_WIN32)
  return localtime_s(out, &seconds) == 0;
#else
  return localtime_r(&seconds, out) != nullptr;
#endif
}

// Fills a caller's buffer and keeps counting past its end, so that the
// caller learns how much room the whole text needs.
class TextWriter {
 public:
  TextWriter(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

  void Put(char c) {
    if (length_ < capacity_) out_[length_] = c;
    ++length_;
  }
  void Put(std::string_view text) {
    for (char c : text) Put(c);
  }
  // Sign, then at least minDigits digits.
  void PutNumber(long long value, int minDigits) {
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (count < minDigits) digits[count++] = '0';
    if (value < 0) Put('-');
    while (count > 0) Put(digits[--count]);
  }
  std::size_t length() const { return length_; }

 private:
  char* out_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};

void PutTwoDigits(TextWriter& w, int value) { w.PutNumber(value, 2); }

void PutClock24(TextWriter& w, const std::tm& time) {
  PutTwoDigits(w, time.tm_hour);
  w.Put(':');
  PutTwoDigits(w, time.tm_min);
  w.Put(':');
  PutTwoDigits(w, time.tm_sec);
}

// Writes what one conversion, the letter after a '%', stands for.
void PutConversion(TextWriter& w, const std::tm& time, char conversion) {
  switch (conversion) {
    case 'Y':
      w.PutNumber(static_cast<long long>(time.tm_year) + 1900, 4);
      break;
    case 'm':
      // In a long long: tm_mon + 1 must not overflow for any int.
      w.PutNumber(static_cast<long long>(time.tm_mon) + 1, 2);
      break;
    case 'd':
      PutTwoDigits(w, time.tm_mday);
      break;
    case 'H':
      PutTwoDigits(w, time.tm_hour);
      break;
    case 'I': {
      const int hour = time.tm_hour % 12;
      PutTwoDigits(w, hour == 0 ? 12 : hour);
      break;
    }
    case 'M':
      PutTwoDigits(w, time.tm_min);
      break;
    case 'S':
      PutTwoDigits(w, time.tm_sec);
      break;
    case 'p':
      w.Put(time.tm_hour >= 12 ? "PM" : "AM");
      break;
    case 'X':
      PutClock24(w, time);
      break;
    case '%':
      w.Put('%');
      break;
    default:
      w.Put('%');
      w.Put(conversion);
      break;
  }
}

// The longest text the module's own formats make is 19 bytes; this room
// keeps every frame's text on the stack.
constexpr std::size_t kStackText = 64;

}  // namespace

std::size_t FormatClassicTime(const std::tm& time, std::string_view format, char* out, std::size_t capacity) {
  TextWriter w(out, capacity);
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 == format.size()) {
      w.Put(format[i]);
    } else {
      PutConversion(w, time, format[++i]);
    }
  }
  return w.length();
}

std::string FormatClassicTime(const std::tm& time, std::string_view format) {
  char stackText[kStackText];
  const std::size_t length = FormatClassicTime(time, format, stackText, sizeof stackText);
  if (length <= sizeof stackText) return std::string(stackText, length);
  std::string text(length, '\0');
  FormatClassicTime(time, format, text.data(), text.size());
  return text;
}

TimeFormatTable MakeTimeFormats() {
  return {
      {"time_date", "%X %Y-%m-%d"},
      {"time_24h", "%X"},
      {"time_12h", "%I:%M:%S %p"},
      {"date", "%Y-%m-%d"},
  };
}

}  // namespace tickwell

std::stringstream BuildClockText(std::string formatName) {
  // Read the clock first, so the text is of the moment of the call.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // Only bytes go into the stream, never through its locale's facets: the
  // text is the classic one whatever locale the host or the player set, and
  // the module never touches locale state that game threads share.
  std::stringstream text;
  const std::string& format = kTimeFormats[std::move(formatName)];
  std::tm local{};
  if (!tickwell::ToLocalTime(seconds, &local)) {
    return text;
  }
  char stackText[tickwell::kStackText];
  const std::size_t length = tickwell::FormatClassicTime(local, format, stackText, sizeof stackText);
  if (length <= sizeof stackText) {
    text.write(stackText, static_cast<std::streamsize>(length));
  } else {
    const std::string longText = tickwell::FormatClassicTime(local, format);
    text.write(longText.data(), static_cast<std::streamsize>(longText.size()));
  }
  return text;
}
