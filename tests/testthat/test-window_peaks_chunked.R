# Readings of each kind of position, with ties, missing values and
# positions, and a pool of bounds that fall on the positions.
readings_of <- function(kind, rows) {
  at <- sample(c(0:6, 2.5, NA), rows, replace = TRUE)
  value <- sample(c(-2, -1, negative_zero, 0, 1, 3, NA, NaN, -Inf), rows, replace = TRUE)
  pool <- c(-1, 0, 1, 2.5, 4, 7, NA)
  switch(kind,
    number = list(points = data.frame(x = at, y = value), pool = pool),
    matrix = list(points = cbind(at, value), pool = pool),
    POSIXct = {
      t0 <- as.POSIXct("2026-03-29 00:00", tz = "Europe/Berlin")
      # Bounds in another time zone than the positions.
      list(points = data.frame(time = t0 + 3600 * at, reading = value),
           pool = as.POSIXct(format(t0 + 3600 * pool, tz = "UTC"), tz = "UTC"))
    },
    Date = {
      d0 <- as.Date("2026-01-01")
      list(points = data.frame(day = d0 + at, reading = value), pool = d0 + pool)
    })
}

test_that("window_peaks_chunked() gives window_peaks() over the stacked rows", {
  set.seed(31)
  wrong <- list()
  for (i in 1:120) {
    kind <- sample(c("number", "matrix", "POSIXct", "Date"), 1)
    rows <- sample(0:14, 1)
    data <- readings_of(kind, rows)
    bounds <- sample(c("()", "[)", "(]", "[]"), 1)
    # One start for every window, at times.
    starts <- sample(data$pool, sample(c(1, 4), 1), replace = TRUE)
    stops <- sample(data$pool, 4, replace = TRUE)
    # Random cuts, with chunks of no rows among them.
    chunks <- cut_after(data$points, sort(sample(0:rows, sample(0:4, 1), replace = TRUE)))
    expected <- window_peaks(data$points, starts, stops, bounds)
    for (engine in list(NULL, lapply)) {
      got <- window_peaks_chunked(chunks, starts, stops, bounds, engine = engine)
      if (!identical(got, expected, num.eq = FALSE)) {
        wrong[[length(wrong) + 1]] <- list(kind, chunks, starts, stops, bounds)
      }
    }
  }
  expect_identical(wrong, list())
})

test_that("window_peaks_chunked() reads each chunk once and counts rows over all of them", {
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  readings <- data.frame(station = c("a", "b", "a", "b", "c", "a"),
                         time = t0 + c(0, 1800, 3600, 5400, 7199, 7200),
                         temperature = c(-3, -2, -5, -1, -4, -6))
  hours <- t0 + 3600 * 0:2
  chunks <- list(readings[1:2, ], readings[0, ], readings[3:6, ])
  read_at <- integer(0)
  read <- function(k) {
    read_at <<- c(read_at, k)
    chunks[[k]]
  }
  got <- window_peaks_chunked(1:3, hours, hours + 3600, bounds = "[)",
                              columns = c("time", "temperature"), read = read)
  expect_identical(read_at, 1:3)
  expected <- window_peaks(readings, hours, hours + 3600, bounds = "[)",
                           columns = c("time", "temperature"))
  expect_identical(got, expected)
  # The reading on the hour is in its hour, and the rows join back.
  expect_identical(got$row, c(2L, 4L, 6L))
  expect_identical(readings$station[got$row], c("b", "b", "a"))
  expect_identical(attr(got$position, "tzone"), "UTC")
  # No chunks: windows over no rows, in the bounds' class.
  none <- window_peaks_chunked(list(), hours, hours + 3600)
  expect_identical(none$outcome, factor(rep("empty", 3), levels = levels(got$outcome)))
  expect_identical(none$start, hours)
})

test_that("chunks whose positions are of different classes are an error naming the chunk", {
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  times <- data.frame(time = t0 + 1:3, value = 1:3)
  minutes <- data.frame(time = as.difftime(1:3, units = "mins"), value = 1:3)
  seconds <- data.frame(time = as.difftime(1:3 * 600, units = "secs"), value = 1:3)
  cases <- list(
    list(list(times, times[0, ], data.frame(time = Sys.Date(), value = 1)), t0,
         "`chunks` must be chunks whose positions are all of one class, POSIXct as in chunk 1, not Date (chunk 3)."),
    list(list(minutes, minutes, seconds), NA,
         "difftimes in mins as in chunk 1, not difftimes in secs (chunk 3)."),
    list(list(cbind(1:3, 1:3), times), NA, "numbers as in chunk 1, not POSIXct (chunk 2)."),
    list(list(times, "x"), t0, "`chunks` must be numeric matrices or data frames, not \"x\" (chunk 2).")
  )
  for (case in cases) {
    for (engine in list(NULL, lapply)) {
      expect_tolvarin_error(window_peaks_chunked(case[[1]], case[[2]], case[[2]], engine = engine),
                            "chunks", case[[3]])
      # Peaks' chunks in position order.
      if (!is.na(case[[2]])) {
        expect_tolvarin_error(find_peaks_chunked(case[[1]], 1, engine = engine), "chunks", case[[3]])
      }
    }
  }
  expect_tolvarin_error(find_peaks_chunked(list(minutes, seconds[3, ]), 1), "chunks",
                        "difftimes in mins as in chunk 1, not difftimes in secs (chunk 2).")
  expect_tolvarin_error(window_peaks_chunked(list(times), t0, t0, bounds = "[["), "bounds")
})

test_that("an error about what a chunk holds names `chunks` and the chunk, not `points`", {
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  good <- data.frame(when = t0 + 1:2, level = c(1, 2), site = c("a", "b"))
  chunks <- list(good, good)
  cases <- list(
    list(function() window_peaks_chunked(chunks, t0, t0 + 9, columns = c("when", "levl")), "columns",
         "`columns` must be names of columns of `chunks`, not \"levl\", which it lacks (chunk 1)."),
    list(function() window_peaks_chunked(chunks, t0, t0 + 9, columns = c("when", "site")), "chunks",
         "`chunks` must be a data frame whose column \"site\" holds numbers, times or dates, not a character vector of length 2 (chunk 1)."),
    list(function() window_peaks_chunked(chunks, 0, 9), "starts",
         "`starts` must be POSIXct times, as the positions are, not a double vector (chunk 1)."),
    list(function() window_peaks_chunked(list(good, good[c(3, 2)]), t0, t0 + 9), "chunks",
         "holds numbers, times or dates, not a character vector of length 2 (chunk 2)."),
    list(function() peakvalues_chunked(chunks, 0, 9), "pstops",
         "`pstops` must be POSIXct times, as the positions are, not a double vector (chunk 1)."),
    list(function() find_peaks_chunked(chunks, 1, columns = c("when", "site")), "chunks",
         "not a character vector of length 2 (chunk 1).")
  )
  for (case in cases) expect_tolvarin_error(case[[1]](), case[[2]], case[[3]])
})

