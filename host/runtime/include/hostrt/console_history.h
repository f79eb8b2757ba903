// The console's history as the host keeps it: its most recent lines, the
// oldest dropped once there are more than it keeps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace hostrt {

// How many console lines the host keeps: a reload writes about four, and a
// host may run for hours.
constexpr std::size_t kConsoleHistoryLines = 10000;

// The console's most recent lines, oldest first, at most `limit` of them.
// Written() counts every line ever written: a position taken with it stays
// good after older lines are dropped, where one taken with size() does not.
class ConsoleHistory {
 public:
  using const_iterator = std::deque<std::string>::const_iterator;

  explicit ConsoleHistory(std::size_t limit = kConsoleHistoryLines) : limit_(limit > 0 ? limit : 1) {}

  // Once full, each line drops the oldest, so the history's memory stops
  // growing. A line is kept without the slack that building it left: kept
  // for long, it takes the memory of its text however it was made.
  void Add(std::string line) {
    ++written_;
    line.shrink_to_fit();
    lines_.push_back(std::move(line));
    if (lines_.size() > limit_) lines_.pop_front();
  }

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // 0 is the oldest line held.
  const std::string& operator[](std::size_t i) const { return lines_[i]; }
  const std::string& front() const { return lines_.front(); }
  const std::string& back() const { return lines_.back(); }
  const_iterator begin() const { return lines_.begin(); }
  const_iterator end() const { return lines_.end(); }

  // Every line written so far, also those no longer held.
  std::uint64_t Written() const { return written_; }
  // The lines written after the first `mark` (a Written() taken earlier)
  // that are still held, oldest first.
  std::vector<std::string> Since(std::uint64_t mark) const {
    const std::uint64_t fresh = written_ > mark ? written_ - mark : 0;
    const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(fresh, lines_.size()));
    return std::vector<std::string>(lines_.end() - static_cast<std::ptrdiff_t>(held), lines_.end());
  }

 private:
  std::size_t limit_;
  std::deque<std::string> lines_;
  std::uint64_t written_ = 0;
};

}  // namespace hostrt
