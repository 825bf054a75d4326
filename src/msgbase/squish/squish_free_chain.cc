#include "msgbase/squish/squish_free_chain.h"

#include <algorithm>
#include <numeric>

namespace tolkar {

namespace {

constexpr int64_t kHeaderSize = static_cast<int64_t>(kSquishBaseHeaderSize);
constexpr int64_t kFrameSize = static_cast<int64_t>(kSquishFrameHeaderSize);

}  // namespace

void SquishFreeChain::Clear() {
  entries_.clear();
  flags_.clear();
  by_offset_.clear();
  pending_.clear();
  poisoned_.clear();
  tree_.clear();
  leaves_ = 0;
  first_ = last_ = kNone;
  live_ = 0;
  covered_ = 0;
  end_next_ = 0;
  read_ = false;
}

// ---------------------------------------------------------------------------
// Lookups

bool SquishFreeChain::FirstFit(uint32_t head, int64_t data_size, uint32_t length, uint32_t& ofs,
                               FrameHeader& frame) {
  // A frame that does not read as held is marked and the chain brought up
  // to date again; the second time the chain is what the file holds, so a
  // third round finds it as held or finds no frame.
  for (int round = 0; round < 3; ++round) {
    Refresh(head);
    const uint32_t wanted = std::max<uint32_t>(length, 1);
    int32_t i = FirstAtLeast(wanted);
    // None of the frames held fits: the chain is read on, as far as the
    // first frame that does.
    if (i == kNone && end_next_ != 0) {
      WalkOn(data_size, wanted);
      i = FirstAtLeast(wanted);
    }
    if (i == kNone) return false;
    // A frame read as held while the chain was brought up to date is not
    // read once more.
    FrameHeader f;
    const auto seen =
        std::find_if(checked_.begin(), checked_.end(),
                     [i](const std::pair<int32_t, FrameHeader>& c) { return c.first == i; });
    if (seen != checked_.end()) {
      ofs = entries_[i].ofs;
      frame = seen->second;
      return true;
    }
    if (CheckEntry(i, f) == Check::kHeld) {
      ofs = entries_[i].ofs;
      frame = f;
      return true;
    }
    Mark(i);
  }
  return false;
}

std::vector<SquishFreeChain::Frame> SquishFreeChain::Held(uint32_t head, int64_t data_size) {
  Refresh(head);
  if (end_next_ != 0) WalkOn(data_size, kWholeChain);
  std::vector<Frame> out;
  out.reserve(live_);
  for (int32_t i = first_; i != kNone; i = entries_[i].next) {
    out.push_back(Frame{entries_[i].ofs, entries_[i].length});
  }
  return out;
}

void SquishFreeChain::Refresh(uint32_t head) {
  checked_.clear();
  if (!read_) {
    Clear();
    read_ = true;
    end_next_ = head;
  }
  // The chain is read again from its new head; what the session took and
  // wrote into stays known.
  const uint32_t expected = first_ != kNone ? entries_[first_].ofs : end_next_;
  if (head != expected) CutAt(0, head);
  CheckPending();
}

// ---------------------------------------------------------------------------
// Keeping in step

void SquishFreeChain::Mark(int32_t i) {
  if ((flags_[i] & kPending) != 0) return;
  flags_[i] |= kPending;
  pending_.push_back(i);
}

void SquishFreeChain::Take(uint32_t ofs) {
  if (!read_) return;
  const int32_t i = HeldAt(ofs);
  if (i == kNone || (flags_[i] & kLive) == 0) return;
  const int32_t prev = entries_[i].prev;
  const int32_t next = entries_[i].next;
  Unchain(i);
  // Its neighbours are relinked on disk next (or, when that fails, are
  // not): they are read again before the chain is used.
  if (prev != kNone) Mark(prev);
  if (next != kNone) Mark(next);
}

void SquishFreeChain::Unchain(int32_t i) {
  Entry& e = entries_[i];
  if (e.prev != kNone) {
    entries_[e.prev].next = e.next;
  } else {
    first_ = e.next;
  }
  if (e.next != kNone) {
    entries_[e.next].prev = e.prev;
  } else {
    last_ = e.prev;
  }
  e.prev = e.next = kNone;
  flags_[i] &= static_cast<uint8_t>(~kLive);
  --live_;
  UpdateBlock(static_cast<std::size_t>(i) / kBlock);
}

void SquishFreeChain::Wrote(int64_t pos, int64_t n) {
  if (!read_ || n <= 0 || pos < 0) return;
  const uint64_t from = static_cast<uint64_t>(pos);
  const uint64_t to = from + static_cast<uint64_t>(n);
  // The frames held do not overlap, so going down from the last one that
  // starts in front of the write's end, the first that ends at or before
  // its start ends the search.
  int32_t cut = kNone;
  for (std::size_t at = LowerByOffset(to); at > 0; --at) {
    const int32_t i = static_cast<int32_t>(by_offset_[at - 1]);
    const Entry& e = entries_[i];
    if (EndOf(e) <= from) break;
    if ((flags_[i] & kLive) == 0) continue;
    if (from == e.ofs && n == kFrameSize) {
      Mark(i);
    } else {
      poisoned_.insert(std::lower_bound(poisoned_.begin(), poisoned_.end(), e.ofs), e.ofs);
      if (cut == kNone || i < cut) cut = i;
    }
  }
  if (cut != kNone) CutAt(cut, entries_[cut].ofs);
}

bool SquishFreeChain::Poisoned(uint32_t ofs) const {
  return std::binary_search(poisoned_.begin(), poisoned_.end(), ofs);
}

SquishFreeChain::Check SquishFreeChain::CheckEntry(int32_t i, FrameHeader& f) {
  const Entry& e = entries_[i];
  if (!read_frame_(e.ofs, f) || f.frame_length != e.length) return Check::kChanged;
  if (e.prev != kNone && f.prev_frame != entries_[e.prev].ofs) return Check::kChanged;
  const uint32_t next = e.next != kNone ? entries_[e.next].ofs : end_next_;
  return f.next_frame == next ? Check::kHeld : Check::kNextChanged;
}

void SquishFreeChain::CheckPending() {
  std::vector<int32_t> marked;
  marked.swap(pending_);
  for (int32_t i : marked) {
    if (static_cast<std::size_t>(i) < flags_.size()) flags_[i] &= static_cast<uint8_t>(~kPending);
  }
  std::sort(marked.begin(), marked.end());
  for (int32_t i : marked) {
    if (static_cast<std::size_t>(i) >= entries_.size() || (flags_[i] & kLive) == 0) continue;
    FrameHeader f;
    const Check check = CheckEntry(i, f);
    if (check == Check::kChanged) {
      // Walked again from the frame before it, which still links to it.
      CutAt(i, entries_[i].ofs);
      return;
    }
    if (check == Check::kNextChanged) {
      if (entries_[i].next == kNone) {
        end_next_ = f.next_frame;
      } else {
        CutAt(entries_[i].next, f.next_frame);
        return;
      }
    }
    checked_.emplace_back(i, f);
  }
}

void SquishFreeChain::CutAt(int32_t i, uint32_t next) {
  const std::size_t keep = static_cast<std::size_t>(i);
  // The frame in the chain before i becomes the last.
  int32_t last = kNone;
  if (keep < flags_.size() && (flags_[keep] & kLive) != 0) {
    last = entries_[keep].prev;
  } else {
    for (std::size_t k = keep; k > 0 && last == kNone; --k) {
      if ((flags_[k - 1] & kLive) != 0) last = static_cast<int32_t>(k - 1);
    }
  }
  // The frames in the chain from i on leave; the taken ones stay, for what
  // they cover, moved down over the others.
  std::vector<int32_t> moved(entries_.size() - keep, kNone);
  std::size_t to = keep;
  for (std::size_t k = keep; k < entries_.size(); ++k) {
    if ((flags_[k] & kLive) != 0) {
      covered_ -= Extent(entries_[k].length);
      --live_;
      continue;
    }
    if ((flags_[k] & kGone) != 0) continue;
    moved[k - keep] = static_cast<int32_t>(to);
    entries_[to] = entries_[k];
    flags_[to] = flags_[k];
    ++to;
  }
  entries_.resize(to);
  flags_.resize(to);
  std::size_t w = 0;
  for (uint32_t k : by_offset_) {
    if (k < keep) {
      by_offset_[w++] = k;
    } else if (moved[k - keep] != kNone) {
      by_offset_[w++] = static_cast<uint32_t>(moved[k - keep]);
    }
  }
  by_offset_.resize(w);
  pending_.erase(
      std::remove_if(pending_.begin(), pending_.end(), [i](int32_t k) { return k >= i; }),
      pending_.end());
  last_ = last;
  if (last == kNone) {
    first_ = kNone;
  } else {
    entries_[last].next = kNone;
  }
  end_next_ = next;
  RebuildTree();
}

// ---------------------------------------------------------------------------
// Walking

void SquishFreeChain::WalkOn(int64_t data_size, uint64_t until) {
  const bool empty = first_ == kNone;
  const uint32_t start = empty ? end_next_ : entries_[first_].ofs;
  uint32_t came_from = empty ? 0 : entries_[last_].ofs;
  // Frames that do not overlap fit side by side behind the base header.
  const uint64_t room =
      data_size > kHeaderSize ? static_cast<uint64_t>(data_size - kHeaderSize) : 0;
  uint64_t covered = covered_;
  std::vector<Walked> walked;
  uint32_t at = end_next_;
  bool first = empty;
  while (at != 0) {
    if (!first && at == start) break;
    if (Poisoned(at)) break;
    FrameHeader f;
    if (!read_frame_(at, f)) break;
    if (!first && f.prev_frame != came_from) break;
    // A frame the session took and gave up again comes back in its place.
    const int32_t taken = HeldAt(at);
    const uint64_t extent = Extent(f.frame_length);
    const uint64_t replaced =
        taken != kNone && (flags_[taken] & kLive) == 0 ? Extent(entries_[taken].length) : 0;
    if (covered - replaced + extent > room) break;
    covered += extent - replaced;
    walked.push_back(Walked{at, f.frame_length});
    came_from = at;
    at = f.next_frame;
    first = false;
    if (f.frame_length >= until) break;
  }
  const std::size_t keep = DisjointPrefix(walked);
  if (keep < walked.size()) at = walked[keep].ofs;
  Append(walked, keep);
  end_next_ = at;
}

bool SquishFreeChain::OverlapsHeld(uint32_t ofs, uint64_t extent) const {
  // Going down from the last frame that starts in front of the end, the
  // first that ends at or before ofs ends the search. A taken frame at ofs
  // itself is the same frame given up again.
  for (std::size_t at = LowerByOffset(ofs + extent); at > 0; --at) {
    const int32_t i = static_cast<int32_t>(by_offset_[at - 1]);
    if (EndOf(entries_[i]) <= ofs) return false;
    if ((flags_[i] & kLive) != 0 || entries_[i].ofs != ofs) return true;
  }
  return false;
}

int32_t SquishFreeChain::HeldAt(uint32_t ofs) const {
  const std::size_t at = LowerByOffset(ofs);
  if (at == by_offset_.size() || entries_[by_offset_[at]].ofs != ofs) return kNone;
  return static_cast<int32_t>(by_offset_[at]);
}

std::size_t SquishFreeChain::DisjointPrefix(const std::vector<Walked>& walked) const {
  std::size_t clear = 0;
  while (clear < walked.size() && !OverlapsHeld(walked[clear].ofs, Extent(walked[clear].length))) {
    ++clear;
  }
  if (clear < 2) return clear;
  // Among themselves: the walked frames in offset order, each starting at
  // or behind the end of those before it, counting only the first n.
  std::vector<uint32_t> order(clear);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&walked](uint32_t a, uint32_t b) { return walked[a].ofs < walked[b].ofs; });
  auto disjoint = [&](std::size_t n) {
    uint64_t end = 0;
    for (uint32_t k : order) {
      if (k >= n) continue;
      if (walked[k].ofs < end) return false;
      end = walked[k].ofs + Extent(walked[k].length);
    }
    return true;
  };
  if (disjoint(clear)) return clear;
  // The longest first part without an overlap: disjoint(1) holds,
  // disjoint(clear) does not.
  std::size_t good = 1, bad = clear;
  while (bad - good > 1) {
    const std::size_t mid = good + (bad - good) / 2;
    if (disjoint(mid)) {
      good = mid;
    } else {
      bad = mid;
    }
  }
  return good;
}

void SquishFreeChain::Append(const std::vector<Walked>& walked, std::size_t n) {
  if (n == 0) return;
  const std::size_t base = entries_.size();
  for (std::size_t k = 0; k < n; ++k) {
    // A taken frame given up again: its old entry leaves the order.
    const int32_t taken = HeldAt(walked[k].ofs);
    if (taken != kNone) {
      by_offset_.erase(by_offset_.begin() +
                       static_cast<std::ptrdiff_t>(LowerByOffset(walked[k].ofs)));
      flags_[taken] |= kGone;
      covered_ -= Extent(entries_[taken].length);
    }
    const int32_t i = static_cast<int32_t>(entries_.size());
    Entry e;
    e.ofs = walked[k].ofs;
    e.length = walked[k].length;
    e.prev = last_;
    entries_.push_back(e);
    flags_.push_back(kLive);
    if (last_ != kNone) {
      entries_[last_].next = i;
    } else {
      first_ = i;
    }
    last_ = i;
    ++live_;
    covered_ += Extent(e.length);
  }
  std::vector<uint32_t> added(n);
  std::iota(added.begin(), added.end(), static_cast<uint32_t>(base));
  auto by_ofs = [this](uint32_t a, uint32_t b) { return entries_[a].ofs < entries_[b].ofs; };
  std::sort(added.begin(), added.end(), by_ofs);
  const std::size_t old = by_offset_.size();
  by_offset_.insert(by_offset_.end(), added.begin(), added.end());
  std::inplace_merge(by_offset_.begin(), by_offset_.begin() + static_cast<std::ptrdiff_t>(old),
                     by_offset_.end(), by_ofs);
  const std::size_t blocks = (entries_.size() + kBlock - 1) / kBlock;
  if (blocks > leaves_) {
    RebuildTree();
  } else {
    for (std::size_t b = base / kBlock; b < blocks; ++b) UpdateBlock(b);
  }
}

std::size_t SquishFreeChain::LowerByOffset(uint64_t ofs) const {
  return static_cast<std::size_t>(
      std::partition_point(by_offset_.begin(), by_offset_.end(),
                           [&](uint32_t i) { return entries_[i].ofs < ofs; }) -
      by_offset_.begin());
}

// ---------------------------------------------------------------------------
// The max tree

void SquishFreeChain::RebuildTree() {
  const std::size_t blocks = (entries_.size() + kBlock - 1) / kBlock;
  std::size_t leaves = 1;
  while (leaves < blocks) leaves *= 2;
  // Room to grow: a chain walked on frame by frame rebuilds the tree only
  // each time it doubles.
  if (leaves < blocks * 2) leaves *= 2;
  leaves_ = leaves;
  tree_.assign(2 * leaves_, 0);
  for (std::size_t b = 0; b < blocks; ++b) {
    uint32_t most = 0;
    const std::size_t end = std::min(entries_.size(), (b + 1) * kBlock);
    for (std::size_t k = b * kBlock; k < end; ++k) {
      if ((flags_[k] & kLive) != 0) most = std::max(most, entries_[k].length);
    }
    tree_[leaves_ + b] = most;
  }
  for (std::size_t k = leaves_ - 1; k > 0; --k) tree_[k] = std::max(tree_[2 * k], tree_[2 * k + 1]);
}

void SquishFreeChain::UpdateBlock(std::size_t block) {
  if (block >= leaves_) return;
  uint32_t most = 0;
  const std::size_t end = std::min(entries_.size(), (block + 1) * kBlock);
  for (std::size_t k = block * kBlock; k < end; ++k) {
    if ((flags_[k] & kLive) != 0) most = std::max(most, entries_[k].length);
  }
  std::size_t k = leaves_ + block;
  tree_[k] = most;
  for (k /= 2; k > 0; k /= 2) tree_[k] = std::max(tree_[2 * k], tree_[2 * k + 1]);
}

int32_t SquishFreeChain::FirstAtLeast(uint32_t length) const {
  if (leaves_ == 0 || tree_[1] < length) return kNone;
  std::size_t k = 1;
  while (k < leaves_) k = tree_[2 * k] >= length ? 2 * k : 2 * k + 1;
  const std::size_t block = k - leaves_;
  const std::size_t end = std::min(entries_.size(), (block + 1) * kBlock);
  for (std::size_t i = block * kBlock; i < end; ++i) {
    if ((flags_[i] & kLive) != 0 && entries_[i].length >= length) return static_cast<int32_t>(i);
  }
  return kNone;
}

}  // namespace tolkar
