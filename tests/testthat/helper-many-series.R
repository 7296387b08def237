# Many series in one frame, and the loop over them that answers with `by`
# must equal.

# The rows of each series, in order of first appearance: rows whose key
# columns all match() one another (so -0 and +0 are one key, NA and NaN two).
rows_of_series <- function(frame, by) {
  codes <- lapply(frame[by], function(key) {
    if (inherits(key, "POSIXlt")) key <- as.POSIXct(key)
    if (!is.factor(key)) key <- unclass(key)
    match(key, key)
  })
  code <- do.call(paste, codes)
  lapply(unique(code), function(k) which(code == k))
}

# A frame of `rows` shuffled readings from a small pool (ties, -0 and +0,
# NA, NaN, infinite values and positions), in series keyed by one column
# of each atomic class and by two columns together.
# With `whole`, positions are whole numbers (from `whole` on): series are
# then windowed by moving each along past the others, which a start near
# 2^52 rules out.
series_frame <- function(rows, whole = NULL) {
  pool <- c(-2, -1, negative_zero, 0, 1, 1.5, 2, 3, Inf, -Inf, NA, NaN)
  pick <- function(values) values[sample(length(values), rows, replace = TRUE)]
  positions <- if (is.null(whole)) c(pool[is.finite(pool)], NA, Inf, 0.25, 2.5)
    else c(whole + c(negative_zero, 0:4), NA, -Inf)
  data.frame(
    x = pick(positions),
    y = pick(pool),
    chr = pick(c("a", "b", NA)),
    fct = factor(pick(c("u", "v", NA)), levels = c("v", "w", "u")),
    int = pick(c(3L, -1L, NA)),
    dbl = pick(c(negative_zero, 0, NA, NaN, 1e300)),
    lgl = pick(c(TRUE, FALSE, NA)),
    day = as.Date("2024-01-01") + pick(c(0, 1, NA)),
    time = as.POSIXct("2024-01-01", tz = "UTC") + pick(c(0.5, 1, NA)),
    stringsAsFactors = FALSE
  )
}

series_key_sets <- list("chr", "fct", "int", "dbl", "lgl", "day", "time", c("chr", "dbl"))

# f(frame[rows, c("x", "y")], rows) for each series, bound together with
# the key columns (of each series' first row) first, as `by` answers.
loop_over_series <- function(frame, by, f) {
  parts <- lapply(rows_of_series(frame, by), function(rows) {
    got <- f(frame[rows, c("x", "y")], rows)
    got$row <- rows[got$row]
    cbind(frame[rep(rows[1], nrow(got)), by, drop = FALSE], got)
  })
  if (length(parts) == 0) {
    parts <- list(cbind(frame[0, by, drop = FALSE], f(frame[0, c("x", "y")], integer())))
  }
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}
