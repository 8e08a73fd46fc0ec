#include "squares.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

namespace tarnwell::strength {

namespace {

// Working space that every use writes before reading: left uninitialised, so that only
// the pages actually used are ever touched.
template <class T>
struct ScratchAllocator : WipingAllocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = ScratchAllocator<U>;
  };
  ScratchAllocator() noexcept = default;
  template <class U>
  ScratchAllocator(const ScratchAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using Lengths = std::vector<std::size_t, ScratchAllocator<std::size_t>>;

// Blocks up to this long are found everywhere directly, one pass per block length.
constexpr std::size_t k_direct_blocks = 24;
// A longer block holds a gram of k_gram code units starting at a multiple of k_gram_step,
// which the block's copy repeats one block later: a split with no such repetition cannot
// hold a longer block.
constexpr std::size_t k_gram = 16;
constexpr std::size_t k_gram_step = 8;
static_assert(k_direct_blocks + 1 >= k_gram + k_gram_step - 1, "a longer block must hold a whole stepped gram");
// Repetitions this far apart or more are the ones a longer block makes.
constexpr std::size_t k_gram_distance = k_direct_blocks + 1;
constexpr std::size_t k_no_repeat = static_cast<std::size_t>(-1);

// z[t] = the longest common prefix of p[t..] and p; z[0] = |p|.
void z_function(TextView p, std::span<std::size_t> z) {
  if (p.empty()) {
    return;
  }
  z[0] = p.size();
  std::size_t left = 0;
  std::size_t right = 0;  // p[left, right) matches p's prefix
  for (std::size_t t = 1; t < p.size(); ++t) {
    std::size_t k = t < right ? std::min(right - t, z[t - left]) : 0;
    while (t + k < p.size() && p[k] == p[t + k]) {
      ++k;
    }
    z[t] = k;
    if (t + k > right) {
      left = t;
      right = t + k;
    }
  }
}

// out[t] = the longest common prefix of text[t..] and pattern, for t < out.size(); `z` is
// the z-function of the pattern.
void prefix_matches(TextView pattern, std::span<const std::size_t> z, TextView text, std::span<std::size_t> out) {
  std::size_t left = 0;
  std::size_t right = 0;  // text[left, right) matches pattern's prefix
  for (std::size_t t = 0; t < out.size(); ++t) {
    std::size_t k = t < right ? std::min(right - t, z[t - left]) : 0;
    while (k < pattern.size() && t + k < text.size() && pattern[k] == text[t + k]) {
      ++k;
    }
    out[t] = k;
    if (t + k > right) {
      left = t;
      right = t + k;
    }
  }
}

// For each gram at a multiple of k_gram_step: the first start at least k_gram_distance
// further on of an equal gram (k_no_repeat if none). Grams are compared by fingerprint, so
// a collision may claim a repetition that is not there; that costs work, never a square.
class GramRepeats {
 public:
  explicit GramRepeats(TextView s)
      : m_next_far(s.size() >= k_gram ? (s.size() - k_gram) / k_gram_step + 1 : 0, k_no_repeat) {
    const std::size_t aligned = m_next_far.size();
    if (aligned == 0) {
      return;
    }
    std::size_t slots = 16;
    while (slots < 2 * aligned) {
      slots *= 2;
    }
    m_slots.assign(slots, Slot{0, k_empty, k_empty, false});
    m_queue_next.assign(aligned, k_empty);
    constexpr std::uint64_t k_base = 0x100000001B3ULL;
    std::uint64_t top_power = 1;  // k_base^(k_gram - 1)
    for (std::size_t k = 1; k < k_gram; ++k) {
      top_power *= k_base;
    }
    std::uint64_t h = 0;
    for (std::size_t k = 0; k < k_gram; ++k) {
      h = h * k_base + s[k];
    }
    for (std::size_t u = 0;; ++u) {
      Slot* slot = find(h);
      if (slot != nullptr) {
        // Every gram waiting on this fingerprint far enough back has found its repetition.
        while (slot->head != k_empty && slot->head * k_gram_step + k_gram_distance <= u) {
          m_next_far[slot->head] = u;
          slot->head = m_queue_next[slot->head];
        }
        if (slot->head == k_empty) {
          slot->tail = k_empty;
        }
      }
      if (u % k_gram_step == 0) {
        enqueue(h, u / k_gram_step);
      }
      if (u + k_gram >= s.size()) {
        break;
      }
      h = (h - s[u] * top_power) * k_base + s[u + k_gram];
    }
  }

  // Whether text[l, r) may hold a square with a block longer than k_direct_blocks.
  [[nodiscard]] bool may_hold_long_square(std::size_t l, std::size_t r) const {
    // Such a square has a stepped gram within its first copy, repeated exactly one block
    // later, and that copy ends by r.
    if (r < l + 2 * k_direct_blocks + 2) {
      return false;
    }
    for (std::size_t a = (l + k_gram_step - 1) / k_gram_step; a < m_next_far.size() && a * k_gram_step + k_gram < r;
         ++a) {
      if (m_next_far[a] != k_no_repeat && m_next_far[a] + k_gram <= r) {
        return true;
      }
    }
    return false;
  }

 private:
  static constexpr std::size_t k_empty = static_cast<std::size_t>(-1);
  struct Slot {
    std::uint64_t hash;
    std::size_t head;  // aligned grams waiting for a repetition, oldest first
    std::size_t tail;
    bool used;
  };

  Slot* find(std::uint64_t hash) {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = mix(hash) & mask;; at = (at + 1) & mask) {
      Slot& slot = m_slots[at];
      if (!slot.used) {
        return nullptr;
      }
      if (slot.hash == hash) {
        return &slot;
      }
    }
  }

  void enqueue(std::uint64_t hash, std::size_t a) {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t at = mix(hash) & mask;; at = (at + 1) & mask) {
      Slot& slot = m_slots[at];
      if (!slot.used || slot.hash == hash) {
        slot.used = true;
        slot.hash = hash;
        if (slot.head == k_empty) {
          slot.head = a;
        } else {
          m_queue_next[slot.tail] = a;
        }
        slot.tail = a;
        m_queue_next[a] = k_empty;
        return;
      }
    }
  }

  static std::size_t mix(std::uint64_t h) {
    h ^= h >> 31;
    h *= 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  std::vector<std::size_t, ScratchAllocator<std::size_t>> m_next_far;
  std::vector<Slot, ScratchAllocator<Slot>> m_slots;
  std::vector<std::size_t, ScratchAllocator<std::size_t>> m_queue_next;
};

class SquareFinder {
 public:
  SquareFinder(TextView text, SquareStarts& out) : m_text(text), m_out(out), m_repeats(text) {}

  // Squares within the segment text[l, r), which holds no line terminator.
  void solve_segment(std::size_t l, std::size_t r) {
    search_directly(l, r);
    solve(l, r);
  }

 private:
  // For each block b, the run of positions t with s[t] = s[t + b], read backwards, holds a
  // square at t exactly when it is at least b long.
  void search_directly(std::size_t l, std::size_t r) {
    const TextView s = m_text;
    for (std::size_t b = 1; b <= k_direct_blocks && l + 2 * b <= r; ++b) {
      std::size_t run = 0;
      for (std::size_t t = r - b; t-- > l;) {
        run = s[t] == s[t + b] ? run + 1 : 0;
        if (run >= b) {
          if (m_out.shortest[t] == 0) {
            m_out.shortest[t] = static_cast<std::uint8_t>(b);
          }
          lengthen(t, b);
        }
      }
    }
  }

  // Longer blocks, split by split from the largest: a split finds the longest block of the
  // squares that straddle its middle, and the halves are searched only while they could
  // still lengthen a start's longest block.
  void solve(std::size_t l, std::size_t r) {
    if (!m_repeats.may_hold_long_square(l, r)) {
      return;
    }
    const std::size_t m = l + (r - l) / 2;
    const bool left_open = !settled(l, m, r);
    const bool right_open = !settled(m, r, r);
    if (left_open) {
      crossing(l, m, r);
      solve(l, m);
    }
    if (right_open) {
      solve(m, r);
    }
  }

  // Whether no square within text[.., end) could lengthen the longest block of a start in
  // [from, to): each has one at least half of what remains up to `end`.
  [[nodiscard]] bool settled(std::size_t from, std::size_t to, std::size_t r) const {
    for (std::size_t x = from; x < to; ++x) {
      if (m_out.longest[x] < (r - x) / 2) {
        return false;
      }
    }
    return true;
  }

  void lengthen(std::size_t x, std::size_t block) { m_out.longest[x] = std::max(m_out.longest[x], block); }

  // The squares of text[l, r) that start before m and end after it. For a block b, those
  // whose second copy starts at or before m contain m - b, those whose first copy holds m
  // contain m; either way the square lies in the stretch around that position over which
  // text[t] = text[t + b], measured by common prefixes forwards and suffixes backwards.
  // Their starts form one range per block and case.
  void crossing(std::size_t l, std::size_t m, std::size_t r) {
    const TextView s = m_text;
    if (m_next.empty()) {
      // Working space for the largest split (no half is longer than half the text plus
      // one), reused by every smaller one.
      const std::size_t half = s.size() / 2 + 2;
      m_z_v.resize(half);
      m_z_u.resize(half);
      m_forward.resize(half);
      m_backward.resize(half);
      m_next.resize(half + 1);
      m_reversed.resize(s.size());
    }
    const std::size_t nu = m - l;
    const std::size_t nv = r - m;
    const TextView v = s.substr(m, nv);
    const std::span<std::size_t> z_v(m_z_v.data(), nv);
    z_function(v, z_v);
    // forward[a - l] = lcp(s[a..r), s[m..r)) for a in [l, m).
    const std::span<std::size_t> forward(m_forward.data(), nu);
    prefix_matches(v, z_v, s.substr(l, r - l), forward);
    std::reverse_copy(s.begin() + static_cast<std::ptrdiff_t>(l), s.begin() + static_cast<std::ptrdiff_t>(r),
                      m_reversed.begin());
    const TextView reversed(m_reversed.data(), r - l);
    const TextView reversed_u = reversed.substr(nv);
    const std::span<std::size_t> z_u(m_z_u.data(), nu);
    z_function(reversed_u, z_u);
    // backward[t] = lcs(s[l..r - t), s[l..m)) for t < nv.
    const std::span<std::size_t> backward(m_backward.data(), nv);
    prefix_matches(reversed_u, z_u, reversed, backward);

    using Pos = std::ptrdiff_t;
    const auto pm = static_cast<Pos>(m);
    // The starts lo..hi of the squares with block b, in one case or the other.
    auto second_copy_by_m = [&](std::size_t b, Pos& lo, Pos& hi) {
      const auto pb = static_cast<Pos>(b);
      const Pos a = pm - pb;
      const auto after = static_cast<Pos>(forward[nu - b]);
      const auto before = static_cast<Pos>(b < nu ? z_u[b] : 0);
      lo = std::max(a - before, a + 1 - pb);
      hi = std::min(a, a + after - pb);
    };
    auto first_copy_holds_m = [&](std::size_t b, Pos& lo, Pos& hi) {
      const auto pb = static_cast<Pos>(b);
      const auto after = static_cast<Pos>(z_v[b]);
      const auto before = static_cast<Pos>(backward[nv - b]);
      lo = std::max(pm - before, pm + 1 - pb);
      hi = std::min(pm - 1, pm + after - pb);
    };
    const std::size_t top = std::max(nu, nv);

    // Ranges by decreasing block, each start taking the first that covers it. No square
    // here starting at x is longer than (r - x) / 2, so a start with a block that long is
    // passed over.
    for (std::size_t t = 0; t < nu; ++t) {
      m_next[t] = m_out.longest[l + t] >= (r - l - t) / 2 ? t + 1 : t;
    }
    m_next[nu] = nu;
    for (std::size_t b = top; b >= 1; --b) {
      Pos lo = 0;
      Pos hi = -1;
      if (b < nv) {
        first_copy_holds_m(b, lo, hi);
        paint(l, lo, hi, b);
      }
      if (b <= nu) {
        second_copy_by_m(b, lo, hi);
        paint(l, lo, hi, b);
      }
    }
  }

  // The first start at or after offset t not yet given a block in this pass.
  std::size_t unpainted(std::size_t t) {
    std::size_t root = t;
    while (m_next[root] != root) {
      root = m_next[root];
    }
    while (m_next[t] != root) {
      const std::size_t up = m_next[t];
      m_next[t] = root;
      t = up;
    }
    return root;
  }

  // Gives the starts lo..hi not yet given a block in this pass the block b.
  void paint(std::size_t l, std::ptrdiff_t lo, std::ptrdiff_t hi, std::size_t b) {
    if (lo > hi) {
      return;
    }
    const std::size_t last = static_cast<std::size_t>(hi) - l;
    for (std::size_t t = unpainted(static_cast<std::size_t>(lo) - l); t <= last; t = unpainted(t + 1)) {
      lengthen(l + t, b);
      m_next[t] = t + 1;
    }
  }

  TextView m_text;
  SquareStarts& m_out;
  GramRepeats m_repeats;
  Lengths m_z_v;
  Lengths m_z_u;
  Lengths m_forward;
  Lengths m_backward;
  Lengths m_next;
  std::vector<char16_t, ScratchAllocator<char16_t>> m_reversed;
};

}  // namespace

std::size_t shortest_square_block(TextView text, const SquareStarts& squares, std::size_t p) {
  if (squares.shortest[p] != 0) {
    return squares.shortest[p];
  }
  // No block up to k_direct_blocks: the first block b of the longest square's stretch with
  // text[p, p + b) repeated right after it.
  const std::size_t span = 2 * squares.longest[p];
  Lengths z(span);
  z_function(text.substr(p, span), std::span<std::size_t>(z.data(), span));
  std::size_t b = k_direct_blocks + 1;
  while (z[b] < b) {
    ++b;
  }
  return b;
}

SquareStarts find_squares(TextView text) {
  SquareStarts out;
  out.shortest.assign(text.size(), 0);
  out.longest.assign(text.size(), 0);
  SquareFinder finder(text, out);
  std::size_t start = 0;
  for (std::size_t k = 0; k <= text.size(); ++k) {
    if (k == text.size() || is_line_terminator(text[k])) {
      finder.solve_segment(start, k);
      start = k + 1;
    }
  }
  return out;
}

}  // namespace tarnwell::strength
