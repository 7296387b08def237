// The window scan. A matrix of two or more columns is scanned in slabs of
// 1024 rows, each tested 64 rows (a strip) at a time without branches into
// one bit per row. How a slab's values are read follows from how many rows
// of the slab before were inside: while few are, only the inside rows'
// values are read, each fetched as soon as its row is found and read a
// slab later, so that the scattered reads overlap with the test; while
// many are, the slab's values are read as a stream and reduced to its
// largest. A narrower matrix is read element by element, bounds-tested.

#include "scan.h"

#include <Rcpp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "caller.h"
#include "simd.h"

namespace {

struct BoundsWarning {
  char index[32];
  char size[32];
};

SEXP raise_bounds_warning(void* data) {
  const BoundsWarning* w = static_cast<const BoundsWarning*>(data);
  Rf_warningcall(caller_call(), "subscript out of bounds (index %s >= vector size %s)",
                 w->index, w->size);
  return R_NilValue;
}

// Raised under unwind protection: when R turns the warning into a jump
// (options(warn = 2), a tryCatch handler), the handles of the call are still
// released on the way out.
void warn_out_of_bounds(R_xlen_t index, R_xlen_t size) {
  BoundsWarning w;
  std::snprintf(w.index, sizeof w.index, "%lld", static_cast<long long>(index));
  std::snprintf(w.size, sizeof w.size, "%lld", static_cast<long long>(size));
  Rcpp::unwindProtect(raise_bounds_warning, &w);
}

// An element past the end warns and reads as NA, which is never inside
// and never a value.
double read_checked(const Points& p, R_xlen_t k) {
  if (k < p.size) return p.x[k];
  warn_out_of_bounds(k, p.size);
  return NA_REAL;
}

// The window scan over a matrix of fewer than two columns: every row in
// row order, each read bounds-tested. No row of such a matrix has both a
// position and a value, so no row is ever the peak.
Peak scan_checked(const Points& p, double pstart, double pstop) {
  Peak peak;
  for (R_xlen_t i = 0; i < p.nrow; ++i) {
    if (!inside(read_checked(p, i), pstart, pstop)) continue;
    peak.inside = true;
    peak.offer(read_checked(p, i + p.nrow), static_cast<int>(i));
  }
  return peak;
}

constexpr int strip_rows = 64;
constexpr int slab_strips = 16;
constexpr int slab_rows = strip_rows * slab_strips;
// How a slab is read. Up to sparse_rows inside rows in the slab before,
// each strip is tested and only those holding a row are taken apart; more,
// and every strip is taken apart without a branch on whether it holds a row
// (a good share of them do, so such a branch would be mispredicted); more
// than dense_rows, and the slab's values are streamed, until a slab holds
// undense_rows or fewer. Reading the inside rows one by one is the faster
// up to about 2% of the rows inside, streaming from about 3%; the gap
// between the two switches keeps slabs near them from alternating, which
// costs more than either way (each stream of values starts cold).
constexpr int sparse_rows = 2;
constexpr int dense_rows = 32;
constexpr int undense_rows = 20;
// How many slabs' inside rows wait for their values.
constexpr int pending_slabs = 2;

// Bit j is set when row j of the n (at most 64) at x is inside. Both
// compares are ordered: false when either side is NaN.
inline uint64_t inside_mask(const double* x, int n, double pstart,
                            double pstop) {
  uint64_t mask = 0;
  int j = 0;
#ifdef TOLVARIN_SSE2
  const __m128d lo = _mm_set1_pd(pstart);
  const __m128d hi = _mm_set1_pd(pstop);
  for (; j + 4 <= n; j += 4) {
    const __m128d a = _mm_loadu_pd(x + j);
    const __m128d b = _mm_loadu_pd(x + j + 2);
    const int in_a = _mm_movemask_pd(
        _mm_and_pd(_mm_cmplt_pd(lo, a), _mm_cmplt_pd(a, hi)));
    const int in_b = _mm_movemask_pd(
        _mm_and_pd(_mm_cmplt_pd(lo, b), _mm_cmplt_pd(b, hi)));
    mask |= static_cast<uint64_t>(in_a | (in_b << 2)) << j;
  }
#endif
  for (; j < n; ++j) {
    mask |= static_cast<uint64_t>((pstart < x[j]) & (x[j] < pstop)) << j;
  }
  return mask;
}

// Which row of a strip each bit of a strip's inside mask stands for.
struct RowOrder {
  unsigned char row[strip_rows];
};

constexpr RowOrder natural_order() {
  RowOrder o{};
  for (int b = 0; b < strip_rows; ++b) o.row[b] = static_cast<unsigned char>(b);
  return o;
}

constexpr RowOrder natural_rows = natural_order();

// The rows of the set bits of m, a strip's inside mask whose bit b stands
// for row base + order.row[b], written to out; returns how many. Each
// row's value is fetched at once, so that its read, likely to miss the
// caches, is under way while the rest of the slab is tested. out must
// have room for two more rows than the count: the first two are written
// whether or not they exist, without a branch, since most strips that hold
// a row at all hold one or two (a row written that does not exist is a row
// of the strip, bit 63's, left past the count, and the value fetched for
// it is row 0's, whose line stays at hand; fetching the strip's own
// positions instead measured slower).
inline int take_rows(uint64_t m, unsigned base, const RowOrder& order,
                     const double* y, int* out) {
  constexpr uint64_t last = uint64_t{1} << 63;
  const int count = __builtin_popcountll(m);
  const unsigned r0 = base + order.row[__builtin_ctzll(m | last)];
  out[0] = static_cast<int>(r0);
  __builtin_prefetch(y + (r0 & -unsigned{m != 0}), 0, 0);
  m &= m - 1;
  const unsigned r1 = base + order.row[__builtin_ctzll(m | last)];
  out[1] = static_cast<int>(r1);
  __builtin_prefetch(y + (r1 & -unsigned{m != 0}), 0, 0);
  m &= m - 1;
  for (int k = 2; m != 0; m &= m - 1, ++k) {
    const unsigned r = base + order.row[__builtin_ctzll(m)];
    out[k] = static_cast<int>(r);
    __builtin_prefetch(y + r, 0, 0);
  }
  return count;
}

// The largest non-missing value among the inside rows of [0, n) (-Inf when
// there is none, or when all of them are -Inf), and the number of inside
// rows. Rows that are not inside enter the reduction as NaN, and a NaN in
// the first operand of the max is passed over, so missing values never
// win; which of -0 and +0 the maximum holds does not matter, as the caller
// looks the row up by ==.
struct SlabMax {
  double value;
  int inside;
};

inline SlabMax slab_max(const double* x, const double* y, int n,
                          double pstart, double pstop) {
  double value = -INFINITY;
  int inside = 0;
  int i = 0;
#ifdef TOLVARIN_SSE2
  const __m128d lo = _mm_set1_pd(pstart);
  const __m128d hi = _mm_set1_pd(pstop);
  __m128d acc_a = _mm_set1_pd(-INFINITY), acc_b = acc_a;
  __m128i outside = _mm_setzero_si128();
  for (; i + 4 <= n; i += 4) {
    const __m128d xa = _mm_loadu_pd(x + i);
    const __m128d xb = _mm_loadu_pd(x + i + 2);
    // all bits set (a NaN) where the row is not inside
    const __m128d out_a = _mm_or_pd(_mm_cmpnlt_pd(lo, xa), _mm_cmpnlt_pd(xa, hi));
    const __m128d out_b = _mm_or_pd(_mm_cmpnlt_pd(lo, xb), _mm_cmpnlt_pd(xb, hi));
    acc_a = _mm_max_pd(_mm_or_pd(_mm_loadu_pd(y + i), out_a), acc_a);
    acc_b = _mm_max_pd(_mm_or_pd(_mm_loadu_pd(y + i + 2), out_b), acc_b);
    outside = _mm_sub_epi64(outside, _mm_castpd_si128(_mm_or_pd(out_a, out_b)));
    outside = _mm_sub_epi64(outside, _mm_castpd_si128(_mm_and_pd(out_a, out_b)));
  }
  double lanes[4];
  _mm_storeu_pd(lanes, acc_a);
  _mm_storeu_pd(lanes + 2, acc_b);
  for (double lane : lanes) value = lane > value ? lane : value;
  int64_t counts[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counts), outside);
  inside = i - static_cast<int>(counts[0] + counts[1]);
#endif
  for (; i < n; ++i) {
    if (pstart < x[i] && x[i] < pstop) {
      ++inside;
      value = y[i] > value ? y[i] : value;
    }
  }
  return {value, inside};
}

// The slab steps in plain C++, or SSE2 where the build targets it.
struct PlainSteps {
  double pstart, pstop;

  uint64_t strip(const double* x) const {
    return inside_mask(x, strip_rows, pstart, pstop);
  }
  const RowOrder& order() const { return natural_rows; }
  static SlabMax max(const double* x, const double* y, int n, double pstart,
                      double pstop) {
    return slab_max(x, y, n, pstart, pstop);
  }
};

// The same steps in AVX2, for processors that have it (chosen at run time;
// the build itself assumes only SSE2).
#ifdef TOLVARIN_AVX2

// A window on one side of zero, pstart >= 0 or pstop <= 0, holds the
// positions whose bits, read as integers, lie strictly between those of its
// bounds (of the bounds negated, and the positions' sign bit flipped, when
// it lies below zero), with -0 as a bound read as +0: from +0 to +Inf the
// bits rise with the value; negative numbers (-0 among them) read below
// +0, and NaNs of either sign below +0 or above +Inf. One integer add and
// one compare then test a position, against two compares and an and as
// floating-point numbers, which makes the test as fast as the read once
// the positions come from the caches.
struct KeyBounds {
  bool usable;
  // inside when bits + shift < limit, signed, wrapping
  uint64_t shift, limit;
};

// For pstart < pstop.
inline KeyBounds key_bounds(double pstart, double pstop) {
  constexpr uint64_t sign = uint64_t{1} << 63;
  double lo, hi;
  uint64_t flip;
  if (pstart >= 0) {
    lo = pstart;
    hi = pstop;
    flip = 0;
  } else if (pstop <= 0) {
    lo = -pstop;
    hi = -pstart;
    flip = sign;
  } else {
    return {false, 0, 0};
  }
  if (lo == 0) lo = 0.0;  // -0 as +0
  uint64_t klo, khi;
  std::memcpy(&klo, &lo, sizeof klo);
  std::memcpy(&khi, &hi, sizeof khi);
  // klo < (bits ^ flip) < khi, as an unsigned test of bits ^ flip - klo - 1
  // against khi - klo - 1; flipping the sign bit is adding it, and the
  // unsigned test a signed one with the sign bit added to both sides.
  return {true, flip + sign - klo - 1, khi - klo - 1 + sign};
}

struct KeyTest {
  __m256i shift, limit;

  __attribute__((target("avx2"))) explicit KeyTest(const KeyBounds& k)
      : shift(_mm256_set1_epi64x(static_cast<long long>(k.shift))),
        limit(_mm256_set1_epi64x(static_cast<long long>(k.limit))) {}

  // all bits set in the lanes of the four rows at x that are inside
  __attribute__((target("avx2"), always_inline)) __m256 operator()(
      const double* x) const {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
    return _mm256_castsi256_ps(_mm256_cmpgt_epi64(limit, _mm256_add_epi64(v, shift)));
  }
};

struct FloatTest {
  __m256d lo, hi;

  __attribute__((target("avx2"))) FloatTest(double pstart, double pstop)
      : lo(_mm256_set1_pd(pstart)), hi(_mm256_set1_pd(pstop)) {}

  __attribute__((target("avx2"), always_inline)) __m256 operator()(
      const double* x) const {
    const __m256d v = _mm256_loadu_pd(x);
    return _mm256_castpd_ps(_mm256_and_pd(_mm256_cmp_pd(lo, v, _CMP_LT_OQ),
                                          _mm256_cmp_pd(v, hi, _CMP_LT_OQ)));
  }
};

// The inside mask of the 32 rows at x. The lanes of the tests are narrowed
// by a blend and two saturating packs to one byte a row, so that one
// movemask takes 32 rows where one a vector would take four; the packs
// work within 128-bit lanes, which leaves the bits in the order of
// packed_rows below.
template <class Test>
__attribute__((target("avx2"), always_inline)) inline __m256i inside8_avx2(
    const Test& test, const double* x) {
  // rows k in the low halves of the 64-bit lanes, k + 4 in the high halves
  return _mm256_castps_si256(_mm256_blend_ps(test(x), test(x + 4), 0xAA));
}

template <class Test>
__attribute__((target("avx2"), always_inline)) inline uint32_t inside32_avx2(
    const Test& test, const double* x) {
  const __m256i bytes = _mm256_packs_epi16(
      _mm256_packs_epi32(inside8_avx2(test, x), inside8_avx2(test, x + 8)),
      _mm256_packs_epi32(inside8_avx2(test, x + 16), inside8_avx2(test, x + 24)));
  return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}

// Byte b of the packed tests (of 32 rows) holds row
// 16 b3 + 8 b2 + 4 b0 + 2 b4 + b1, where bi is bit i of b.
constexpr RowOrder packed_order() {
  RowOrder o{};
  for (int b = 0; b < strip_rows; ++b) {
    const int h = b & 31;
    o.row[b] = static_cast<unsigned char>(
        (b & 32) | (h >> 3 & 1) << 4 | (h >> 2 & 1) << 3 | (h & 1) << 2 |
        (h >> 4 & 1) << 1 | (h >> 1 & 1));
  }
  return o;
}

constexpr RowOrder packed_rows = packed_order();

__attribute__((target("avx2"))) SlabMax slab_max_avx2(
    const double* x, const double* y, int n, double pstart, double pstop) {
  if (n < slab_rows) return slab_max(x, y, n, pstart, pstop);
  const __m256d lo = _mm256_set1_pd(pstart);
  const __m256d hi = _mm256_set1_pd(pstop);
  __m256d acc_a = _mm256_set1_pd(-INFINITY), acc_b = acc_a;
  __m256i outside = _mm256_setzero_si256();
  for (int i = 0; i < n; i += 8) {
    const __m256d xa = _mm256_loadu_pd(x + i);
    const __m256d xb = _mm256_loadu_pd(x + i + 4);
    const __m256d out_a = _mm256_or_pd(_mm256_cmp_pd(lo, xa, _CMP_NLT_UQ),
                                       _mm256_cmp_pd(xa, hi, _CMP_NLT_UQ));
    const __m256d out_b = _mm256_or_pd(_mm256_cmp_pd(lo, xb, _CMP_NLT_UQ),
                                       _mm256_cmp_pd(xb, hi, _CMP_NLT_UQ));
    acc_a = _mm256_max_pd(_mm256_or_pd(_mm256_loadu_pd(y + i), out_a), acc_a);
    acc_b = _mm256_max_pd(_mm256_or_pd(_mm256_loadu_pd(y + i + 4), out_b), acc_b);
    outside = _mm256_sub_epi64(outside, _mm256_castpd_si256(out_a));
    outside = _mm256_sub_epi64(outside, _mm256_castpd_si256(out_b));
  }
  double lanes[8];
  _mm256_storeu_pd(lanes, acc_a);
  _mm256_storeu_pd(lanes + 4, acc_b);
  double value = -INFINITY;
  for (double lane : lanes) value = lane > value ? lane : value;
  int64_t counts[4];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(counts), outside);
  return {value, n - static_cast<int>(counts[0] + counts[1] + counts[2] + counts[3])};
}

template <class Test>
struct Avx2Steps {
  Test test;

  __attribute__((target("avx2"))) uint64_t strip(const double* x) const {
    return inside32_avx2(test, x) |
           static_cast<uint64_t>(inside32_avx2(test, x + 32)) << 32;
  }
  const RowOrder& order() const { return packed_rows; }
  __attribute__((target("avx2"))) static SlabMax max(
      const double* x, const double* y, int n, double pstart, double pstop) {
    return slab_max_avx2(x, y, n, pstart, pstop);
  }
};
#endif

// The inside rows of the slabs not streamed, their values fetched when
// they were found, each slab's read when the next such slab is done so
// that the reads, scattered and likely to miss the caches, have had a
// slab's test to arrive. Rows are offered in any order, as the tie rule
// orders equal values by row.
class Pending {
 public:
  explicit Pending(const double* y) : y(y) {}

  // Where the rows of the next slab go (with room for take_rows).
  int* fresh() { return rows[next]; }

  // The next slab's n rows are in fresh(): read the values of the oldest
  // slab held.
  void commit(int n, Peak& peak) {
    count[next] = n;
    next = (next + 1) % pending_slabs;
    offer(next, peak);
  }

  void finish(Peak& peak) {
    for (int k = 0; k < pending_slabs; ++k) offer(k, peak);
  }

 private:
  void offer(int h, Peak& peak) {
    const int* r = rows[h];
    for (int k = 0; k < count[h]; ++k) peak.offer(y[r[k]], r[k]);
    count[h] = 0;
  }

  const double* y;
  int rows[pending_slabs][slab_rows + 2];
  int count[pending_slabs] = {};
  int next = 0;
};

// The inside rows of the n rows from start into out, their values fetched;
// returns how many. Branchy: a strip without a row costs one test.
template <bool branchy, class Steps>
inline int take_slab(const Steps& steps, const double* x, const double* y,
                      int start, int n, double pstart, double pstop, int* out) {
  int count = 0;
  int c = 0;
  for (; c + strip_rows <= n; c += strip_rows) {
    const uint64_t m = steps.strip(x + start + c);
    if (branchy && m == 0) continue;
    count += take_rows(m, start + c, steps.order(), y, out + count);
  }
  if (c < n) {
    const uint64_t m = inside_mask(x + start + c, n - c, pstart, pstop);
    if (m != 0) count += take_rows(m, start + c, natural_rows, y, out + count);
  }
  return count;
}

// Reads the slab's values as a stream; returns its inside count. Only when
// the slab's maximum could outrank the peak so far (rarely, once a few
// slabs are done) is the slab read again for the first row that holds it.
template <class Steps>
int visit_dense(const double* x, const double* y, int start, int n,
                double pstart, double pstop, Peak& peak) {
  const SlabMax bm = Steps::max(x + start, y + start, n, pstart, pstop);
  if (bm.inside == 0) return 0;
  // No row of the slab comes before start, so if the slab's maximum in
  // row start would not outrank the peak, none of its rows does.
  if (outranks(bm.value, start, peak.value, peak.row)) {
    for (int i = start; i < start + n; ++i) {
      if (inside(x[i], pstart, pstop) && y[i] == bm.value) {
        peak.offer(y[i], i);
        break;
      }
    }
  }
  return bm.inside;
}

enum class Read { sparse, every_strip, dense };

template <class Steps>
inline Peak scan_slabs(const Steps& steps, const Points& p, double pstart,
                        double pstop) {
  const double* x = p.x;
  const double* y = p.y;
  const int nrow = static_cast<int>(p.nrow);
  Peak peak;
  Pending pending(y);
  Read read = Read::sparse;
  for (int start = 0, n; start < nrow; start += n) {
    n = std::min(slab_rows, nrow - start);
    int count;
    if (read == Read::dense) {
      count = visit_dense<Steps>(x, y, start, n, pstart, pstop, peak);
    } else {
      int* out = pending.fresh();
      count = read == Read::sparse
                  ? take_slab<true>(steps, x, y, start, n, pstart, pstop, out)
                  : take_slab<false>(steps, x, y, start, n, pstart, pstop, out);
      pending.commit(count, peak);
    }
    peak.inside |= count > 0;
    const bool dense = count > (read == Read::dense ? undense_rows : dense_rows);
    read = dense                 ? Read::dense
           : count > sparse_rows ? Read::every_strip
                                 : Read::sparse;
  }
  pending.finish(peak);
  return peak;
}

#ifdef TOLVARIN_AVX2
// Everything the scan calls is compiled into this one function for AVX2,
// with the bit instructions (BMI1, POPCNT) that processors with it have.
__attribute__((target("avx2,bmi,popcnt"), flatten)) Peak scan_avx2(
    const Points& p, double pstart, double pstop) {
  const KeyBounds keys = key_bounds(pstart, pstop);
  if (keys.usable) {
    return scan_slabs(Avx2Steps<KeyTest>{KeyTest(keys)}, p, pstart, pstop);
  }
  return scan_slabs(Avx2Steps<FloatTest>{FloatTest(pstart, pstop)}, p, pstart,
                     pstop);
}
#endif

Peak scan_complete(const Points& p, double pstart, double pstop) {
  // Nothing lies inside a window with pstart >= pstop or a NaN bound.
  if (!(pstart < pstop)) return Peak();
#ifdef TOLVARIN_AVX2
  if (have_avx2() && __builtin_cpu_supports("bmi")) return scan_avx2(p, pstart, pstop);
#endif
  return scan_slabs(PlainSteps{pstart, pstop}, p, pstart, pstop);
}

}  // namespace

Peak scan_window(const Points& p, double pstart, double pstop) {
  return p.complete() ? scan_complete(p, pstart, pstop)
                      : scan_checked(p, pstart, pstop);
}
