// The console's history as the host keeps it: its most recent lines, in a
// ring that stops growing once full.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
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
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    const_iterator() = default;
    reference operator*() const { return (*history_)[static_cast<std::size_t>(index_)]; }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() { return *this += 1; }
    const_iterator operator++(int) {
      const_iterator old = *this;
      *this += 1;
      return old;
    }
    const_iterator& operator--() { return *this -= 1; }
    const_iterator operator--(int) {
      const_iterator old = *this;
      *this -= 1;
      return old;
    }
    const_iterator& operator+=(difference_type n) {
      index_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      index_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return a.index_ - b.index_;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
    friend bool operator!=(const const_iterator& a, const const_iterator& b) { return a.index_ != b.index_; }
    friend bool operator<(const const_iterator& a, const const_iterator& b) { return a.index_ < b.index_; }
    friend bool operator>(const const_iterator& a, const const_iterator& b) { return a.index_ > b.index_; }
    friend bool operator<=(const const_iterator& a, const const_iterator& b) { return a.index_ <= b.index_; }
    friend bool operator>=(const const_iterator& a, const const_iterator& b) { return a.index_ >= b.index_; }

   private:
    friend class ConsoleHistory;
    const_iterator(const ConsoleHistory* history, difference_type index) : history_(history), index_(index) {}
    const ConsoleHistory* history_ = nullptr;
    difference_type index_ = 0;
  };

  explicit ConsoleHistory(std::size_t limit = kConsoleHistoryLines) : limit_(limit > 0 ? limit : 1) {}

  // Once full, each line takes the place of the oldest, so the history's
  // memory stops growing. A line is kept without the slack that building it
  // left: kept for long, it takes the memory of its text however it was made.
  void Add(std::string line) {
    ++written_;
    line.shrink_to_fit();
    if (lines_.size() < limit_) {
      if (lines_.size() == lines_.capacity()) lines_.reserve(std::min(limit_, lines_.size() * 2 + 16));
      lines_.push_back(std::move(line));
      return;
    }
    lines_[first_] = std::move(line);
    first_ = (first_ + 1) % limit_;
  }

  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // 0 is the oldest line held.
  const std::string& operator[](std::size_t i) const { return lines_[(first_ + i) % lines_.size()]; }
  const std::string& front() const { return (*this)[0]; }
  const std::string& back() const { return (*this)[lines_.size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, static_cast<std::ptrdiff_t>(lines_.size())); }

  // Every line written so far, also those no longer held.
  std::uint64_t Written() const { return written_; }
  // The lines written after the first `mark` (a Written() taken earlier)
  // that are still held, oldest first.
  std::vector<std::string> Since(std::uint64_t mark) const {
    const std::uint64_t fresh = written_ > mark ? written_ - mark : 0;
    const std::size_t held = static_cast<std::size_t>(std::min<std::uint64_t>(fresh, lines_.size()));
    return std::vector<std::string>(end() - static_cast<std::ptrdiff_t>(held), end());
  }

 private:
  std::size_t limit_;
  std::vector<std::string> lines_;  // a ring once full, its oldest line at first_
  std::size_t first_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace hostrt
