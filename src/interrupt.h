// A long batch lets the user interrupt it between blocks of work. Each way
// tells, after a block, roughly what that block cost (in the estimates'
// nanoseconds, see choice.h); once some milliseconds' worth have passed, R
// is asked whether an interrupt is pending. If one is, Rcpp's exception
// unwinds the batch, every buffer it holds is freed on the way, and the
// entry's bracket turns the exception into R's interrupt.
#ifndef TOLVARIN_INTERRUPT_H
#define TOLVARIN_INTERRUPT_H

#include <Rcpp.h>

// About 20 ms of work between two looks.
constexpr double interrupt_every = 2e7;

inline double& work_since_look() {
  static double work = 0;
  return work;
}

// Out of line and marked cold, so that the loops around a look stay as
// they would be without it.
__attribute__((noinline, cold)) inline void look_for_interrupt() {
  Rcpp::checkUserInterrupt();
}

inline void allow_interrupt(double work) {
#ifdef TOLVARIN_NO_INTERRUPT
  // a build for the benchmark only, which times the looks' cost
  (void)work;
  return;
#endif
  double& since = work_since_look();
  since += work;
  if (since < interrupt_every) return;
  since = 0;
  look_for_interrupt();
}

#endif
