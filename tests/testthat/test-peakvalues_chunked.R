test_that("peakvalues_chunked() gives one call's answers, however the chunks are answered", {
  set.seed(20)
  points <- random_points(40)
  starts <- sample(c(-3, -1, 0, 1.5, 2, NA), 30, replace = TRUE)
  stops <- sample(c(-1, 0, 1.5, 2, 4, Inf), 30, replace = TRUE)
  whole <- peakvalues_batch(points, starts, stops)
  chunks <- cut_after(points, c(0, 7, 7, 19, 33))
  files <- vapply(seq_along(chunks), function(k) tempfile(fileext = ".rds"), "")
  on.exit(unlink(files))
  for (k in seq_along(chunks)) saveRDS(chunks[[k]], files[k])
  expect_bits(peakvalues_chunked(chunks, starts, stops), whole)
  expect_bits(peakvalues_chunked(files, starts, stops, read = readRDS), whole)
  expect_bits(peakvalues_chunked(chunks, starts, stops, engine = lapply), whole)
  expect_bits(peakvalues_chunked(as.list(files), starts, stops, read = readRDS,
                                 engine = lapply), whole)
  expect_bits(peakvalues_chunked(list(), starts, stops),
              peakvalues_batch(points[0, ], starts, stops))
})

test_that("the windows are read as peakvalues_batch() reads them, and refused once, naming them", {
  points <- pts(1:9, c(1, 4, 2, 1, 3, 3, 1, 0.5, 0.6))
  frame <- data.frame(x = points[, 1], y = points[, 2])
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  # Every chunk is read, so that a refusal before any chunk shows as no read.
  read <- function(chunk) {
    reads <<- reads + 1
    chunk
  }
  refused <- list(
    list(data.frame(start = double(0), stop = double(0)), 9, "pstarts",
         "`pstarts` must be numbers, times or dates, not a data frame."),
    list(list(0), 9, "pstarts", "`pstarts` must be numbers, times or dates, not a list."),
    list(0, list(9, 10), "pstops", "`pstops` must be numbers, times or dates, not a list of length 2."),
    list(function() 0, 9, "pstarts", "`pstarts` must be numbers, times or dates, not a function."),
    list(0, new.env(), "pstops", "`pstops` must be numbers, times or dates, not an environment."),
    list(NULL, 9, "pstarts", "`pstarts` must be numbers, times or dates, not NULL."),
    list("0", 9, "pstarts", "`pstarts` must be numbers, times or dates, not \"0\"."),
    list(factor(0), 9, "pstarts", "`pstarts` must be numbers, times or dates, not a factor."),
    list(c(0, 1), c(5, 6, 9), "pstarts", "`pstarts` must be as long as `pstops` (3), not of length 2."),
    list(0, c(5, 9), "pstarts", "`pstarts` must be as long as `pstops` (2), not of length 1.")
  )
  for (case in refused) {
    for (chunks in list(row_chunks(points, 3), row_chunks(frame, 3), list())) {
      for (engine in list(NULL, lapply)) {
        reads <- 0
        expect_tolvarin_error(peakvalues_chunked(chunks, case[[1]], case[[2]], read = read,
                                                 engine = engine), case[[3]], case[[4]])
        expect_identical(reads, 0)
      }
    }
  }
  # What the batch takes, taken alike: integers, logicals, times for a
  # matrix, a POSIXlt time as its POSIXct.
  taken <- list(list(0L, 9L), list(TRUE, 9), list(NA, 9), list(.POSIXct(1, tz = "UTC"), 9),
                list(matrix(c(0, 3)), c(9, 9)))
  for (case in taken) {
    expect_bits(peakvalues_chunked(row_chunks(points, 4), case[[1]], case[[2]]),
                peakvalues_batch(points, case[[1]], case[[2]]))
  }
  times <- data.frame(time = t0 + 1:9, y = points[, 2])
  expect_bits(peakvalues_chunked(row_chunks(times, 4), as.POSIXlt(t0), t0 + 5),
              peakvalues_batch(times, as.POSIXlt(t0), t0 + 5))
})
