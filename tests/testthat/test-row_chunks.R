test_that("row_chunks() cuts a matrix into consecutive chunks that stack back", {
  points <- pts(1:7, c(3, 1, 4, 1, 5, 9, 2))
  for (n in c(1, 2, 3, 7, 9)) {
    chunks <- row_chunks(points, n)
    expect_length(chunks, n)
    expect_identical(do.call(rbind, chunks), points)
  }
  expect_identical(vapply(row_chunks(points, 3), nrow, integer(1)), c(2L, 3L, 2L))
  expect_error(row_chunks(1:3, 2), "`points` must be a matrix or a data frame, not an integer vector", fixed = TRUE)
  expect_error(row_chunks(points, 0), "`n` must be a single whole number of 1 or more, not 0", fixed = TRUE)
  expect_error(row_chunks(points, 1.5), "not 1.5", fixed = TRUE)
  expect_error(row_chunks(points, c(1, 2)), "not a double vector", fixed = TRUE)
})

test_that("row_chunks() cuts data frames, whose empty chunks keep their columns' classes", {
  t0 <- as.POSIXct("2026-01-01", tz = "America/New_York")
  frame <- data.frame(time = t0 + 1:3, day = as.Date("2026-01-01") + 1:3,
                      station = factor(c("a", "b", "a")), value = c(1.5, NA, 2))
  chunks <- row_chunks(frame, 5)
  expect_identical(vapply(chunks, nrow, integer(1)), c(1L, 0L, 1L, 0L, 1L))
  for (chunk in chunks) {
    expect_identical(lapply(chunk, class), lapply(frame, class))
    expect_identical(attr(chunk$time, "tzone"), "America/New_York")
  }
  stacked <- do.call(rbind, chunks)
  rownames(stacked) <- NULL
  expect_identical(stacked, frame)
  # A whole number of class integer64 is refused, not read as its bits
  # (which give no chunks, and every row lost).
  skip_if_not_installed("bit64")
  expect_tolvarin_error(row_chunks(pts(1:4, 1:4), bit64::as.integer64(2)), "n",
                        "`n` must be a single whole number of 1 or more")
})
