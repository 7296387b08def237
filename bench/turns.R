# Timing helpers that bench/series.R and bench/peers.R share, sourced from
# beside the running script. `turns(f, g, ...)` calls each function once to
# warm it, then `rounds` times in turns (`rounds` set by the script), and
# gives each one's median elapsed time; `same()` stops when a peer's answer
# differs from window_peaks()'s.
turns <- function(...) {
  calls <- list(...)
  for (f in calls) f()
  t <- vapply(seq_len(rounds), function(i) vapply(calls, function(f) {
    gc()
    system.time(f())[["elapsed"]]
  }, 0), numeric(length(calls)))
  apply(matrix(t, nrow = length(calls)), 1, median)
}
same <- function(label, got, want) {
  if (!identical(got, want)) stop("not identical to window_peaks(): ", label, call. = FALSE)
}
