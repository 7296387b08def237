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
    list(at + (0:40) * 90, as.difftime(4.5, units = "mins"), 270, "secs"),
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
