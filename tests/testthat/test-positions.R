# Positions of a class: read as their numbers, given back in their class,
# time zone and units, with lengths and distances in their units.

test_that("positions come back in their class, time zone and units, to the bit", {
  berlin <- as.POSIXct("2024-03-31 01:59:59.123456", tz = "Europe/Berlin")
  cases <- list(
    list("POSIXct in a time zone", berlin + c(0, 0.5, 3600.25)),
    list("POSIXct without one", .POSIXct(c(1.5e9 + 0.1, 1.5e9 + 0.7))),
    list("POSIXct before 1970", as.POSIXct("1969-12-31 23:59:59", tz = "UTC") + c(-0.3, 0.6)),
    list("POSIXlt", as.POSIXlt(berlin + c(0, 0.5, 7200))),
    list("Date", as.Date(c("1960-02-29", "2024-02-29"))),
    # an integer Date of its own class, as data.table's IDate
    list("integer Date", structure(c(19723L, 19725L), class = c("IDate", "Date"))),
    list("difftime in weeks", as.difftime(c(1 / 7, 1.5, -2), units = "weeks")),
    list("difftime in seconds", as.difftime(c(0.1, 1e9), units = "secs"))
  )
  for (case in cases) {
    positions <- case[[2]]
    frame <- data.frame(at = seq_along(positions), v = seq_along(positions))
    frame$at <- positions
    # each position as the one of its closed window
    got <- window_peaks(frame, positions, positions, bounds = "[]")
    want <- if (inherits(positions, "POSIXlt")) as.POSIXct(positions)
      else if (inherits(positions, "Date")) .Date(as.double(unclass(positions)))
      else positions
    expect_identical(got$position, want, label = case[[1]])
    expect_identical(got$start, want, label = case[[1]])
    expect_identical(got$row, seq_along(positions), label = case[[1]])
  }
})

test_that("lengths and distances are in the positions' units", {
  at <- as.POSIXct("2024-01-01", tz = "UTC")
  cases <- list(
    # positions, a half-width, the same in the positions' numbers, the
    # units of a length
    list(at + (0:40) * 1.25, as.difftime(1 / 16, units = "mins"), 3.75, "secs"),
    list(as.Date("2024-01-01") + 0:40, as.difftime(36, units = "hours"), 1.5, "days"),
    list(as.difftime(0:40, units = "weeks"), as.difftime(21, units = "days"), 3, "weeks"),
    list(as.difftime(0:40, units = "weeks"), 3, 3, "weeks"),
    list(0:40, 3, 3, NULL)
  )
  signal <- sin((0:40) / 3)
  for (case in cases) {
    frame <- data.frame(at = seq_along(signal), v = signal)
    frame$at <- case[[1]]
    numbers <- cbind(as.double(unclass(case[[1]])), signal)
    label <- class(case[[1]])[1]
    expect_identical(check_halfwidth(case[[2]], case[[1]][0]), case[[3]], label = label)
    peaks <- find_peaks(frame, case[[2]])
    plain <- find_peaks(numbers, case[[3]])
    expect_identical(nrow(peaks), nrow(plain), label = label)
    if (is.null(case[[4]])) {
      expect_identical(peaks$width, plain$width, label = label)
    } else {
      expect_identical(peaks$width, .difftime(plain$width, case[[4]]), label = label)
    }
  }
  expect_tolvarin_error(find_peaks(data.frame(at = 0:40, v = signal), as.difftime(3, units = "days")),
                        "halfwidth", "a number for positions that are numbers, not a difftime")
})

test_that("widths of times are in the units difftime() would choose, of dates in days", {
  t0 <- as.POSIXct("2024-03-31", tz = "Europe/Berlin")
  signal <- sin((0:60) / 3)
  cases <- list(
    # positions, the units of their widths
    list(t0 + (0:60) * 0.5, "secs"),
    list(t0 + (0:60) * 20, "mins"),
    list(t0 + (0:60) * 1800, "hours"),
    list(t0 + (0:60) * 86400 / 2, "days"),
    list(as.Date("2024-01-01") + 0:60, "days"),
    list(.difftime((0:60) * 3600, "secs"), "secs"),
    list(.difftime((0:60) / 60, "hours"), "hours")
  )
  for (case in cases) {
    frame <- data.frame(at = seq_along(signal), v = signal)
    frame$at <- case[[1]]
    label <- sprintf("%s, %s", class(case[[1]])[1], case[[2]])
    step <- as.double(unclass(case[[1]][2])) - as.double(unclass(case[[1]][1]))
    peaks <- find_peaks(frame, 1.5 * step)
    # the three widths: two between readings, and 0 at the last reading
    expect_identical(units(peaks$width), case[[2]], label = label)
    exact <- as.double(unclass(peaks$right)) - as.double(unclass(peaks$left))
    if (inherits(case[[1]], "POSIXct")) {
      expect_identical(peaks$width, difftime(peaks$right, peaks$left, units = case[[2]]), label = label)
    } else {
      expect_identical(peaks$width, .difftime(exact, case[[2]]), label = label)
    }
  }
  # One unit for the whole column, from the median of the widths above 0:
  # with `by`, over all the series. Alone, b's width of 20 s would be in
  # seconds.
  two <- data.frame(k = rep(c("a", "b"), c(61, 3)), at = t0 + c((0:60) * 20, (0:2) * 20),
                    v = c(signal, 0, 5, 0))
  expect_identical(units(find_peaks(two, 1.5 * 20, by = "k")$width), "mins")
  expect_identical(units(find_peaks(two[two$k == "b", ], 1.5 * 20, by = "k")$width), "secs")
  # None to go by: seconds.
  expect_identical(units(find_peaks(data.frame(at = t0 + 1:3, v = c(5, 1, 1)), 1.5)$width), "secs")
})

test_that("min_width compares the widths of times in seconds, before any division", {
  # Times near 1970, whose widths use every bit of their seconds, so that
  # some in minutes do not give their seconds back.
  set.seed(1)
  x <- cumsum(runif(400, 1, 3))
  frame <- data.frame(at = .POSIXct(x, tz = "UTC"), v = sin(x / 40) + rnorm(400, sd = 0.01))
  all <- find_peaks(frame, 10)
  expect_identical(units(all$width), "mins")
  exact <- as.double(all$right) - as.double(all$left)
  rounded <- which(as.double(all$width, units = "secs") != exact)
  expect_gt(length(rounded), 0)
  for (i in rounded) {
    kept <- find_peaks(frame, 10, min_width = exact[i])
    expect_identical(kept$row, all$row[exact >= exact[i]])
    expect_identical(kept$width, all$width[exact >= exact[i]])
  }
  # The units suit the widths kept: of narrow peaks, seconds; of the wide
  # ones among them, hours.
  x <- c(0:599, 600:30599)
  frame <- data.frame(at = .POSIXct(1.7e9 + x, tz = "UTC"),
                      v = c(sin((0:599) / 3), 2 * sin((0:29999) / 3000)))
  expect_identical(units(find_peaks(frame, 1.5)$width), "secs")
  wide <- find_peaks(frame, 1.5, min_width = as.difftime(1, units = "hours"))
  expect_gt(nrow(wide), 0)
  expect_identical(units(wide$width), "hours")
})
