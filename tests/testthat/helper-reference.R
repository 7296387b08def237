# A plain R statement of the window scan, to compare the module against.
reference_peak <- function(points, pstart, pstop) {
  x <- points[, 1]
  y <- points[, 2]
  inside <- which(!is.na(x) & !is.na(pstart) & !is.na(pstop) &
    pstart < x & x < pstop)
  if (length(inside) == 0) return(c(0, NA_real_))
  valued <- inside[!is.na(y[inside])]
  if (length(valued) == 0) return(c(NA_real_, NA_real_))
  best <- valued[which.max(y[valued])]
  c(y[best], x[best])
}

# Column i is f(points, pstarts[i], pstops[i]): the batch built window by
# window from a single-window search.
per_window <- function(f, points, pstarts, pstops) {
  pairs <- vapply(seq_along(pstarts), function(i) {
    f(points, pstarts[i], pstops[i])
  }, numeric(2))
  matrix(pairs, nrow = 2)
}

# The batch's columns for windows w (a list of starts and stops) are those
# of the single-window scan, to the bit.
expect_scan_columns <- function(points, w) {
  expect_bits(peakvalues_batch(points, w$starts, w$stops),
              per_window(peakvalues, points, w$starts, w$stops))
}

# Identical to the bit: NA is not NaN, and -0 is not +0.
expect_bits <- function(object, expected) {
  expect_identical(object, expected)
  expect_true(identical(object, expected, num.eq = FALSE),
              label = "bit-identical result (NA/NaN, -0/+0)")
}

# A true -0. Written as a literal inside a function or a loop, -0 can turn
# into +0 (or +0 into -0): R's byte compiler keeps one constant for values
# that are identical(), and identical(-0, 0) is TRUE. Made here, at top
# level, it is what it says; pools of numbers below use it by this name.
negative_zero <- -0

# Draws from a small pool so that ties, duplicate positions and every kind of
# missing or infinite number turn up often.
random_points <- function(rows) {
  pool <- c(-2, -1, negative_zero, 0, 1, 1.5, 2, 3, Inf, -Inf, NA, NaN)
  cbind(sample(pool, rows, replace = TRUE), sample(pool, rows, replace = TRUE))
}
