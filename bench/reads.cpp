// Streaming reads of a points matrix, the yardsticks of the benchmarks: no
// exact answer can read less than these.
#include <Rcpp.h>
using namespace Rcpp;

// Sixteen sums, unrolled so that they live in registers: the loop is then
// bound by memory, not by add latency or by stores of the sums.
static double sum16(const double* x, R_xlen_t n) {
  double s[16] = {};
  R_xlen_t i = 0;
  for (; i + 16 <= n; i += 16)
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) s[k] += x[i + k];
  double total = 0;
  for (; i < n; ++i) total += x[i];
  for (int k = 0; k < 16; ++k) total += s[k];
  return total;
}

// Every element, both columns: the least any exact answer of a batch has to
// read.
// [[Rcpp::export]]
double stream_read(NumericMatrix m) { return sum16(m.begin(), Rf_xlength(m)); }

// The positions alone: the least one window has to read before it knows
// which values to look at.
// [[Rcpp::export]]
double stream_positions(NumericMatrix m) { return sum16(m.begin(), m.nrow()); }
