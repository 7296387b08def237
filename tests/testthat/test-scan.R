# The single-window scan takes the rows 1024 at a time (a block) and tests
# them 64 at a time (a chunk). How a block's values are read follows from how
# many rows of the block before were inside: chunk by chunk, passing over
# chunks without a row (up to 2), every chunk taken apart (up to 32), or the
# block's values as one stream (until a block holds 20 or fewer). A window
# on one side of zero has its positions compared as integers, any other as
# floating-point numbers. The cases cross each of these, and every result is
# compared bit for bit with the plain R reference.

# A NaN with its sign bit set, made at top level for the reason given for
# negative_zero in helper-reference.R.
negative_nan <- -NaN

block_rows <- 1024

# Positions inside and outside each kind of window, and the window.
window_kinds <- list(
  above_zero = list(inside = 1, outside = c(5, 0.2, negative_zero, -1), window = c(0.5, 1.5)),
  below_zero = list(inside = -1, outside = c(-5, -0.2, 0, 1), window = c(-1.5, -0.5)),
  around_zero = list(inside = 0, outside = c(5, -5, NaN), window = c(-0.5, 0.5))
)

# Positions for the blocks of `counts`, block i holding counts[i] inside rows
# at random offsets (the last block may be short), the rest outside.
block_positions <- function(kind, counts, rows) {
  x <- sample(kind$outside, rows, replace = TRUE)
  starts <- (seq_along(counts) - 1) * block_rows
  for (i in seq_along(counts)) {
    size <- min(block_rows, rows - starts[i])
    x[starts[i] + sample(size, counts[i])] <- kind$inside
  }
  x
}

test_that("each row of a chunk is found, however its block is read", {
  set.seed(12)
  rows <- 2 * block_rows + 37
  target <- block_rows + 0:127
  # rows inside the first block, so that the second is read chunk by
  # chunk, every chunk taken apart, or as a stream; the rows outside hold
  # the target's value too, so that only a row found inside can be it
  for (before in c(0, 10, 100)) {
    for (kind in window_kinds) {
      w <- kind$window
      got <- expected <- matrix(NA_real_, 2, length(target))
      for (k in seq_along(target)) {
        x <- block_positions(kind, c(before, 0), rows)
        x[target[k] + 1] <- kind$inside
        y <- ifelse(x %in% kind$inside, 1, 2)
        y[target[k] + 1] <- 2
        points <- cbind(x, y)
        got[, k] <- peakvalues(points, w[1], w[2])
        expected[, k] <- reference_peak(points, w[1], w[2])
      }
      expect_bits(got, expected)
    }
  }
})

test_that("ties, both zeros and missing values across blocks read in different ways", {
  set.seed(13)
  # inside rows per block: every way of reading a block follows every other,
  # and rows taken from a block wait while the next is streamed
  layouts <- list(
    c(1, 3, 40, 40, 21, 20, 3, 2, 0, 1),
    c(40, 40, 1, 33, 19, 33),
    c(1024, 1024, 30, 33, 3, 1024)
  )
  # values below the top ones, and the top ones: the first row inside that
  # holds one comes first in the block given, and must come back bit for
  # bit, though later rows (and rows outside, anywhere) hold the others
  values <- list(
    zeros_minus = list(below = c(-1, -Inf, NA, NaN), top = c(negative_zero, 0)),
    zeros_plus = list(below = c(-1, -Inf, NA, NaN), top = c(0, negative_zero)),
    minus_inf = list(below = c(NA, NaN), top = -Inf),
    missing = list(below = c(NA, NaN), top = c(NA, NaN))
  )
  cases <- NULL
  for (layout in seq_along(layouts)) {
    counts <- c(layouts[[layout]], 7)
    cases <- rbind(cases, expand.grid(
      layout = layout, top_block = which(counts > 0), kind = names(window_kinds),
      values = names(values), tail = c(1, 500), stringsAsFactors = FALSE))
  }
  for (k in seq_len(nrow(cases))) {
    counts <- c(layouts[[cases$layout[k]]], 7)
    kind <- window_kinds[[cases$kind[k]]]
    v <- values[[cases$values[k]]]
    rows <- (length(counts) - 1) * block_rows + cases$tail[k]
    x <- block_positions(kind, pmin(counts, rows - (seq_along(counts) - 1) * block_rows), rows)
    inside <- which(x == kind$inside)
    first <- inside[ceiling(inside / block_rows) == cases$top_block[k]][1]
    y <- sample(v$below, rows, replace = TRUE)
    later <- inside[inside > first]
    y[later[seq_along(later) %% 3 == 0]] <- rep_len(rev(v$top), sum(seq_along(later) %% 3 == 0))
    outside <- which(x != kind$inside | is.na(x))
    y[outside] <- sample(c(v$below, v$top), length(outside), replace = TRUE)
    y[first] <- v$top[1]
    # missing values on both sides of chunk and block boundaries
    edges <- setdiff(c(63, 64, 65, block_rows, block_rows + 1, 2 * block_rows), first)
    edges <- edges[edges <= rows]
    y[edges] <- rep_len(c(NA, NaN), length(edges))
    w <- kind$window
    expect_bits(peakvalues(cbind(x, y), w[1], w[2]),
                reference_peak(cbind(x, y), w[1], w[2]))
  }
})

test_that("positions compared as integers agree with floating-point compares", {
  set.seed(14)
  numbers <- c(negative_zero, 0, 5e-324, -5e-324, 2.2e-308, -2.2e-308, 1e-300,
               -1e-300, 0.5, -0.5, 1, -1, 1e308, -1e308, Inf, -Inf)
  missing <- c(NA, NaN, negative_nan, -NA_real_)
  for (k in 1:300) {
    rows <- sample(c(64, 65, 200, 1100, 3000), 1)
    x <- sample(c(numbers, missing), rows, replace = TRUE)
    points <- cbind(x, sample(c(rnorm(4), numbers, missing), rows, replace = TRUE))
    # bounds on either side of zero, at zero of either sign, or across it
    bounds <- sort(sample(c(numbers, NaN), 2), na.last = TRUE)
    expect_bits(peakvalues(points, bounds[1], bounds[2]),
                reference_peak(points, bounds[1], bounds[2]))
  }
})
