# Fixtures shared by the tests of the chunked functions.

# The peaks of one call over all the rows, in the columns that peaks over
# chunks give.
whole_peaks <- function(points, ...) {
  find_peaks(points, ..., measure = FALSE)[c("row", "position", "value")]
}


# `points` cut after the rows in `ends`.
cut_after <- function(points, ends) {
  bounds <- c(0, ends, nrow(points))
  lapply(seq_len(length(bounds) - 1), function(k) {
    points[seq_len(bounds[k + 1] - bounds[k]) + bounds[k], , drop = FALSE]
  })
}

# Two forked workers, where the platform forks.
two_forks <- function(X, FUN, ...) parallel::mclapply(X, FUN, ..., mc.cores = 2)
