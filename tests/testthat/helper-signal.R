# Direct statements of prominence, width, noise and the baseline, one row or
# one peak at a time, to compare the package against.

# The signal: rows with a value and a finite position, by position, and rows
# at one position by row.
signal_by_definition <- function(points) {
  x <- as.double(points[, 1])
  y <- as.double(points[, 2])
  rows <- which(is.finite(x) & !is.na(y))
  rows <- rows[order(x[rows], rows)]
  list(rows = rows, x = x[rows], y = y[rows])
}

# Prominence, left and right crossings (at `rel_height` of the prominence)
# of the peak in row `row`, walking the signal one reading at a time.
measure_by_definition <- function(points, row, rel_height = 0.5) {
  s <- signal_by_definition(points)
  p <- match(row, s$rows)
  v <- s$y[p]
  base <- function(step) {
    lowest <- v
    i <- p + step
    while (i >= 1 && i <= length(s$y) && !(s$y[i] > v)) {
      lowest <- min(lowest, s$y[i])
      i <- i + step
    }
    lowest
  }
  key <- max(base(-1), base(1))
  prominence <- if (key == v) 0 else v - key
  level <- if (rel_height == 0) v else min(max(v - prominence * rel_height, key), v)
  crossing <- function(step) {
    if (is.na(level)) return(NA_real_)
    if (v <= level) return(s$x[p])
    i <- p + step
    while (s$y[i] > level) i <- i + step
    near <- i - step
    if (s$y[i] == level) return(s$x[i])
    if (s$y[i] == -Inf) return(s$x[near])
    s$x[i] + (s$x[near] - s$x[i]) * (level - s$y[i]) / (s$y[near] - s$y[i])
  }
  c(prominence = prominence, left = crossing(-1), right = crossing(1))
}

# The measures of every peak find_peaks() lists, by the definition.
measures_by_definition <- function(points, peaks, rel_height = 0.5) {
  m <- matrix(vapply(peaks$row, function(r) measure_by_definition(points, r, rel_height),
                     numeric(3)), nrow = 3)
  data.frame(prominence = m[1, ], width = m[3, ] - m[2, ], left = m[2, ],
             right = m[3, ])
}

# For each row the smallest value within halfwidth, then the largest of
# those within halfwidth: NA without a row or a value to take.
baseline_by_definition <- function(points, halfwidth) {
  x <- as.double(points[, 1])
  y <- as.double(points[, 2])
  near <- function(i) which(!is.na(x) & x[i] - halfwidth < x & x < x[i] + halfwidth)
  pick <- function(values, f) {
    values <- values[!is.na(values)]
    if (length(values) == 0) NA_real_ else f(values)
  }
  lows <- vapply(seq_along(x), function(i) pick(y[near(i)], min), numeric(1))
  vapply(seq_along(x), function(i) pick(lows[near(i)], max), numeric(1))
}
