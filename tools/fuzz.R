# Random calls of both routines with arguments of every kind and shape,
# under random warning settings. Each call must end as a plain R model of
# the routine predicts: the documented error (class and message), or the
# model's result bit for bit, with the model's warnings in order. R's memory
# must not grow over the run. Prints what it saw; exits non-zero on any
# violation. Usage: Rscript tools/fuzz.R [calls] [seed]
suppressPackageStartupMessages(library(tolvarin))

args <- commandArgs(trailingOnly = TRUE)
calls <- if (length(args) >= 1) as.integer(args[1]) else 10000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 20261220L
set.seed(seed)

# ---- random arguments --------------------------------------------------------

# -0 is made here, at top level: written as a literal inside a function, it
# can turn into +0, since R's byte compiler keeps one constant for values
# that are identical(), and identical(-0, 0) is TRUE.
negative_zero <- -0
numbers <- c(-Inf, -2, -1, negative_zero, 0, 0.5, 1, 1.5, 2, 3, Inf, NA, NaN)

values_of <- function(type, n) {
  switch(type,
    double = sample(numbers, n, replace = TRUE),
    integer = sample(c(-2L, 0L, 1L, 2L, 3L, NA), n, replace = TRUE),
    logical = sample(c(TRUE, FALSE, NA), n, replace = TRUE),
    complex = complex(real = sample(numbers, n, replace = TRUE),
                      imaginary = sample(c(0, 0, 0, 1, NA), n, replace = TRUE)),
    raw = as.raw(sample(0:3, n, replace = TRUE)),
    character = sample(c("1", "a", NA), n, replace = TRUE),
    list = as.list(sample(numbers, n, replace = TRUE)),
    NULL = NULL
  )
}

types <- c("double", "integer", "logical", "complex", "raw", "character", "list", "NULL")
type_weights <- c(8, 2, 1, 1, 1, 1, 1, 1)

random_points <- function() {
  type <- sample(types, 1, prob = type_weights)
  shape <- sample(c("matrix", "vector", "array", "data.frame"), 1, prob = c(12, 1, 1, 1))
  rows <- sample(c(0:6, 20, 50), 1)
  cols <- sample(0:3, 1, prob = c(1, 2, 8, 2))
  if (type == "NULL") return(NULL)
  switch(shape,
    matrix = {
      v <- values_of(type, rows * cols)
      if (is.null(v)) v <- list()
      matrix(v, nrow = rows, ncol = cols)
    },
    vector = values_of(type, rows),
    array = array(values_of(type, 8), c(2, 2, 2)),
    data.frame = data.frame(x = sample(numbers, rows, TRUE), y = sample(numbers, rows, TRUE))
  )
}

random_bounds <- function(n) {
  type <- sample(types, 1, prob = c(12, 2, 1, 1, 1, 1, 1, 1))
  if (type == "NULL") return(NULL)
  v <- values_of(type, n)
  if (type == "double" && n == 1 && runif(1) < 0.1) v <- matrix(v)
  v
}

# ---- the model ----------------------------------------------------------------

not_compatible <- function(x) {
  sprintf("Not compatible with requested type: [type=%s; target=double].", typeof(x))
}

# The conversion of one argument: an error, or the double value and the
# warnings the coercion raises.
convert <- function(x, rule) {
  accepted <- typeof(x) %in% c("double", "integer", "logical", "complex", "raw")
  if (rule == "bound" && length(x) != 1) {
    return(list(error = c("Rcpp::not_compatible",
                          sprintf("Expecting a single value: [extent=%d].", length(x)))))
  }
  if (!accepted) return(list(error = c("Rcpp::not_compatible", not_compatible(x))))
  warnings <- character()
  value <- withCallingHandlers(
    { y <- x; storage.mode(y) <- "double"; y },
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (rule == "matrix" && length(dim(value)) != 2) {
    return(list(error = c("Rcpp::not_a_matrix", "Not a matrix."), warnings = warnings))
  }
  list(value = value, warnings = warnings)
}

bounds_warning <- function(index, size) {
  sprintf("subscript out of bounds (index %.0f >= vector size %.0f)", index, size)
}

# The window scan, reading an element past the end as NA after its warning.
scan <- function(points, pstart, pstop) {
  if (ncol(points) >= 2) return(scan_complete(points, pstart, pstop))
  r <- nrow(points)
  size <- length(points)
  read <- function(k) if (k < size) points[k + 1] else NA_real_
  warnings <- character()
  inside <- FALSE
  best <- NULL
  for (i in seq_len(r) - 1) {
    if (i >= size) warnings <- c(warnings, bounds_warning(i, size))
    x <- read(i)
    if (!isTRUE(pstart < x && x < pstop)) next
    inside <- TRUE
    if (i + r >= size) warnings <- c(warnings, bounds_warning(i + r, size))
    y <- read(i + r)
    if (is.na(y)) next
    if (is.null(best) || y > best[1]) best <- c(y, x)
  }
  pair <- if (!is.null(best)) best else if (inside) c(NA_real_, NA_real_) else c(0, NA_real_)
  list(pair = pair, warnings = warnings)
}

# The same for a matrix of two or more columns, which never warns, in
# vector form (large inputs, which the batch answers from the sorted rows).
scan_complete <- function(points, pstart, pstop) {
  x <- points[, 1]
  y <- points[, 2]
  inside <- which(!is.na(x) & pstart < x & x < pstop)
  valued <- inside[!is.na(y[inside])]
  pair <- if (length(valued) > 0) {
    best <- valued[which.max(y[valued])]
    c(y[best], x[best])
  } else if (length(inside) > 0) c(NA_real_, NA_real_) else c(0, NA_real_)
  list(pair = pair, warnings = character())
}

# Values for many rows: from a small pool in no order, or rising or
# falling with the row (so that one pass lets most rows past its sieve),
# with ties, missing values and both zeros among them.
random_values <- function(rows) {
  pool <- c(round(rnorm(30)), NA, NaN, Inf, -Inf, negative_zero, 0)
  y <- switch(sample(c("pool", "rising", "falling"), 1, prob = c(4, 1, 1)),
    pool = sample(pool, rows, replace = TRUE),
    rising = sort(round(rnorm(rows), 1)),
    falling = sort(round(rnorm(rows), 1), decreasing = TRUE)
  )
  odd <- sample(rows, rows %/% 50)
  replace(y, odd, sample(pool, length(odd), replace = TRUE))
}

# Now and then a large double matrix, so that the batch takes its other
# ways of answering: with 5000 to 12000 rows, one pass over the rows takes
# over from one scan per window at about 10 windows, and the rows in
# position order at a fortieth of the rows (sorted positions go to those
# from 3 windows on). The window counts are spread evenly on a log scale over both
# switch-overs; positions are sorted or not, with ties, gaps and infinities.
random_large <- function() {
  rows <- sample(5000:12000, 1)
  x <- sample(c(round(runif(rows), 3), NA, NaN, Inf, -Inf, negative_zero), rows, replace = TRUE)
  if (runif(1) < 0.4) x <- sort(x, na.last = runif(1) < 0.5)
  if (runif(1) < 0.2) x[sample(rows, rows %/% 10)] <- NA
  points <- cbind(x, random_values(rows))
  n <- round(exp(runif(1, log(2), log(2000))))
  starts <- sample(c(round(runif(n), 2), NA, -Inf), n, replace = TRUE)
  list(points = points, a = starts,
       b = starts + sample(c(0.001, 0.01, 0.3, 2, -0.1, NaN, Inf), n, replace = TRUE))
}

# Now and then a cluster of more rows than the sorted rows sort within the
# caches (65,536), mostly zeros of both signs among denormals or positions
# skewed over many orders of magnitude, either side of zero, either zero
# first: the sort splits such a cluster by the bits of the positions' keys,
# where the two zeros must stay together. Bounds come from a small pool, so
# that the model answers each distinct window once.
random_deep <- function() {
  rows <- sample(60000:140000, 1)
  others <- sample(c(-1, 1), 1) * sample(list(
    c(5e-324, 1e-322, 3e-320, 2e-310, 2.2e-308),
    c(1e-300, 1e-250, 1e-200, 1e-150, 1e-100, 0.5)
  ), 1)[[1]]
  x <- sample(c(negative_zero, 0, others), rows, replace = TRUE,
              prob = c(1, 1, rep(1 / length(others), length(others))))
  x[1] <- sample(c(negative_zero, 0), 1)
  y <- c(NA, sample(c(-1, negative_zero, 0, 1, 2, NA), rows - 1, replace = TRUE))
  bounds <- c(-1, -1e-250, -1e-300, -5e-324, negative_zero, 0, 5e-324, 1e-300, 1e-250, 1, NA)
  n <- round(exp(runif(1, log(2), log(2e4))))
  list(points = cbind(x, y), a = sample(bounds, n, replace = TRUE),
       b = sample(bounds, n, replace = TRUE))
}

# Now and then a window centred on every point (peak picking), in the order
# of the rows, of the positions, or in no order, over positions sorted (with
# gaps, repeats and infinite ends) or not: the sweep, the windows taken in
# the order of their starts, and whatever they hand over to.
random_every_point <- function() {
  rows <- sample(1000:4000, 1)
  x <- round(runif(rows, 0, 100), sample(0:2, 1))
  x <- switch(sample(c("sorted", "gaps", "infinite", "shuffled"), 1),
    sorted = sort(x),
    gaps = replace(sort(x), sample(rows, rows %/% 10), NaN),
    infinite = c(-Inf, sort(x[-(1:2)]), Inf),
    shuffled = x
  )
  y <- sample(c(round(rnorm(20)), NA, NaN, Inf, -Inf, negative_zero, 0), rows, replace = TRUE)
  h <- sample(c(0.01, 0.3, 2, 30), 1)
  centres <- switch(sample(c("rows", "positions", "none"), 1),
    rows = x, positions = sort(x, na.last = TRUE), none = sample(x))
  list(points = cbind(x, y), a = centres - h, b = centres + h)
}

# Now and then long windows in position order, side by side or
# overlapping a few times, or with short ones among them that break the
# order: the sweep reads chunks of them window by window, sweeps others, and
# hands the rest over at a break.
random_long_in_order <- function() {
  rows <- sample(3000:9000, 1)
  x <- round(runif(rows, 0, 100), sample(1:2, 1))
  x <- switch(sample(c("sorted", "gaps", "shuffled"), 1),
    sorted = sort(x), gaps = replace(sort(x), sample(rows, rows %/% 10), NaN), shuffled = x)
  width <- sample(c(0.2, 0.6, 2, 8), 1)
  starts <- seq(runif(1, -1, 1), 100, by = width / sample(c(1, 1.5, 3, 8), 1))
  long <- starts + width
  short <- starts + width / 20
  stops <- ifelse(runif(length(starts)) < sample(c(0, 0.1, 0.5), 1), short, long)
  list(points = cbind(x, random_values(rows)), a = starts, b = stops)
}

# The events of a call in order (warnings, then an error or a result).
model <- function(batch, points, a, b) {
  events <- list()
  # A data frame is its two columns as a matrix, with bounds that must be
  # plain numbers like its positions (checked in R, stops first).
  if (is.data.frame(points)) {
    names <- if (batch) c("pstops", "pstarts") else c("pstop", "pstart")
    for (k in 1:2) {
      x <- list(b, a)[[k]]
      if (!typeof(x) %in% c("double", "integer", "logical") || is.array(x)) {
        message <- sprintf("`%s` must be numbers, as the positions are, not %s.",
                           names[k], tolvarin:::describe(x))
        return(list(list(kind = "error", class = "tolvarin_error_argument", message = message)))
      }
    }
    points <- cbind(points$x, points$y)
    a <- as.double(a)
    b <- as.double(b)
  }
  rules <- if (batch) c("vector", "vector") else c("bound", "bound")
  converted <- list()
  for (k in 1:3) {
    x <- list(b, a, points)[[k]]
    rule <- c(rules, "matrix")[k]
    conv <- convert(x, rule)
    for (w in conv$warnings) events[[length(events) + 1]] <- list(kind = "warning", message = w)
    if (!is.null(conv$error)) {
      events[[length(events) + 1]] <- list(kind = "error", class = conv$error[1], message = conv$error[2])
      return(events)
    }
    converted[[k]] <- conv$value
  }
  stops <- as.vector(converted[[1]])
  starts <- as.vector(converted[[2]])
  m <- converted[[3]]
  if (batch && length(starts) != length(stops)) {
    events[[length(events) + 1]] <- list(kind = "error", class = "Rcpp::exception",
                                         message = "pstarts and pstops must have equal length")
    return(events)
  }
  # A matrix of two or more columns never warns, so each distinct window is
  # answered once: windows whose bounds compare equal (or are missing alike)
  # have the same answer.
  windows <- complex(real = starts, imaginary = stops)
  once <- if (ncol(m) >= 2) match(windows, windows) else seq_along(windows)
  pairs <- vector("list", length(starts))
  for (i in seq_along(starts)) {
    if (once[i] < i) {
      pairs[[i]] <- pairs[[once[i]]]
      next
    }
    s <- scan(m, starts[i], stops[i])
    for (w in s$warnings) events[[length(events) + 1]] <- list(kind = "warning", message = w)
    pairs[[i]] <- s$pair
  }
  result <- if (!batch) pairs[[1]] else matrix(as.numeric(unlist(pairs)), nrow = 2)
  events[[length(events) + 1]] <- list(kind = "result", value = result)
  events
}

# ---- one call under one warning setting ---------------------------------------

run <- function(batch, points, a, b, mode) {
  f <- if (batch) peakvalues_batch else peakvalues
  seen <- character()
  old <- options(warn = if (mode == "warn2") 2 else 0)
  on.exit(options(old))
  outcome <- tryCatch({
    value <- if (mode == "catch") {
      tryCatch(f(points, a, b), warning = function(w) structure(list(w), class = "caught"))
    } else if (mode == "warn2") {
      f(points, a, b)  # no calling handler: it would muffle the warning first
    } else {
      withCallingHandlers(f(points, a, b), warning = function(w) {
        seen <<- c(seen, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    }
    if (inherits(value, "caught")) {
      list(kind = "warning", message = conditionMessage(value[[1]]))
    } else {
      list(kind = "result", value = value)
    }
  }, error = function(e) list(kind = "error", class = class(e)[1], message = conditionMessage(e),
                              classes = class(e)))
  outcome$warnings <- seen
  outcome
}

# What the call must have ended in, by mode.
expected <- function(events, mode) {
  warnings <- Filter(function(e) e$kind == "warning", events)
  last <- events[[length(events)]]
  if (mode == "count" || length(warnings) == 0) {
    last$warnings <- vapply(warnings, `[[`, "", "message")
    return(last)
  }
  first <- warnings[[1]]
  if (mode == "catch") return(c(first, list(warnings = character())))
  list(kind = "error", class = "simpleError",
       message = paste("(converted from warning)", first$message), warnings = character())
}

same <- function(got, want) {
  if (got$kind != want$kind || !identical(got$warnings, want$warnings)) return(FALSE)
  switch(got$kind,
    result = identical(got$value, want$value, num.eq = FALSE),
    warning = identical(got$message, want$message),
    error = identical(got$message, want$message) &&
      (want$class == "simpleError" ||
         identical(got$classes, c(want$class, "C++Error", "error", "condition")) ||
         want$class == "tolvarin_error_argument" &&
           identical(got$classes, c(want$class, "tolvarin_error", "error", "condition")))
  )
}

# ---- the run --------------------------------------------------------------------

# Measured from call 200 on, once R has compiled this script's functions.
memory_mb <- function() sum(gc(full = TRUE)[, 2])
warm_up <- min(200L, calls)
before <- NA

counts <- list(calls = 0, results = 0, warnings = 0)
errors <- list()
violations <- 0
for (k in seq_len(calls)) {
  if (k == warm_up) before <- memory_mb()
  batch <- runif(1) < 0.5
  points <- random_points()
  if (batch && runif(1) < 0.05) {
    large <- switch(sample(c("deep", "every", "long", "large"), 1, prob = c(2, 2, 2, 6)),
                    deep = random_deep(), every = random_every_point(),
                    long = random_long_in_order(), large = random_large())
    points <- large$points
    a <- large$a
    b <- large$b
  } else if (batch) {
    n <- sample(0:12, 1)
    a <- random_bounds(n)
    b <- random_bounds(if (runif(1) < 0.1) sample(0:3, 1) else n)
  } else {
    a <- random_bounds(sample(c(1, 1, 1, 1, 0, 2), 1))
    b <- random_bounds(sample(c(1, 1, 1, 1, 0, 2), 1))
  }
  mode <- sample(c("count", "warn2", "catch"), 1, prob = c(3, 1, 1))
  got <- run(batch, points, a, b, mode)
  want <- expected(model(batch, points, a, b), mode)
  counts$calls <- counts$calls + 1
  counts$warnings <- counts$warnings + length(got$warnings) + (got$kind == "warning")
  if (got$kind == "result") counts$results <- counts$results + 1
  if (got$kind == "error") {
    errors[[got$class]] <- (if (is.null(errors[[got$class]])) 0 else errors[[got$class]]) + 1
  }
  if (!same(got, want)) {
    violations <- violations + 1
    if (violations <= 5) {
      cat("VIOLATION in call", k, "(", if (batch) "batch" else "single", mode, ")\n")
      str(list(points = points, a = a, b = b, got = got, want = want))
    }
  }
}

growth <- memory_mb() - before
cat(sprintf("%d calls: %d results, %d warnings seen\n", counts$calls, counts$results, counts$warnings))
cat("errors by class:\n")
for (cls in sort(names(errors))) cat(sprintf("  %-22s %d\n", cls, errors[[cls]]))
cat(sprintf("R memory growth over the run: %.2f MB\n", growth))
if (growth > 5) {
  cat("VIOLATION: memory grew\n")
  violations <- violations + 1
}
cat(sprintf("%d violations\n", violations))
quit(status = if (violations > 0) 1 else 0)
