#include "ordered.h"

#include <algorithm>

#include "buffer.h"
#include "keys.h"
#include "sweep.h"

namespace {

// The windows order[0..m), in the order of their starts, from their inside
// entries.
bool merge_answer(const SortedRows& rows, const double* starts, const double* stops,
                  const int* order, int m, double* out) {
  Buffer<int> lo, hi;
  if (!lo.allocate(m) || !hi.allocate(m)) return false;
  const double* pos = rows.entries().pos;
  const int size = rows.size();
  int e = 0;
  for (int k = 0; k < m; ++k) {
    const int w = order[k];
    if (k + 16 < m) {
      __builtin_prefetch(starts + order[k + 16]);
      __builtin_prefetch(stops + order[k + 16]);
    }
    // lo only moves up; hi lies not far past it
    lo[k] = e = skip_before<true>(pos, size, e, starts[w]);
    hi[k] = skip_before<false>(pos, size, e, stops[w]);
  }
  return answer_from_bounds(rows, lo.get(), hi.get(), order, m, out);
}

}  // namespace

bool ordered_answer(const SortedRows& rows, const double* starts, const double* stops,
                    int n, double* out) {
  Buffer<int> order;
  if (!order.allocate(n)) return false;
  // Windows that hold no row by their bounds are answered now and left out.
  int m = 0;
  for (int w = 0; w < n; ++w) {
    if (starts[w] < stops[w]) {
      order[m++] = w;
    } else {
      Peak().write(out + 2 * static_cast<R_xlen_t>(w), rows.entries().pos);
    }
  }
  if (!sort_indices(starts, order.get(), m)) return false;
  const int swept = sweep_answer(rows, starts, stops, order.get(), m, out);
  if (swept == m) return true;
  if (rows.entries().gaps) return false;
  return merge_answer(rows, starts, stops, order.get() + swept, m - swept, out);
}
