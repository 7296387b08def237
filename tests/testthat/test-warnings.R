bounds_message <- function(index, size) {
  sprintf("subscript out of bounds (index %d >= vector size %d)", index, size)
}

collect_warnings <- function(expr) {
  messages <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, messages = messages)
}

with_warn <- function(level, expr) {
  old <- options(warn = level)
  on.exit(options(old))
  expr
}

test_that("a one-column matrix warns once per inside row, in row order", {
  one <- matrix(c(1, 5, 9, 2), ncol = 1)
  cases <- list(
    list(3, 4, c(0, NA), character()),
    list(0, 1.5, c(NA, NA), bounds_message(4L, 4L)),
    list(0, 3, c(NA, NA), bounds_message(c(4L, 7L), 4L)),
    list(0, 6, c(NA, NA), bounds_message(c(4L, 5L, 7L), 4L)),
    list(0, 10, c(NA, NA), bounds_message(4:7, 4L))
  )
  for (case in cases) {
    got <- collect_warnings(peakvalues(one, case[[1]], case[[2]]))
    expect_bits(got$value, as.numeric(case[[3]]))
    expect_identical(got$messages, case[[4]])
  }
  three <- matrix(c(1, 5, 9), ncol = 1)
  expect_warning(peakvalues(three, 0, 2), bounds_message(3L, 3L), fixed = TRUE)
})

test_that("a matrix without columns warns once per row and finds nothing", {
  none <- matrix(numeric(0), nrow = 3, ncol = 0)
  got <- collect_warnings(peakvalues(none, -Inf, Inf))
  expect_bits(got$value, c(0, NA))
  expect_identical(got$messages, bounds_message(0:2, 0L))
})

test_that("batch warns once per window for each inside row", {
  one <- matrix(c(1, 5, 9), ncol = 1)
  got <- collect_warnings(peakvalues_batch(one, c(0, 4, 20), c(6, 10, 30)))
  expect_bits(got$value, matrix(c(NA, NA, NA, NA, 0, NA), nrow = 2))
  expect_identical(got$messages, bounds_message(c(3L, 4L, 4L, 5L), 3L))
})

test_that("the bounds warning is a simple warning naming the call", {
  one <- matrix(c(1, 5, 9), ncol = 1)
  w <- tryCatch(peakvalues(one, 0, 2), warning = identity)
  expect_s3_class(w, "simpleWarning")
  expect_identical(conditionCall(w), quote(peakvalues(one, 0, 2)))
})

# The warnings name the call R's own warning gives them: that of the
# function that made the .Call, whether the byte-code interpreter runs it
# or not, and no call from the top level; as warnings and as the errors
# options(warn = 2) makes of them.
batch_routine <- function() getNativeSymbolInfo("_tolvarin_peakvalues_batch_cpp", "tolvarin")
single_routine <- function() getNativeSymbolInfo("_tolvarin_peakvalues_cpp", "tolvarin")

is_compiled <- function(f) {
  !is.null(tryCatch(compiler::disassemble(f), error = function(e) NULL))
}

# Callers that make the .Call themselves, not compiled: defined and called
# with the JIT off and sources kept.
plain_callers <- function() {
  old <- options(keep.source = TRUE)
  on.exit(options(old))
  batch <- batch_routine()
  single <- single_routine()
  list(
    bounds = function(points, s) .Call(batch, points, s, 10),
    single_bounds = function(points, s) .Call(single, points, s, 10),
    imaginary = function(points, s) .Call(batch, points, s, 10)
  )
}

without_jit <- function(expr) {
  old <- compiler::enableJIT(0)
  on.exit(compiler::enableJIT(old))
  expr
}

test_that("the warnings name the function that made the .Call, compiled or not", {
  one <- matrix(c(1, 5, 9), ncol = 1)
  two <- cbind(1:3, c(5, 7, 6))
  plain <- plain_callers()
  compiled <- lapply(plain, compiler::cmpfun)
  cases <- list(
    list("bounds", one, 0, "subscript out of bounds (index 3 >= vector size 3)"),
    list("single_bounds", one, 0, "subscript out of bounds (index 3 >= vector size 3)"),
    list("imaginary", two, 1i, "imaginary parts discarded in coercion")
  )
  without_jit(for (case in cases) {
    for (kind in c("plain", "compiled")) {
      f <- if (kind == "plain") plain[[case[[1]]]] else compiled[[case[[1]]]]
      expect_identical(is_compiled(f), kind == "compiled")
      w <- tryCatch(f(case[[2]], case[[3]]), warning = identity)
      info <- paste(case[[1]], kind)
      expect_identical(conditionMessage(w), case[[4]], info = info)
      expect_identical(conditionCall(w), quote(f(case[[2]], case[[3]])), info = info)
      e <- tryCatch(with_warn(2, f(case[[2]], case[[3]])), error = identity)
      expect_identical(conditionMessage(e), paste("(converted from warning)", case[[4]]),
                       info = info)
      expect_identical(conditionCall(e), quote(f(case[[2]], case[[3]])), info = info)
    }
  })
  # the package's own functions, and the count of the warnings, as before
  w <- tryCatch(peakvalues_batch(two, 1i, 10), warning = identity)
  expect_identical(conditionCall(w), quote(peakvalues_batch(two, 1i, 10)))
  got <- collect_warnings(without_jit(plain$bounds(one, 0)))
  expect_identical(got$messages, bounds_message(3:5, 3L))
})

test_that("from the top level the warnings name no call", {
  skip_if(under_valgrind(), "starts another process")
  got <- run_child(c(
    "calls <- list()",
    "globalCallingHandlers(warning = function(w) {",
    "  calls <<- c(calls, list(conditionCall(w))); invokeRestart('muffleWarning')",
    "})",
    "batch <- getNativeSymbolInfo('_tolvarin_peakvalues_batch_cpp', 'tolvarin')",
    "a <- .Call(batch, matrix(c(1, 5, 9), ncol = 1), 0, 2)",
    "b <- .Call(batch, cbind(1:3, 1:3), 1i, 10)",
    "cat(length(calls), vapply(calls, is.null, NA))"
  ))
  expect_identical(got, "2 TRUE TRUE")
})

memory_used <- function() {
  sum(gc(full = TRUE)[, 2])
}

# Each call gets fresh large arguments; an argument left preserved after a
# jump out of the call would add its megabyte to every round.
expect_no_growth <- function(one_call, rounds = 40) {
  one_call()
  before <- memory_used()
  for (i in seq_len(rounds)) one_call()
  expect_lt(memory_used() - before, 4)
}

test_that("a warning turned into an error releases everything the call held", {
  rows <- 1e5
  fresh_column <- function() matrix(runif(rows), ncol = 1)
  fresh_bounds <- function() runif(rows)
  expect_no_growth(function() {
    expect_error(with_warn(2, peakvalues(fresh_column(), -1, 2)),
                 "subscript out of bounds")
  })
  expect_no_growth(function() {
    caught <- tryCatch(peakvalues_batch(fresh_column(), -1, 2), warning = identity)
    expect_s3_class(caught, "simpleWarning")
  })
  # R's own coercion warning, raised while the later arguments are held
  complex_points <- function() matrix(complex(real = 1:4, imaginary = 1), ncol = 2)
  expect_no_growth(function() {
    expect_error(with_warn(2, peakvalues_batch(complex_points(), fresh_bounds(), fresh_bounds())),
                 "imaginary parts discarded")
  })
  expect_no_growth(function() {
    starts <- complex(real = fresh_bounds(), imaginary = 1)
    caught <- tryCatch(peakvalues_batch(fresh_column(), starts, fresh_bounds()),
                       warning = identity)
    expect_match(conditionMessage(caught), "imaginary parts discarded")
  })
})

test_that("a compact sequence that cannot be expanded releases the arguments held", {
  points <- cbind(1:10, 1:10)
  # compact double sequences of 8 TB: expanding them fails at once, after
  # the arguments that stand later have been converted
  huge_points <- function() {
    x <- 1:1e12
    dim(x) <- c(2e9, 500)
    x
  }
  expect_no_growth(function() {
    expect_error(peakvalues_batch(points, 1:2^40, runif(1e6)), "cannot allocate")
  })
  expect_no_growth(function() {
    expect_error(peakvalues_batch(huge_points(), runif(1e6), runif(1e6)), "cannot allocate")
  })
  expect_error(peakvalues(huge_points(), 0, 1), "cannot allocate")
  expect_identical(peakvalues_batch(points, 1:2, 4:5), matrix(c(3, 3, 4, 4), nrow = 2))
})

test_that("a compact integer sequence that cannot be coerced and expanded leaks nothing", {
  # the coercion of 1:6e7 is a compact double sequence; its expansion, 480
  # MB, does not fit under the limit, and pstops is already held then
  got <- run_child(c(
    "points <- cbind(1:10, 1:10)",
    "used <- function() sum(gc(full = TRUE)[, 2])",
    "# limit",
    "call <- function() tryCatch(peakvalues_batch(points, 1:6e7, rep(5, 2e6)),",
    "  error = conditionMessage)",
    "invisible(call()); invisible(call()); before <- used()",
    "for (i in 1:10) message <- call()",
    "cat(grepl('cannot allocate', message), used() - before < 4, sep = '\\n')"
  ), headroom_mb = 200)
  expect_identical(got, c("TRUE", "TRUE"))
})

test_that("after a jump out of a call the next call is clean", {
  one <- matrix(c(1, 5, 9), ncol = 1)
  expect_error(with_warn(2, peakvalues(one, 0, 2)), "subscript out of bounds")
  expect_error(with_warn(2, peakvalues(cbind(1i, 1), 0, 2)), "imaginary")
  expect_identical(peakvalues(cbind(1:3, c(5, 4, 6)), 0, 4), c(6, 3))
  expect_warning(peakvalues(cbind(1i, 1), 0, 2), "imaginary")
  expect_bits(suppressWarnings(peakvalues(cbind(1 + 1i, 7), 0, 2)), c(7, 1))
})
