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
    # Windows drawn at random may all be turned round: the chunks warn of it
    # as often as one call does, once.
    expected <- with_turned(window_peaks(data$points, starts, stops, bounds))
    for (engine in list(NULL, lapply)) {
      got <- with_turned(window_peaks_chunked(chunks, starts, stops, bounds, engine = engine))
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


test_that("window_peaks_chunked() with `by` and `groups` gives window_peaks() over the stacked rows", {
  set.seed(33)
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  wrong <- list()
  for (i in 1:60) {
    rows <- sample(1:20, 1)
    frame <- data.frame(sensor = sample(c("n", "s", "e", NA), rows, replace = TRUE),
                        time = t0 + 600 * sample(0:12, rows, replace = TRUE),
                        level = sample(c(-2, 0, 1, 1, NA), rows, replace = TRUE))
    if (i %% 2 == 0) frame$site <- sample(c(1, negative_zero, 0, NaN), rows, replace = TRUE)
    by <- intersect(c("sensor", "site"), names(frame))
    hours <- t0 + 3600 * sort(sample(0:2, sample(1:3, 1), replace = TRUE))
    bounds <- sample(c("()", "[)", "[]"), 1)
    groups <- if (length(by) == 1) sample(c("n", "s", "w"), length(hours), replace = TRUE)
      else data.frame(site = sample(c(0, 1), length(hours), replace = TRUE),
                      sensor = sample(c("n", "s"), length(hours), replace = TRUE))
    chunks <- cut_after(frame, sort(sample(0:rows, sample(1:3, 1), replace = TRUE)))
    for (g in list(NULL, groups)) {
      expected <- window_peaks(frame, hours, hours + 3600, bounds, by = by, groups = g)
      for (engine in list(NULL, lapply)) {
        got <- window_peaks_chunked(chunks, hours, hours + 3600, bounds, by = by,
                                    groups = g, engine = engine)
        if (!identical(got, expected)) wrong[[length(wrong) + 1]] <- list(chunks, hours, bounds, g)
      }
    }
  }
  expect_identical(wrong, list())
  # Equal to a loop over the series, each alone.
  frame <- data.frame(sensor = c("n", "s", "s", "n", "e"), time = t0 + 60 * c(5, 1, 70, 65, 3),
                      level = c(1, 4, 2, 3, 9))
  got <- window_peaks_chunked(row_chunks(frame, 2), t0 + c(0, 3600), t0 + c(3600, 7200), by = "sensor")
  for (s in c("n", "s", "e")) {
    alone <- frame[frame$sensor == s, c("time", "level")]
    mine <- window_peaks(alone, t0 + c(0, 3600), t0 + c(3600, 7200))
    expect_identical(got$value[got$sensor == s], mine$value)
    expect_identical(got$row[got$sensor == s], which(frame$sensor == s)[mine$row])
  }
  expect_identical(unique(got$sensor), c("n", "s", "e"))
  # No chunks: no series, or each window of `groups` empty.
  expect_identical(nrow(window_peaks_chunked(list(), t0, t0 + 1, by = "sensor")), 0L)
  expect_identical(as.character(window_peaks_chunked(list(), t0, t0 + 1, by = "sensor",
                                                     groups = "n")$outcome), "empty")
  expect_tolvarin_error(window_peaks_chunked(list(frame), t0, t0 + 1, groups = "n"), "groups",
                        "`groups` must be NULL without `by`")
  expect_tolvarin_error(window_peaks_chunked(list(frame, frame), t0, t0 + 1, by = "station"), "by",
                        "`by` must be names of columns of `points`, not \"station\", which it lacks (chunk 1).")
})

test_that("integer64 keys over chunks are the integers they hold, as in one call over the stacked rows", {
  skip_if_not_installed("bit64")
  # As doubles, 0 and NA are +0 and -0, -3 and -5 two NaNs, and 2^53 + 1 the
  # neighbour of 2^53: chunks whose keys are alike as doubles, of as many
  # rows, as well as any other cut.
  keys <- bit64::as.integer64(c("0", "-3", NA, "-5", "9007199254740992", "9007199254740993",
                                "0", "-5", NA, "-3", "9007199254740993", "9007199254740992"))
  rows <- data.frame(k = keys, x = c(1:6, 1:6 + 0.5), y = c(5, 6, 7, 8, 1, 2, 3, 9, 4, 6, 7, 1))
  groups <- keys[c(4, 1, 3, 6, 5, 2)]
  starts <- c(0, 3, 2, 0, 4, 5)
  for (ends in list(c(2, 4, 6, 8, 10), 6, c(3, 7), c(1, 11))) {
    chunks <- cut_after(rows, ends)
    for (engine in list(NULL, lapply)) {
      expect_identical(window_peaks_chunked(chunks, starts, 10, by = "k", engine = engine),
                       window_peaks(rows, starts, 10, by = "k"))
      expect_identical(window_peaks_chunked(chunks, starts, 10, by = "k", groups = groups,
                                            engine = engine),
                       window_peaks(rows, starts, 10, by = "k", groups = groups))
    }
  }
  d <- data.frame(k = bit64::as.integer64(c("0", "-3", "0", "-5")), x = 1:4, y = c(5, 6, 7, 8))
  got <- window_peaks_chunked(list(d[1:2, ], d[3:4, ]), 0, 10, by = "k")
  expect_identical(as.character(got$k), c("0", "-3", "-5"))
  expect_identical(got$row, c(3L, 2L, 4L))
})

test_that("a data.table or tibble in gives one out", {
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  frame <- data.frame(sensor = c("n", "s", "s", "n"), time = t0 + 60 * 1:4, level = c(1, 4, 2, 3))
  makers <- list(data.table = function(f) data.table::as.data.table(f),
                 tibble = function(f) tibble::as_tibble(f))
  for (name in names(makers)) {
    skip_if_not_installed(name)
    chunks <- lapply(row_chunks(frame, 2), makers[[name]])
    for (engine in list(NULL, lapply)) {
      got <- window_peaks_chunked(chunks, t0, t0 + 3600, by = "sensor", engine = engine)
      expect_s3_class(got, class(chunks[[1]]), exact = TRUE)
      expect_identical(as.data.frame(got), window_peaks(frame, t0, t0 + 3600, by = "sensor"))
      peaks <- find_peaks_chunked(chunks, 90, columns = c("time", "level"), engine = engine)
      expect_s3_class(peaks, class(chunks[[1]]), exact = TRUE)
    }
  }
})

test_that("window_peaks_chunked() gives one call's answers for each extreme, bound kind and way of series", {
  set.seed(35)
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  ways <- list(alone = list(by = NULL, groups = NULL),
               by = list(by = "sensor", groups = NULL),
               groups = list(by = "sensor", groups = c("n", "s", "w")))
  wrong <- list()
  turned <- 0L
  for (extreme in c("max", "min")) for (bounds in c("()", "[)", "(]", "[]")) for (way in names(ways)) {
    for (i in 1:8) {
      rows <- sample(0:16, 1)
      # Ties, both zeros, NA and NaN among the values; readings on the bounds.
      frame <- data.frame(sensor = sample(c("n", "s", NA), rows, replace = TRUE),
                          time = t0 + 1800 * sample(c(0:6, NA), rows, replace = TRUE),
                          level = sample(c(-2, -1, -1, negative_zero, 0, 1, NA, NaN),
                                         rows, replace = TRUE))
      # Three windows, now and then all turned round or of no width.
      starts <- t0 + 3600 * sample(0:3, 3, replace = TRUE)
      stops <- starts + 3600 * sample(c(-1, 0, 1, 2), 3, replace = TRUE)
      chunks <- cut_after(frame, sort(sample(0:rows, sample(0:3, 1), replace = TRUE)))
      by <- ways[[way]]$by
      groups <- ways[[way]]$groups
      expected <- with_turned(window_peaks(frame, starts, stops, bounds, extreme,
                                           columns = c("time", "level"), by = by, groups = groups))
      turned <- turned + expected$turned
      # The windows as vectors with their bounds, as a frame that brings
      # them, and as a frame whose bounds the given ones override.
      windows <- data.frame(start = starts, stop = stops)
      brought <- structure(windows, bounds = bounds)
      other <- structure(windows, bounds = setdiff(c("()", "[]"), bounds)[1])
      for (engine in list(NULL, lapply)) {
        calls <- list(
          function() window_peaks_chunked(chunks, starts, stops, bounds, extreme, c("time", "level"),
                                          engine = engine, by = by, groups = groups),
          function() window_peaks_chunked(chunks, brought, extreme = extreme, columns = c("time", "level"),
                                          engine = engine, by = by, groups = groups),
          function() window_peaks_chunked(chunks, other, bounds = bounds, extreme = extreme,
                                          columns = c("time", "level"), engine = engine,
                                          by = by, groups = groups))
        for (call in calls) {
          got <- with_turned(call())
          if (!identical(got, expected, num.eq = FALSE)) {
            wrong[[length(wrong) + 1]] <- list(extreme, bounds, way, chunks, starts, stops)
          }
        }
      }
    }
  }
  expect_identical(wrong, list())
  # The draw held windows all turned round, whose warning was counted.
  expect_true(turned > 0)
})

test_that("the lowest values over chunks are the readings themselves, the first of equal ones", {
  chunks <- list(pts(1:3, c(2, negative_zero, 5)), pts(4:6, c(0, 7, -1)), pts(7:9, c(-1, 4, 3)))
  got <- window_peaks_chunked(chunks, c(0, 1.5, 3.5), c(4.5, 3.5, 10), extreme = "min")
  # -0 in chunk 1 against +0 in chunk 2; -1 in chunks 2 and 3.
  expect_identical(got$row, c(2L, 2L, 6L))
  expect_bits(got$value, c(negative_zero, negative_zero, -1))
  expect_identical(attr(got, "extreme"), "min")
  expect_identical(attr(got, "bounds"), "()")
  expect_null(attr(window_peaks_chunked(chunks, 0, 10), "extreme"))
  expect_tolvarin_error(window_peaks_chunked(chunks, 0, 10, extreme = "lowest"), "extreme")
})

test_that("windows all turned round are warned of once a call, whatever the chunks and engine", {
  points <- pts(1:9, c(3, 1, 4, 1, 5, 9, 2, 6, 5))
  chunks <- row_chunks(points, 3)
  engines <- list(none = NULL, lapply = lapply)
  if (.Platform$OS.type == "unix") engines$forks <- two_forks
  if (requireNamespace("future.apply", quietly = TRUE)) {
    # future gives a worker's warnings back in this session, one per chunk
    # unless the chunks keep theirs.
    engines$future <- function(X, FUN, ...) {
      old <- future::plan(future::sequential)
      on.exit(future::plan(old))
      future.apply::future_lapply(X, FUN, ...)
    }
  }
  for (name in names(engines)) {
    engine <- engines[[name]]
    got <- with_turned(window_peaks_chunked(chunks, c(5, 8), c(2, 1), engine = engine))
    expect_identical(got$turned, 1L, label = name)
    expect_identical(got$value, suppressWarnings(window_peaks(points, c(5, 8), c(2, 1))))
    # One window the right way round among them: no warning.
    expect_identical(with_turned(window_peaks_chunked(chunks, c(5, 1), c(2, 8), engine = engine))$turned,
                     0L, label = name)
  }
  expect_warning(window_peaks_chunked(chunks, 5, 2), class = "tolvarin_warning_turned_round",
                 "Every window with both bounds (1 of them) has its start after its stop", fixed = TRUE)
  expect_identical(with_turned(window_peaks_chunked(list(), 5, 2))$turned, 1L)
  # With series, once too, not once per chunk or series.
  sensors <- data.frame(sensor = rep(c("n", "s"), length.out = 9), x = points[, 1], y = points[, 2])
  expect_identical(with_turned(window_peaks_chunked(row_chunks(sensors, 2), 5, 2, by = "sensor"))$turned, 1L)
  # Closed bounds one double apart the wrong way: moved to open ones, once
  # for all chunks, they no longer cross, but the windows as given do.
  turned_by_a_double <- with_turned(window_peaks_chunked(chunks, 1 + 2^-52, 1, bounds = "[]"))
  expect_identical(turned_by_a_double$turned, 1L)
  expect_identical(as.character(turned_by_a_double$value$outcome), "empty")
})

test_that("windows as a data frame are taken as window_peaks() takes them", {
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  readings <- data.frame(time = t0 + 1800 * 0:5, temperature = c(-3, -1, -5, -1, -6, -2))
  hours <- calendar_windows(readings$time, "hour")
  chunks <- row_chunks(readings, 4)
  # calendar_windows() brings "[)": the readings on the hours are in.
  expect_identical(window_peaks_chunked(chunks, hours, extreme = "min"),
                   window_peaks(readings, hours, extreme = "min"))
  expect_identical(window_peaks_chunked(chunks, hours, extreme = "min")$row, c(1L, 3L, 5L))
  expect_identical(attr(window_peaks_chunked(chunks, hours), "bounds"), "[)")
  expect_identical(window_peaks_chunked(chunks, hours, bounds = "()"),
                   window_peaks(readings, hours$start, hours$stop, bounds = "()"))
  cases <- list(
    list(function() window_peaks_chunked(chunks, hours, hours$stop), "stops",
         "`stops` must be left out when `starts` is a data frame of windows"),
    list(function() window_peaks_chunked(chunks, hours, "[]"), "stops",
         "(`bounds` is given by name)"),
    list(function() window_peaks_chunked(chunks, hours["start"]), "starts",
         "`starts` must be a data frame of windows with columns `start` and `stop`, not a data frame without `stop`."),
    list(function() window_peaks_chunked(chunks, hours$start), "starts",
         "or the windows' starts with `stops`")
  )
  for (case in cases) expect_tolvarin_error(case[[1]](), case[[2]], case[[3]])
})

test_that("parts of the windows each chunk reaches, folded in runs, give one call over the stacked rows", {
  set.seed(41)
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  wrong <- list()
  for (i in 1:100) {
    rows <- sample(0:30, 1)
    # Series in some chunks only, ties across chunks, values all missing,
    # positions missing or infinite, readings on the bounds.
    frame <- data.frame(
      sensor = sample(c("n", "s", "e", NA), rows, replace = TRUE, prob = c(4, 3, 1, 1)),
      time = t0 + 1800 * sample(c(0:12, NA, Inf, -Inf), rows, replace = TRUE,
                                prob = c(rep(1, 13), 0.3, 0.2, 0.2)),
      level = sample(c(-2, -1, -1, negative_zero, 0, 1, 1, NA, NaN), rows, replace = TRUE))
    frame <- frame[order(frame$time), ]
    if (i %% 3 == 0) frame <- frame[sample(rows), ]
    # Keys of a class: a factor with a level no row has, times.
    if (i %% 4 == 1) frame$sensor <- factor(frame$sensor, levels = c("s", "x", "n", "e"))
    if (i %% 8 == 2) frame$sensor <- t0 + match(frame$sensor, c("n", "s", "e"))
    rownames(frame) <- NULL
    # Hourly windows over and beyond the rows, in order (their starts all
    # differ, or some repeat) or not, with a missing bound now and then.
    count <- sample(1:12, 1)
    starts <- t0 + 3600 * sort(sample(-3:9, count, replace = i %% 4 == 0))
    if (i %% 5 == 0) starts <- rev(starts)
    stops <- starts + 3600 * sample(c(1, 1, 2), count, replace = TRUE)
    if (i %% 7 == 0) stops[sample(count, 1)] <- NA
    bounds <- sample(c("()", "[)", "(]", "[]"), 1)
    extreme <- sample(c("max", "min"), 1)
    empty <- sample(c("keep", "drop"), 1)
    way <- sample(c("alone", "by", "groups"), 1, prob = c(1, 3, 1))
    by <- if (way != "alone") "sensor"
    groups <- if (way == "groups") sample(c("n", "s", "w", NA), count, replace = TRUE)
    if (way == "groups" && inherits(frame$sensor, "POSIXct")) {
      groups <- t0 + match(groups, c("n", "s", "e"))
    }
    chunks <- cut_after(frame, sort(sample(0:rows, sample(0:5, 1), replace = TRUE)))
    expected <- with_turned(window_peaks(frame, starts, stops, bounds, extreme,
                                         columns = c("time", "level"), by = by,
                                         groups = groups, empty = empty))$value
    # One run of all the chunks, runs of one chunk, and runs of uneven length.
    for (workers in unique(c(1, length(chunks), sample(length(chunks) + 1, 1), 2))) {
      for (engine in list(NULL, reversed)) {
        got <- with_turned(window_peaks_chunked(chunks, starts, stops, bounds, extreme,
                                                columns = c("time", "level"), by = by,
                                                groups = groups, empty = empty,
                                                engine = engine, workers = workers))$value
        if (!identical(got, expected, num.eq = FALSE)) {
          wrong[[length(wrong) + 1]] <- list(frame = frame, chunks = chunks, starts = starts,
                                             stops = stops, bounds = bounds, extreme = extreme,
                                             empty = empty, way = way, groups = groups,
                                             workers = workers)
        }
      }
    }
  }
  expect_identical(wrong, list())
})

test_that("a chunk answers only the windows its rows reach, and keeps only those that held its rows", {
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  hours <- calendar_windows(c(t0, t0 + 3600 * 1000 - 1), "hour")
  # Two sensors over the hours 10 to 12, each hour holding rows of sensor
  # "a", one of sensor "b"; a reading at a missing or infinite time is in
  # no hour.
  chunk <- data.frame(sensor = c("a", "b", "a", "a", "b"),
                      time = t0 + c(36000, 36000, 39600, 43200 + 60, NA),
                      level = c(1, 2, NA, 3, 4))
  reach <- tolvarin:::window_reach(hours$start, hours$stop, "[)", chunk$time[0])
  expect_true(reach$sorted)
  part <- tolvarin:::run_window_peaks(list(chunk), 1, function() NULL, NULL, hours$start,
                                      hours$stop, "[)", "max", c(2, 3), TRUE, by = "sensor")
  expect_length(part$segments, 1)
  segment <- part$segments[[1]]
  expect_identical(segment$w, c(11L, 12L, 13L, 11L))
  expect_identical(segment$s, c(1L, 1L, 1L, 2L))
  expect_identical(segment$row, c(1L, NA, 4L, 2L))
  expect_identical(part$series, list(sensor = c("a", "b")))
  # The windows found by two binary searches are those each compared finds.
  set.seed(42)
  for (i in 1:200) {
    starts <- sort(sample(c(-2:20, 4.5), sample(0:8, 1), replace = TRUE))
    stops <- sort(starts + sample(c(0, 0.5, 1, 3), length(starts), replace = TRUE))
    reach <- tolvarin:::window_reach(starts, stops, sample(c("()", "[]"), 1), double())
    low <- sample(c(-3:21, 4.5), 1)
    high <- low + sample(c(-1, 0, 0.5, 4), 1)
    plain <- which(reach$starts < high & reach$stops > low)
    if (!(low <= high)) plain <- integer(0)
    expect_identical(tolvarin:::reached_windows(reach, low, high), plain)
    reach$sorted <- FALSE
    expect_identical(tolvarin:::reached_windows(reach, low, high), plain)
  }
})

test_that("hourly maxima of many sensors over files, as a year of logs in little", {
  skip_if(under_valgrind(), "starts processes")
  # 40 sensors reading every 5 minutes for 30 hours, in 7 files of
  # consecutive rows in time order that cut hours; values to a tenth, so
  # that ties within and across files are many.
  set.seed(43)
  t0 <- as.POSIXct("2026-03-01", tz = "UTC")
  at <- rep(seq(0, 30 * 3600 - 300, by = 300), each = 40)
  readings <- data.frame(sensor = rep(sprintf("s%02d", 1:40), length.out = length(at)),
                         time = t0 + at, value = round(rnorm(length(at)), 1))
  readings$value[sample(nrow(readings), 30)] <- NA
  # One sensor starts late, in the third file.
  readings <- readings[!(readings$sensor == "s07" & at < 9 * 3600), ]
  rownames(readings) <- NULL
  files <- vapply(1:7, function(k) tempfile(fileext = ".rds"), "")
  on.exit(unlink(files))
  chunks <- row_chunks(readings, 7)
  for (k in 1:7) saveRDS(chunks[[k]], files[k])
  hours <- calendar_windows(c(t0, t0 + 48 * 3600 - 1), "hour")
  engines <- list(NULL, lapply)
  if (.Platform$OS.type == "unix") engines <- c(engines, two_forks)
  for (empty in c("drop", "keep")) {
    expected <- window_peaks(readings, hours, by = "sensor", empty = empty)
    for (engine in engines) for (workers in c(2, 3, 7)) {
      expect_identical(window_peaks_chunked(files, hours, read = readRDS, by = "sensor",
                                            empty = empty, engine = engine, workers = workers),
                       expected)
    }
  }
  # Every sensor-hour that held readings, s07's only from the ninth hour.
  got <- window_peaks_chunked(files, hours, read = readRDS, by = "sensor", empty = "drop",
                              engine = lapply, workers = 3)
  expect_identical(nrow(got), 40L * 30L - 9L)
  expect_identical(unique(got$sensor), sprintf("s%02d", c(1:6, 8:40, 7)))
})

test_that("`empty` and `workers` are checked", {
  chunks <- row_chunks(pts(1:4, 1:4), 2)
  expect_tolvarin_error(window_peaks_chunked(chunks, 0, 5, empty = "none"), "empty",
                        "`empty` must be \"keep\" or \"drop\", not \"none\".")
  for (bad in list(0, 1.5, "2", NA, c(1, 2))) {
    expect_tolvarin_error(window_peaks_chunked(chunks, 0, 5, engine = lapply, workers = bad),
                          "workers")
    expect_tolvarin_error(peakvalues_chunked(chunks, 0, 5, engine = lapply, workers = bad),
                          "workers")
    expect_tolvarin_error(find_peaks_chunked(chunks, 1, engine = lapply, workers = bad),
                          "workers")
  }
})

test_that("pairs placed in the answer segment by segment are where ordering all their cells puts them", {
  set.seed(47)
  t0 <- as.POSIXct("2026-01-01", tz = "UTC")
  hours <- calendar_windows(c(t0, t0 + 3600 * 40 - 1), "hour")
  for (i in 1:30) {
    rows <- sample(50:200, 1)
    # Sensors met in another order in each chunk, and some in a few only.
    frame <- data.frame(sensor = sample(letters[1:6], rows, replace = TRUE),
                        time = t0 + sort(sample(0:(3600 * 40), rows, replace = TRUE)),
                        level = sample(c(1:3, NA), rows, replace = TRUE))
    chunks <- cut_after(frame, sort(sample(rows, sample(1:5, 1))))
    part <- tolvarin:::run_window_peaks(chunks, seq_along(chunks), function() NULL, NULL,
                                        hours$start, hours$stop, "[)", "max", c(2, 3), TRUE,
                                        by = "sensor")
    sizes <- vapply(part$segments, function(x) length(x$w), 1L)
    width <- length(part$series[[1]])
    placed <- tolvarin:::in_order_places(part$segments, sizes, width)
    expect_false(is.null(placed))
    cells <- unlist(lapply(placed$segments, function(x) (x$s - 1) * nrow(hours) + x$w))
    expect_identical(unlist(placed$places), order(order(cells)))
    # The same pairs, each segment in order of series and window.
    pairs <- function(segments) {
      d <- do.call(rbind, lapply(segments, function(x) data.frame(x[c("s", "w", "value", "row")])))
      d[order(d$s, d$w), ]
    }
    expect_equal(pairs(placed$segments), pairs(part$segments), ignore_attr = TRUE)
    # Segments whose windows overlap out of order are left to the ordering.
    if (length(part$segments) > 1) {
      expect_null(tolvarin:::in_order_places(rev(part$segments), rev(sizes), width))
    }
  }
})

test_that("the first row of each series is found as which(!duplicated()) finds it", {
  set.seed(48)
  for (i in 1:50) {
    count <- sample(1:20, 1)
    code <- sample(count, sample(0:100, 1), replace = TRUE)
    expect_identical(tolvarin:::first_rows(code, count), which(!duplicated(code)))
  }
})
