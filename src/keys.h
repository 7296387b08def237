// Positions as keys: maps of doubles onto integers that keep their order,
// for sorting and for bucketing.
#ifndef TOLVARIN_KEYS_H
#define TOLVARIN_KEYS_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "buffer.h"

// A 64-bit key whose unsigned order is the order of the doubles (NaN aside):
// negative doubles with all bits flipped, the others with the sign bit set.
// -0 and +0 compare equal, so they share +0's key: a sort, a bucket or a
// split by key then treats them alike, as every compare does. (Keys of the
// two zeros that differed would put one zero outside a range of keys
// taken from the other, found by compares.)
inline uint64_t order_key(double x) {
  if (x == 0) x = 0.0;
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return (u >> 63) ? ~u : u | (uint64_t{1} << 63);
}

// A map of positions onto `count` buckets in position order: x <= x' gives
// bucket(x) <= bucket(x') whatever the arithmetic rounds, since each of its
// steps (a difference that may round or overflow to an infinity, a product
// by a positive scale, the clamps) keeps order. So all positions of a lower
// bucket lie below all of a higher one, and only within one bucket must
// positions be compared. It is spread over a range [lo, hi] of finite
// positions; positions below or above it, the infinite ones too, fall into
// the first or the last bucket, and NaN into the last. The scale is taken
// from halves, so that it is finite however wide the range, and it is
// never 0, which would turn an infinite position into NaN. (No product
// feeds a sum, so a compiler that fuses multiply-adds cannot change it.)
class Buckets {
 public:
  Buckets() = default;
  Buckets(double lo, double hi, int count) : lo(lo), last(count - 1) {
    const double span = hi * 0.5 - lo * 0.5;
    const double s = (count * 0.5) / span;
    scale = span > 0 && std::isfinite(s) ? s : DBL_MIN;
  }

  int of(double x) const {
    double t = (x - lo) * scale;
    t = t < last ? t : last;
    t = t > 0 ? t : 0;
    return static_cast<int>(t);
  }

  int count() const { return last + 1; }
  double offset() const { return lo; }
  double factor() const { return scale; }

 private:
  double lo = 0.0;
  double scale = DBL_MIN;
  int last = 0;
};

// A key with what it belongs to.
struct Keyed {
  uint64_t key;
  uint32_t tag;
};

// Sorts items by key: an LSD radix sort a byte at a time, skipping the
// bytes that all keys share; small inputs go to a comparison sort. Equal
// keys keep no particular order. scratch has room for n items; the sorted
// items end up in items.
inline void sort_keyed(Keyed* items, Keyed* scratch, std::size_t n) {
  if (n < 512) {
    std::sort(items, items + n,
              [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    return;
  }
  std::size_t counts[8][256] = {{0}};
  for (std::size_t i = 0; i < n; ++i) {
    for (int d = 0; d < 8; ++d) ++counts[d][(items[i].key >> (8 * d)) & 0xff];
  }
  Keyed* from = items;
  Keyed* to = scratch;
  for (int d = 0; d < 8; ++d) {
    std::size_t* count = counts[d];
    if (count[(from[0].key >> (8 * d)) & 0xff] == n) continue;
    std::size_t offset = 0;
    for (int b = 0; b < 256; ++b) {
      const std::size_t c = count[b];
      count[b] = offset;
      offset += c;
    }
    for (std::size_t i = 0; i < n; ++i) {
      to[count[(from[i].key >> (8 * d)) & 0xff]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != items) std::copy(from, from + n, items);
}

// Puts the indices idx[0..n) in the order of values[idx[k]] (equal values
// in no particular order; none NaN). Each index travels in a word with a
// 32-bit coarse key that keeps the values' order: the value's place in the
// span of the finite values, in 2^32 steps, by the same order-keeping
// arithmetic as Buckets (values beyond the span, the infinite ones, take
// the nearest end). An LSD radix sort of 11 bits at a time orders the
// words; runs of words that share a coarse key, which spread values leave
// few of, are then sorted by their values. Needs 16 bytes an index; false,
// with idx as it was, when they cannot be had.
inline bool sort_indices(const double* values, int* idx, int n) {
  auto by_value = [values](int a, int b) { return values[a] < values[b]; };
  if (n < 1024) {
    std::sort(idx, idx + n, by_value);
    return true;
  }
  Buffer<uint64_t> one, two;
  if (!one.allocate(n) || !two.allocate(n)) return false;
  double lo = INFINITY, hi = -INFINITY;
  for (int k = 0; k < n; ++k) {
    const double v = values[idx[k]];
    if (std::isfinite(v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (lo > hi) lo = hi = 0.0;
  const double span = hi * 0.5 - lo * 0.5;
  const double s = 2147483648.0 / span;
  const double scale = span > 0 && std::isfinite(s) ? s : DBL_MIN;
  uint64_t* from = one.get();
  uint64_t* to = two.get();
  for (int k = 0; k < n; ++k) {
    double t = (values[idx[k]] - lo) * scale;
    t = t < 4294967295.0 ? t : 4294967295.0;
    t = t > 0 ? t : 0;
    from[k] = static_cast<uint64_t>(t) << 32 | static_cast<uint32_t>(idx[k]);
  }
  constexpr int digit = 11, radix = 1 << digit;
  for (int at = 32; at < 64; at += digit) {
    std::size_t count[radix] = {0};
    for (int k = 0; k < n; ++k) ++count[(from[k] >> at) & (radix - 1)];
    if (count[(from[0] >> at) & (radix - 1)] == static_cast<std::size_t>(n)) continue;
    std::size_t offset = 0;
    for (int b = 0; b < radix; ++b) {
      const std::size_t c = count[b];
      count[b] = offset;
      offset += c;
    }
    for (int k = 0; k < n; ++k) to[count[(from[k] >> at) & (radix - 1)]++] = from[k];
    std::swap(from, to);
  }
  for (int k = 0; k < n; ++k) idx[k] = static_cast<int>(static_cast<uint32_t>(from[k]));
  for (int k = 1; k < n; ++k) {
    if ((from[k] >> 32) != (from[k - 1] >> 32)) continue;
    int first = k - 1, end = k + 1;
    while (end < n && (from[end] >> 32) == (from[first] >> 32)) ++end;
    std::sort(idx + first, idx + end, by_value);
    k = end;
  }
  return true;
}

#endif
