#pragma once
// The sequence numbers of one caller that its actor stopped waiting for, so that such a call
// arriving after all is told apart from a duplicate of a call that ran. Only the most recent
// ranges are kept, so a caller's entry stays small however many calls it loses; below the end of
// the last range let go, a number may have been skipped or may have run, and only a record of
// the calls admitted can tell which.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace velmora {

class SkippedSeqs {
 public:
  static constexpr std::size_t kRangesKept = 16;

  // Numbers first..end-1, all above every number added before.
  void add(std::uint64_t first, std::uint64_t end) {
    if (ranges_.size() == kRangesKept) {
      forgotten_end_ = ranges_.front().end;
      ranges_.erase(ranges_.begin());
    }
    ranges_.push_back({first, end});
  }

  bool contains(std::uint64_t seq) const {
    auto above = std::upper_bound(ranges_.begin(), ranges_.end(), seq,
                                  [](std::uint64_t s, const Range& range) { return s < range.first; });
    return above != ranges_.begin() && seq < std::prev(above)->end;
  }

  // True when `seq` lies below a range that was let go, so that it may have been skipped.
  bool may_have_forgotten(std::uint64_t seq) const { return seq < forgotten_end_; }

 private:
  struct Range {
    std::uint64_t first;
    std::uint64_t end;
  };
  std::vector<Range> ranges_;       // ascending, disjoint
  std::uint64_t forgotten_end_ = 0;  // every range let go ends at or below it
};

}  // namespace velmora
