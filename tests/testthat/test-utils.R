# A frame comes back in the class of the data frame it came from.

test_that("a data.table in gives a data.table out, with and without by", {
  skip_if_not_installed("data.table")
  frame <- data.frame(sensor = c("b", "a", "b", "a"), time = c(1, 2, 3, 4), level = c(5, 7, 6, 8))
  table <- data.table::as.data.table(frame)
  calls <- list(
    function(points) window_peaks(points, 0, c(2.5, 5), columns = c("time", "level")),
    function(points) window_peaks(points, 0, c(2.5, 5), by = "sensor"),
    function(points) window_peaks(points, 0, 5, by = "sensor", groups = c("a", "c"))
  )
  for (f in calls) {
    got <- f(table)
    expect_s3_class(got, "data.table")
    expect_identical(as.data.frame(got), f(frame))
    # One that data.table itself can add a column to by reference.
    data.table::set(got, j = "more", value = seq_len(nrow(got)))
    expect_identical(got$more, seq_len(nrow(got)))
  }
})

test_that("a tibble in gives a tibble out, a grouped one a plain tibble", {
  skip_if_not_installed("tibble")
  frame <- data.frame(sensor = c("b", "a", "b", "a"), time = c(1, 2, 3, 4), level = c(5, 7, 6, 8))
  tib <- tibble::as_tibble(frame)
  for (points in list(tib, structure(tib, class = c("grouped_df", class(tib))))) {
    got <- window_peaks(points, 0, c(2.5, 5), by = "sensor")
    expect_identical(class(got), c("tbl_df", "tbl", "data.frame"))
    expect_identical(as.data.frame(got), window_peaks(frame, 0, c(2.5, 5), by = "sensor"))
  }
  # Of any other data frame, and of a matrix, a plain data frame.
  other <- structure(frame, class = c("mine", "data.frame"))
  expect_identical(class(window_peaks(other, 0, 5, by = "sensor")), "data.frame")
  expect_identical(class(window_peaks(cbind(1:2, 3:4), 0, 5)), "data.frame")
})

test_that("places among positions in order are findInterval()'s, halved or not", {
  set.seed(20240612)
  # Past 1024 positions for each bound, each is found by halving.
  for (n in c(0, 1, 7, 5000)) {
    x <- sort(sample(c(-Inf, -1, negative_zero, 0, 0.5, 2, Inf), n, replace = TRUE))
    for (k in c(1, 3, 20)) {
      v <- sample(c(-Inf, -2, -1, negative_zero, 0, 0.25, 0.5, 2, 3, Inf, NA, NaN), k,
                  replace = TRUE)
      for (left_open in c(FALSE, TRUE)) {
        expect_identical(sorted_places(x, v, left_open), findInterval(v, x, left.open = left_open),
                         label = sprintf("%d positions, %d bounds, left_open %s", n, k, left_open))
      }
    }
  }
})
