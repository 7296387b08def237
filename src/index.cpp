#include "index.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <vector>

// A 32-bit key whose unsigned order is the order of the doubles, though
// doubles close together may share one: the position clamped to the float
// range and rounded to a float (both keep order), negative floats with all
// bits flipped, the others only the sign bit.
inline uint32_t coarse_key(double x) {
  const float f = static_cast<float>(std::min<double>(std::max<double>(x, -FLT_MAX), FLT_MAX));
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return (u >> 31) ? ~u : u | (uint32_t{1} << 31);
}

Index::Survey Index::survey(const Points& p) {
  const double* x = p.x;
  R_xlen_t with_position = 0;
  double last = -INFINITY;
  for (R_xlen_t i = 0; i < p.nrow; ++i) {
    if (std::isnan(x[i])) continue;
    if (x[i] < last) return {false, 0};
    last = x[i];
    ++with_position;
  }
  return {true, with_position};
}

Index::Index(const Points& p, const Survey& survey) : x(p.x) {
  if (survey.sorted) {
    order_sorted(p, survey.with_position);
  } else {
    order_unsorted(p);
  }
  build_range_max();
  build_samples();
}

void Index::build_samples() {
  sample_count = (size + stride - 1) / stride;
  samples.reset(new double[sample_count]);
  for (R_xlen_t k = 0; k < sample_count; ++k) samples[k] = pos[k * stride];
}

// Rows already in position order are used in place, or copied without the
// rows that have no position.
void Index::order_sorted(const Points& p, R_xlen_t with_position) {
  size = with_position;
  if (with_position == p.nrow) {
    pos = p.x;
    val = p.y;
    return;
  }
  pos_store.reset(new double[size]);
  val_store.reset(new double[size]);
  row_store.reset(new int[size]);
  R_xlen_t e = 0;
  for (R_xlen_t i = 0; i < p.nrow; ++i) {
    if (std::isnan(p.x[i])) continue;
    pos_store[e] = p.x[i];
    val_store[e] = p.x[i + p.nrow];
    row_store[e] = static_cast<int>(i);
    ++e;
  }
  pos = pos_store.get();
  val = val_store.get();
  row = row_store.get();
}

// Sorting works on one 64-bit word per row, the coarse key above the row
// number, kept in double buffers (bit copies) so that the same buffers then
// turn into positions and values in place: 16 bytes per row while it runs,
// 20 after.
inline uint64_t load_word(const double* at) {
  uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

inline void store_word(double* at, uint64_t w) { std::memcpy(at, &w, sizeof w); }

inline int word_row(uint64_t w) { return static_cast<int>(w & 0xffffffffu); }

// An LSD radix sort of the words by their key, a byte at a time (256
// buckets keep each pass's writes within the caches), skipping the bytes
// that all keys share. Then rows whose positions share a coarse key are put
// in exact order; such runs are short unless many distinct positions lie
// within a float's rounding of each other.
void Index::order_unsorted(const Points& p) {
  constexpr int radix = 256;
  const double* x = p.x;
  const double* y = p.y;

  std::unique_ptr<double[]> words(new double[p.nrow]);
  std::vector<R_xlen_t> counts(4 * radix, 0);
  R_xlen_t n = 0;
  for (R_xlen_t i = 0; i < p.nrow; ++i) {
    if (std::isnan(x[i])) continue;
    const uint32_t k = coarse_key(x[i]);
    store_word(&words[n++], (uint64_t{k} << 32) | static_cast<uint32_t>(i));
    for (int d = 0; d < 4; ++d) ++counts[d * radix + ((k >> (8 * d)) & 0xff)];
  }
  size = n;

  std::unique_ptr<double[]> spare(new double[n]);
  for (int d = 0; d < 4; ++d) {
    R_xlen_t* count = counts.data() + d * radix;
    const int shift = 32 + 8 * d;
    if (n == 0 || count[(load_word(&words[0]) >> shift) & 0xff] == n) continue;
    R_xlen_t offset = 0;
    for (int b = 0; b < radix; ++b) {
      const R_xlen_t c = count[b];
      count[b] = offset;
      offset += c;
    }
    for (R_xlen_t e = 0; e < n; ++e) {
      const uint64_t w = load_word(&words[e]);
      store_word(&spare[count[(w >> shift) & 0xff]++], w);
    }
    words.swap(spare);
  }

  auto exact = [x](uint64_t a, uint64_t b) { return x[word_row(a)] < x[word_row(b)]; };
  std::vector<uint64_t> run;
  for (R_xlen_t from = 0; from < n;) {
    const uint64_t key = load_word(&words[from]) >> 32;
    R_xlen_t to = from + 1;
    while (to < n && load_word(&words[to]) >> 32 == key) ++to;
    if (to - from == 2) {
      const uint64_t a = load_word(&words[from]), b = load_word(&words[from + 1]);
      if (exact(b, a)) {
        store_word(&words[from], b);
        store_word(&words[from + 1], a);
      }
    } else if (to - from > 2) {
      run.resize(to - from);
      for (R_xlen_t e = from; e < to; ++e) run[e - from] = load_word(&words[e]);
      std::sort(run.begin(), run.end(), exact);
      for (R_xlen_t e = from; e < to; ++e) store_word(&words[e], run[e - from]);
    }
    from = to;
  }

  // Positions into the spare buffer, rows out of the words, and then the
  // words' buffer holds the values. The reads of x and y follow the rows,
  // in no order at all, so they are fetched well ahead of their use.
  row_store.reset(new int[n]);
  int* rows = row_store.get();
  constexpr R_xlen_t ahead = 32;
  for (R_xlen_t e = 0; e < n; ++e) rows[e] = word_row(load_word(&words[e]));
  for (R_xlen_t e = 0; e < n; ++e) {
    if (e + ahead < n) {
      __builtin_prefetch(x + rows[e + ahead]);
      __builtin_prefetch(y + rows[e + ahead]);
    }
    spare[e] = x[rows[e]];
    words[e] = y[rows[e]];
  }
  pos_store = std::move(spare);
  val_store = std::move(words);
  pos = pos_store.get();
  val = val_store.get();
  row = rows;
}

void Index::build_range_max() {
  blocks = (size + block - 1) / block;
  block_entry.reset(new int[blocks]);
  block_row.reset(new int[blocks]);
  block_value.reset(new double[blocks]);
  for (R_xlen_t b = 0; b < blocks; ++b) {
    const int e = scan_entries(b * block, std::min(size, (b + 1) * block), -1);
    block_entry[b] = e;
    block_row[b] = e < 0 ? 0 : row_of(e);
    block_value[b] = e < 0 ? 0.0 : val[e];
  }
  int levels = 0;
  while ((R_xlen_t{2} << levels) <= blocks) ++levels;
  span.reset(new int[static_cast<size_t>(levels) * blocks]);
  for (int k = 1; k <= levels; ++k) {
    int* level = span.get() + (k - 1) * blocks;
    const int* below = span.get() + (k - 2) * blocks;
    const R_xlen_t half = R_xlen_t{1} << (k - 1);
    for (R_xlen_t b = 0; b + 2 * half <= blocks; ++b) {
      level[b] = k == 1 ? block_pick(static_cast<int>(b), static_cast<int>(b + 1))
                        : block_pick(below[b], below[b + half]);
    }
  }
}

int Index::best_block(R_xlen_t from, R_xlen_t to) const {
  const R_xlen_t count = to - from + 1;
  if (count == 1) return static_cast<int>(from);
  int k = 0;
  while ((R_xlen_t{2} << k) <= count) ++k;
  const int* level = span.get() + (k - 1) * blocks;
  return block_pick(level[from], level[to + 1 - (R_xlen_t{1} << k)]);
}

// For each of the keys, the first entry above it (Above: after the entries
// <= key) or the first not below it (after the entries < key); a NaN key
// gives 0. The search runs over every stride-th position first, a small
// array that stays in the cache, with the searches of a group of windows in
// step so that their reads overlap, each step an arithmetic select (the
// bounds are random to a branch predictor); then it counts within the one
// stretch of entries between two samples.
template <bool Above>
inline bool before(double v, double key) {
  return Above ? v <= key : v < key;
}

template <bool Above>
void Index::search_group(const double* keys, int count, R_xlen_t* out) const {
  const double* base[group];
  for (int j = 0; j < count; ++j) base[j] = samples.get();
  for (R_xlen_t n = sample_count; n > 1;) {
    const R_xlen_t half = n / 2;
    for (int j = 0; j < count; ++j) {
      base[j] += half * static_cast<R_xlen_t>(before<Above>(base[j][half - 1], keys[j]));
    }
    n -= half;
  }
  // The stretches are fetched for the whole group before any is counted.
  R_xlen_t from[group], to[group];
  for (int j = 0; j < count; ++j) {
    const R_xlen_t below = (base[j] - samples.get()) +
        (sample_count > 0 && before<Above>(*base[j], keys[j]));
    from[j] = below == 0 ? 0 : (below - 1) * stride + 1;
    to[j] = below == 0 ? 0 : std::min(below * stride, size);
    for (R_xlen_t e = from[j]; e < to[j]; e += 8) __builtin_prefetch(pos + e);
  }
  for (int j = 0; j < count; ++j) {
    R_xlen_t first = from[j];
    for (R_xlen_t e = from[j]; e < to[j]; ++e) first += before<Above>(pos[e], keys[j]);
    out[j] = first;
  }
}

void Index::answer(const double* starts, const double* stops, R_xlen_t n,
                   double* out) const {
  R_xlen_t lo[group], hi[group];
  for (R_xlen_t g = 0; g < n; g += group) {
    const int count = static_cast<int>(std::min<R_xlen_t>(group, n - g));
    search_group<true>(starts + g, count, lo);
    search_group<false>(stops + g, count, hi);
    for (int j = 0; j < count; ++j) {
      if (lo[j] < hi[j]) {
        __builtin_prefetch(val + lo[j]);
        __builtin_prefetch(val + hi[j] - 1);
      }
    }
    for (int j = 0; j < count; ++j) {
      query(starts[g + j], stops[g + j], lo[j], hi[j]).write(out + 2 * (g + j), x);
    }
  }
}

Peak Index::query(double pstart, double pstop, R_xlen_t lo,
                  R_xlen_t hi) const {
  Peak peak;
  // Also false for a NaN bound: such a window has no row inside.
  if (!(pstart < pstop) || lo >= hi) return peak;
  peak.inside = true;

  int winner = -1;
  const R_xlen_t first = lo / block, last = (hi - 1) / block;
  if (first == last) {
    winner = scan_entries(lo, hi, winner);
  } else {
    winner = scan_entries(lo, (first + 1) * block, winner);
    if (first + 1 < last) {
      winner = pick(winner, block_entry[best_block(first + 1, last - 1)]);
    }
    winner = scan_entries(last * block, hi, winner);
  }
  if (winner >= 0) {
    peak.value = val[winner];
    peak.row = row_of(winner);
  }
  return peak;
}

