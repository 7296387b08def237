# Fixtures shared by the tests of the chunked functions.

# The peaks of one call over all the rows, in the columns that peaks over
# chunks give, and its attribute "extreme" for troughs.
whole_peaks <- function(points, ...) {
  found <- find_peaks(points, ..., measure = FALSE)
  structure(found[c("row", "position", "value")], extreme = attr(found, "extreme"))
}

# The value of `expr` (`value`) and the number of warnings of windows all
# turned round that it gave (`turned`), which are kept from the console.
with_turned <- function(expr) {
  turned <- 0L
  value <- withCallingHandlers(expr, tolvarin_warning_turned_round = function(w) {
    turned <<- turned + 1L
    invokeRestart("muffleWarning")
  })
  list(value = value, turned = turned)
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

# An engine that answers the runs in reverse and hands the answers back in
# that order, for the package to put in order.
reversed <- function(X, FUN, ...) lapply(rev(X), FUN, ...)
