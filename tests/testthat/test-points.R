# peakvalues() and peakvalues_batch() over data frames: the frame's first two
# columns as numbers, bounds of the positions' kind; a matrix as always.

frames_of <- function(frame) {
  frames <- list(base = frame)
  if (requireNamespace("tibble", quietly = TRUE)) frames$tibble <- tibble::as_tibble(frame)
  if (requireNamespace("data.table", quietly = TRUE)) frames$data.table <- data.table::as.data.table(frame)
  frames
}

test_that("a data frame of any kind answers as the matrix of its first two columns", {
  set.seed(20261225)
  frame <- data.frame(x = random_points(40)[, 1], y = random_points(40)[, 2], label = sample(letters, 40, TRUE))
  matrix <- cbind(frame$x, frame$y)
  starts <- c(-3, 0, negative_zero, 1, NA, 2)
  stops <- c(3, 2, 1.5, 3, 1, 2)
  for (f in frames_of(frame)) {
    expect_bits(peakvalues_batch(f, starts, stops), peakvalues_batch(matrix, starts, stops))
    expect_bits(peakvalues(f, -3, 3), peakvalues(matrix, -3, 3))
  }
  integers <- data.frame(x = 1:4, y = c(TRUE, FALSE, NA, TRUE))
  expect_bits(peakvalues_batch(integers, 0:1, c(5L, 3L)), matrix(c(1, 1, 0, 2), 2))
})

test_that("time positions take bounds of their kind and answer in their numbers", {
  t0 <- as.POSIXct("2024-01-01 00:00", tz = "America/New_York")
  cases <- list(
    list("POSIXct", data.frame(t = t0 + c(0, 60, 120), v = c(1, 3, 2)), t0, t0 + 100, c(3, as.double(t0) + 60)),
    list("POSIXlt bounds", data.frame(t = t0 + c(0, 60, 120), v = c(1, 3, 2)), as.POSIXlt(t0), as.POSIXlt(t0 + 100), c(3, as.double(t0) + 60)),
    list("Date", data.frame(d = as.Date("2024-05-01") + 0:2, v = c(1, 3, 2)), as.Date("2024-04-30"), as.Date("2024-05-02"), c(1, as.double(as.Date("2024-05-01")))),
    list("difftime in other units", data.frame(d = as.difftime(c(1, 2, 3), units = "hours"), v = c(1, 3, 2)), as.difftime(90, units = "mins"), as.difftime(4, units = "hours"), c(3, 2))
  )
  for (case in cases) {
    expect_identical(peakvalues(case[[2]], case[[3]], case[[4]]), case[[5]], label = case[[1]])
    expect_identical(peakvalues_batch(case[[2]], case[[3]], case[[4]]), matrix(case[[5]], 2), label = case[[1]])
  }
})

test_that("refused columns and bounds name the argument and what it got", {
  numbers <- data.frame(x = 1:3, y = c(1, 3, 2))
  times <- data.frame(t = Sys.time() + 1:3, y = 1:3)
  cases <- list(
    list(quote(peakvalues(data.frame(x = c("1", "2"), y = 1:2), 0, 3)), "`points` must be a data frame whose column \"x\" holds numbers, times or dates, not a character vector of length 2."),
    list(quote(peakvalues(data.frame(x = 1:2, y = factor(c("a", "b"))), 0, 3)), "`points` must be a data frame whose column \"y\" holds numbers, times or dates, not a factor of length 2."),
    list(quote(peakvalues_batch(data.frame(x = 1), 0, 3)), "`points` must be a matrix or data frame of at least 2 columns, not one of 1."),
    list(quote(peakvalues_batch(data.frame(value = 1, position = 2), 0, 3)), "`points` must be positions, then values, not columns named \"value\" and \"position\" in that order; choose them with `columns = c(\"position\", \"value\")`."),
    list(quote(peakvalues(numbers, factor("6"), 9)), "`pstart` must be numbers, as the positions are, not a factor."),
    list(quote(peakvalues_batch(times, 0, 1)), "`pstops` must be POSIXct times, as the positions are, not a double vector."),
    list(quote(peakvalues(cbind(1:3, 1:3), factor("6"), 9)), "`pstart` must be numbers, times or dates, not a factor."),
    list(quote(peakvalues_batch(cbind(1:3, 1:3), 0, factor(c(2, 3)))), "`pstops` must be numbers, times or dates, not a factor of length 2.")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "tolvarin_error_argument")
    expect_identical(conditionMessage(err), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("a matrix keeps what it always gave, and a POSIXlt bound is its POSIXct", {
  points <- cbind(c(1, 2, 3), c(4, 5, 6))
  t0 <- as.POSIXct("2024-01-01", tz = "UTC")
  times <- cbind(as.double(t0) + 1:3, 1:3)
  expect_identical(peakvalues(times, as.POSIXlt(t0), t0 + 2.5), c(2, as.double(t0) + 2))
  expect_identical(peakvalues(points, as.Date("1970-01-01"), 2.5), c(5, 2))
  expect_error(peakvalues(points, "a", 5), class = "Rcpp::not_compatible")
  expect_error(peakvalues(data.frame(x = 1, y = 2), 0, 5), NA)
})
