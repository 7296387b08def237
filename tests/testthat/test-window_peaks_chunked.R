# `points` (a matrix or data frame) cut after the rows in `ends`.
cut_rows <- function(points, ends) {
  bounds <- c(0, ends, nrow(points))
  lapply(seq_len(length(bounds) - 1), function(k) {
    points[seq_len(bounds[k + 1] - bounds[k]) + bounds[k], , drop = FALSE]
  })
}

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
    chunks <- cut_rows(data$points, sort(sample(0:rows, sample(0:4, 1), replace = TRUE)))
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

test_that("find_peaks_chunked() takes data frames and logical matrices, as find_peaks() does", {
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  y <- c(1, 4, 2, 1, 3, 3, 1, 0.5, 0.6)
  frame <- data.frame(id = 1:9, time = t0 + 60 * (1:9), level = y)
  got <- find_peaks_chunked(row_chunks(frame, 3), as.difftime(90, units = "secs"),
                            columns = c("time", "level"))
  expected <- find_peaks(frame, as.difftime(1.5, units = "mins"),
                         columns = c("time", "level"), measure = FALSE)
  expect_identical(got, expected[c("row", "position", "value")])
  expect_identical(attr(got$position, "tzone"), "UTC")
  logical_points <- cbind(1:8, c(FALSE, TRUE, FALSE, FALSE, TRUE, TRUE, FALSE, TRUE))
  expect_identical(find_peaks_chunked(row_chunks(logical_points, 3), 1.5),
                   find_peaks(logical_points, 1.5, measure = FALSE)[c("row", "position", "value")])
  expect_tolvarin_error(find_peaks_chunked(row_chunks(frame, 2), 1, columns = c("time", "nope")),
                        "columns", "\"nope\", which it lacks")
  expect_tolvarin_error(find_peaks_chunked(row_chunks(frame[c("id", "level")], 2), as.difftime(1, units = "days")),
                        "halfwidth")
})

test_that("the chunked functions report one step per chunk through progressr, when asked", {
  skip_if_not_installed("progressr")
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  steps <- function(expr) {
    n <- 0
    progressr::with_progress(
      withCallingHandlers(expr, progression = function(p) {
        if (identical(p$type, "update")) n <<- n + p$amount
      }),
      handlers = progressr::handler_void())
    n
  }
  chunks <- row_chunks(pts(1:20, sin(1:20)), 4)
  chunks[[5]] <- pts(numeric(0), numeric(0))
  calls <- list(
    function(engine) peakvalues_chunked(chunks, 0, 30, engine = engine),
    function(engine) window_peaks_chunked(chunks, 0, 30, engine = engine),
    function(engine) find_peaks_chunked(chunks[1:4], 1.5, engine = engine)
  )
  counts <- c(5, 5, 4)
  for (i in seq_along(calls)) {
    expect_identical(steps(calls[[i]](NULL)), counts[i])
    expect_identical(steps(calls[[i]](lapply)), counts[i])
  }
  # Nothing is shown without with_progress().
  expect_silent(for (call in calls) call(NULL))
  # From workers, forked and in other sessions, through future.
  skip_if_not_installed("future.apply")
  skip_on_os("windows")
  plans <- list(function() future::plan(future::multicore, workers = 2),
                function() future::plan(future::multisession, workers = 2))
  for (plan in plans) {
    previous <- plan()
    for (i in seq_along(calls)) {
      expect_identical(steps(calls[[i]](future.apply::future_lapply)), counts[i])
    }
    future::plan(previous)
  }
})

test_that("chunks queried from a database give one call's answer", {
  skip_if_not_installed("DBI")
  skip_if_not_installed("RSQLite")
  db <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(db))
  set.seed(32)
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  # Readings each on a whole second, many on the hour; SQLite keeps the
  # times as seconds.
  at <- sort(sample(0:(6 * 3600), 300))
  at[seq(1, 300, by = 50)] <- 3600 * 0:5
  at <- sort(at)
  readings <- data.frame(id = seq_along(at), time = as.numeric(at),
                         temperature = round(rnorm(300), 1))
  DBI::dbWriteTable(db, "readings", readings)
  read <- function(range) {
    rows <- DBI::dbGetQuery(db, paste(
      "SELECT time, temperature FROM readings WHERE id BETWEEN ? AND ?",
      "ORDER BY id"), params = list(range[1], range[2]))
    rows$time <- as.POSIXct(rows$time, origin = "1970-01-01", tz = "UTC") + as.numeric(t0)
    rows
  }
  ranges <- list(c(1, 120), c(121, 120), c(121, 250), c(251, 300))
  hours <- t0 + 3600 * 0:5
  got <- window_peaks_chunked(ranges, hours, hours + 3600, bounds = "[)", read = read)
  whole <- data.frame(time = t0 + readings$time, temperature = readings$temperature)
  expect_identical(got, window_peaks(whole, hours, hours + 3600, bounds = "[)"))
  # The same by LIMIT and OFFSET.
  page <- function(offset) {
    rows <- DBI::dbGetQuery(db, "SELECT time, temperature FROM readings ORDER BY id LIMIT 100 OFFSET ?",
                            params = list(offset))
    rows$time <- t0 + rows$time
    rows
  }
  expect_identical(window_peaks_chunked(c(0, 100, 200), hours, hours + 3600, bounds = "[)",
                                        read = page), got)
})
