// What every way of answering a window shares: the view of a points matrix,
// the missing-value rule, the tie rule and the state of one window's search.
#ifndef TOLVARIN_POINTS_H
#define TOLVARIN_POINTS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

#include <cmath>

// A points matrix, column by column: row i has its position at x[i] and its
// value at y[i] (that is, data[i + nrow]). Row counts come from an integer
// dim attribute, so a row number fits an int.
struct Points {
  const double* x;
  const double* y;
  R_xlen_t nrow;
  R_xlen_t size;  // element count of the matrix

  Points(const double* data, R_xlen_t nrow, R_xlen_t size)
      : x(data), y(data + nrow), nrow(nrow), size(size) {}

  // Rows [from, from + count) of a complete matrix, as a matrix of their own.
  Points rows(R_xlen_t from, R_xlen_t count) const {
    Points part = *this;
    part.x = x + from;
    part.y = y + from;
    part.nrow = count;
    part.size = 2 * count;
    return part;
  }

  // A matrix of two or more columns holds every element a search reads.
  bool complete() const { return nrow <= 0 || size >= 2 * nrow; }
};

// A row lies inside a window when pstart < x < pstop. Both compares are
// ordered, so a NaN on either side leaves it outside.
inline bool inside(double x, double pstart, double pstop) {
  return pstart < x && x < pstop;
}

// Missing values are NA and NaN, exactly those for which isnan holds.
inline bool is_missing(double v) { return std::isnan(v); }

// The tie rule. Row a outranks row b when a has a value and b has none, or
// a smaller one, or the same one (by ==, so -0 and +0 are the same) in a
// later row. In row order this means: the first value seen is taken
// whatever it is (-Inf too), and only a strictly greater one replaces it.
// Written without branches: every compare with a missing value is false,
// so only the last term speaks for a missing vb.
inline bool outranks(double va, int ra, double vb, int rb) {
  return (va > vb) | ((va == vb) & (ra < rb)) | (is_missing(vb) & !is_missing(va));
}

// The state of one window's search, or of any set of rows: the best row so
// far (its value NaN and row -1 while there is none) and whether any row
// lay inside at all.
struct Peak {
  double value = NAN;
  int row = -1;
  bool inside = false;

  bool seen() const { return row >= 0; }

  void offer(double y, int i) {
    if (outranks(y, i, value, row)) {
      value = y;
      row = i;
    }
  }

  // The peak pair into out[0], out[1]: (value, position), (NA, NA) for
  // inside rows without a value, and (+0, NA) for no row inside.
  void write(double* out, const double* x) const {
    out[0] = seen() ? value : (inside ? NA_REAL : 0.0);
    out[1] = seen() ? x[row] : NA_REAL;
  }
};

#endif
