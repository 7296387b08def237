# Calendar windows against the clock read directly: the zone's clock is read
# every `step` seconds (or every day, for Dates), as format() prints it; an
# hour starts where it shows a full hour or its offset changes, a longer
# period at the first reading that falls in it. The windows are then those
# from the period holding min(x) to the one holding max(x).
scanned_windows <- function(x, unit) {
  dates <- inherits(x, "Date")
  zone <- if (dates) "UTC" else attr(x, "tzone")
  step <- if (dates) 1 else if (unit %in% c("month", "year")) 1800 else 900
  margin <- c(hour = 1, day = 3, week = 9, month = 33, year = 368)[[unit]] *
    if (dates) 1 else 86400
  ends <- range(as.double(x), na.rm = TRUE)
  at <- seq(floor((ends[1] - margin) / step) * step, ends[2] + margin, by = step)
  clock <- if (dates) .Date(at) else .POSIXct(at, tz = zone)
  if (unit == "hour") {
    offset <- format(clock, "%z")
    starts <- at[format(clock, "%M:%S") == "00:00" | c(FALSE, offset[-1] != offset[-length(at)])]
  } else {
    key <- format(clock, c(day = "%Y-%m-%d", week = "%G-%V", month = "%Y-%m", year = "%Y")[[unit]])
    rank <- match(key, sort(unique(key)))
    starts <- at[rank > c(-Inf, cummax(rank)[-length(rank)])][-1]
  }
  first <- findInterval(ends[1], starts)
  last <- findInterval(ends[2], starts)
  stopifnot(first >= 1, last < length(starts))
  list(start = starts[first:last], stop = starts[(first + 1):(last + 1)])
}

in_zone <- function(times, zone) as.POSIXct(times, tz = zone)

# Ranges around the changes of the clocks, month and year ends and leap days:
# the clocks go forward and back in Berlin and New York; Santiago skips
# midnight going forward, and repeats 23:00 going back; Havana repeats
# midnight; Lord Howe changes by half an hour; Kolkata is half an hour off
# UTC.
clock_cases <- list(
  list("Europe/Berlin", "2024-03-30 20:00", "2024-04-01 03:00", c("hour", "day", "week")),
  list("Europe/Berlin", "2024-10-26 20:00", "2024-10-28 03:00", c("hour", "day", "week")),
  list("Europe/Berlin", "2024-01-30 12:00", "2024-03-02 12:00", c("day", "month")),
  list("America/New_York", "2024-03-09 20:00", "2024-03-11 03:00", c("hour", "day")),
  list("America/New_York", "2024-11-02 20:00", "2024-11-04 03:00", c("hour", "day", "week")),
  list("America/New_York", "2023-12-31 22:00", "2024-01-01 02:00", c("hour", "day", "month", "year")),
  list("UTC", "2024-02-28 20:00", "2024-03-01 03:00", c("hour", "day", "month")),
  list("UTC", "2100-02-27 12:00", "2100-03-01 12:00", c("day", "month")),
  list("Asia/Kolkata", "2024-12-31 20:00", "2025-01-01 03:00", c("hour", "day", "month", "year")),
  list("America/Santiago", "2022-09-10 12:00", "2022-09-12 12:00", c("hour", "day")),
  list("America/Santiago", "2023-04-01 12:00", "2023-04-03 12:00", c("hour", "day")),
  list("America/Havana", "2023-11-04 12:00", "2023-11-06 12:00", c("hour", "day")),
  list("Australia/Lord_Howe", "2024-04-06 12:00", "2024-04-08 12:00", c("hour", "day")),
  list("Australia/Lord_Howe", "2024-10-05 12:00", "2024-10-07 12:00", c("hour", "day"))
)

test_that("calendar windows are the periods of the zone's clock, across its changes, month and year ends", {
  set.seed(20261221)
  for (case in clock_cases) {
    zone <- case[[1]]
    ends <- in_zone(c(case[[2]], case[[3]]), zone)
    # Times in any order, with NAs, none of them on a boundary.
    x <- c(ends[NA_integer_], ends[2], ends[1] + runif(20, 0, as.double(diff(ends), units = "secs")), ends[1], ends[NA_integer_])
    for (unit in case[[4]]) {
      label <- paste(zone, case[[2]], unit)
      windows <- calendar_windows(x, unit)
      expected <- scanned_windows(x, unit)
      expect_identical(lapply(windows, as.double), expected, label = label)
      expect_s3_class(windows$start, "POSIXct")
      expect_identical(attr(windows$stop, "tzone"), zone, label = label)
    }
  }
})

test_that("days last 23 or 25 hours when the clocks change, and hold 23 or 25 hours of 3600 seconds", {
  days <- data.frame(
    zone = c("Europe/Berlin", "Europe/Berlin", "America/New_York", "America/New_York",
             "Asia/Kolkata", "UTC", "America/Santiago"),
    day = c("2024-03-31", "2024-10-27", "2024-03-10", "2024-11-03", "2024-03-31",
            "2024-10-27", "2022-09-11"),
    hours = c(23, 25, 23, 25, 24, 24, 23),
    first_hour = c("00:00", "00:00", "00:00", "00:00", "00:00", "00:00", "01:00")
  )
  for (i in seq_len(nrow(days))) {
    label <- paste(days$zone[i], days$day[i])
    noon <- in_zone(paste(days$day[i], "12:00"), days$zone[i])
    day <- calendar_windows(noon, "day")
    expect_equal(as.double(day$stop - day$start, units = "hours"), days$hours[i], label = label)
    expect_identical(format(day$start, "%Y-%m-%d %H:%M"), paste(days$day[i], days$first_hour[i]),
                     label = label)
    hours <- calendar_windows(c(day$start, day$stop - 1), "hour")
    expect_identical(nrow(hours), as.integer(days$hours[i]), label = label)
    expect_true(all(hours$stop - hours$start == as.difftime(3600, units = "secs")), label = label)
    expect_identical(format(hours$start, "%M:%S"), rep("00:00", days$hours[i]), label = label)
    # Hours tile the day.
    expect_identical(c(hours$start[1], hours$stop[nrow(hours)]), c(day$start, day$stop), label = label)
  }
  # Going back, 02:00 to 03:00 comes twice and is two hours.
  back <- calendar_windows(in_zone("2024-10-27 12:00", "Europe/Berlin"), "day")
  hours <- calendar_windows(c(back$start, back$stop - 1), "hour")
  expect_identical(format(hours$start[2:5], "%H:%M %Z"),
                   c("01:00 CEST", "02:00 CEST", "02:00 CET", "03:00 CET"))
  # A half-hour zone's hours start at its own full hours.
  kolkata <- calendar_windows(in_zone("2024-05-01 10:20", "Asia/Kolkata"), "hour")
  expect_identical(format(kolkata$start, "%H:%M", tz = "UTC"), "04:30")
})

test_that("weeks start on Monday; months and years follow the calendar, leap years too", {
  for (x in list(as.Date("2024-01-03"), in_zone("2024-01-03 08:00", "Europe/Berlin"))) {
    # Wednesday 3 to Sunday 7 January are one week; Monday 8 starts the next.
    weeks <- calendar_windows(c(x, x + 4 * (if (inherits(x, "Date")) 1 else 86400)), "week")
    expect_identical(format(weeks$start, "%Y-%m-%d"), "2024-01-01")
    expect_identical(format(weeks$stop, "%Y-%m-%d"), "2024-01-08")
  }
  months <- data.frame(
    month = c("2024-01", "2024-02", "2023-02", "2000-02", "2100-02", "1900-02", "2024-12"),
    days = c(31, 29, 28, 29, 28, 28, 31)
  )
  years <- data.frame(year = c("2023", "2024", "2000", "2100", "1900"),
                      days = c(365, 366, 366, 365, 365))
  for (zone in c("UTC", "Europe/Berlin")) {
    for (i in seq_len(nrow(months))) {
      inside <- list(as.Date(paste0(months$month[i], "-15")),
                     in_zone(paste0(months$month[i], "-15 12:00"), zone))
      for (x in inside) {
        window <- calendar_windows(x, "month")
        expect_equal(as.double(window$stop - window$start, units = "days"), months$days[i],
                     tolerance = 1 / 24, label = paste(months$month[i], zone, class(x)[1]))
        expect_identical(format(window$start, "%d %H:%M"), "01 00:00")
      }
    }
    for (i in seq_len(nrow(years))) {
      window <- calendar_windows(as.Date(paste0(years$year[i], "-06-30")), "year")
      expect_equal(as.double(window$stop - window$start), years$days[i], label = years$year[i])
    }
  }
})

test_that("Dates give the calendar's Dates", {
  set.seed(20261222)
  x <- as.Date("1899-12-20") + c(NA, sort(sample(0:80000, 6)))
  for (unit in c("day", "week", "month", "year")) {
    ends <- x[c(2, 3)]
    if (unit == "day") ends <- x[c(2, 2)] + c(0, 40)
    if (unit == "week") ends <- x[c(2, 2)] + c(0, 100)
    windows <- calendar_windows(c(ends, NA), unit)
    expect_s3_class(windows$start, "Date")
    expect_identical(lapply(windows, as.double), scanned_windows(ends, unit), label = unit)
  }
  # A Date stored as an integer, and one with a fraction of a day.
  expect_identical(calendar_windows(structure(19723L, class = "Date"), "month"),
                   calendar_windows(as.Date("2024-01-01") + 0.75, "month"))
})

test_that("the time zone is kept: the session's, UTC's, a POSIXlt's", {
  old <- Sys.getenv("TZ", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("TZ") else Sys.setenv(TZ = old))
  Sys.setenv(TZ = "America/New_York")
  noon <- as.double(as.POSIXct("2024-11-02 12:00")) + c(0, 2 * 86400)
  # The session's zone, as "" or as no zone at all.
  for (zone in list("", NULL)) {
    session <- .POSIXct(noon, tz = zone)
    days <- calendar_windows(session, "day")
    expect_identical(attr(days$start, "tzone"), zone)
    expect_identical(lapply(days, as.double), scanned_windows(.POSIXct(noon, tz = ""), "day"))
    expect_equal(as.double(days$stop - days$start, units = "hours"), c(24, 25, 24))
  }

  berlin <- in_zone(c("2024-10-26 22:30", "2024-10-28 01:00"), "Europe/Berlin")
  expect_identical(calendar_windows(as.POSIXlt(berlin), "hour"), calendar_windows(berlin, "hour"))
  utc <- calendar_windows(in_zone("2024-10-27 12:00", "UTC"), "day")
  expect_identical(attr(utc$start, "tzone"), "UTC")
  expect_equal(as.double(utc$stop - utc$start, units = "hours"), 24)
})

test_that("no times give no windows, of x's class", {
  for (x in list(in_zone(character(), "Europe/Berlin"), .POSIXct(NA_real_, tz = "UTC"),
                 as.Date(c(NA, NA)), as.Date(character()))) {
    windows <- calendar_windows(x, "day")
    expect_identical(nrow(windows), 0L)
    expect_identical(names(windows), c("start", "stop"))
    expect_identical(windows$start, x[0])
    expect_identical(windows$stop, x[0])
  }
})

test_that("calendar windows with window_peaks() give each period's peak, as a loop over the periods does", {
  set.seed(20261223)
  start <- in_zone("2024-10-25 00:00", "Europe/Berlin")
  time <- start + sort(runif(300, 0, 4 * 86400))
  time[10:12] <- calendar_windows(time[10], "hour")$start  # on a boundary
  readings <- data.frame(time = time, value = round(rnorm(300), 1))
  readings$value[sample(300, 30)] <- NA
  for (unit in c("hour", "day")) {
    windows <- calendar_windows(readings$time, unit)
    got <- window_peaks(readings, windows$start, windows$stop, bounds = "[)")
    expected <- vapply(seq_len(nrow(windows)), function(i) {
      inside <- which(readings$time >= windows$start[i] & readings$time < windows$stop[i] &
                      !is.na(readings$value))
      if (length(inside) == 0) NA_integer_ else inside[which.max(readings$value[inside])]
    }, 0L)
    expect_identical(got$row, expected, label = unit)
    expect_identical(got$start, windows$start)
  }
  # Each reading is in exactly one window.
  hours <- calendar_windows(readings$time, "hour")
  expect_identical(findInterval(readings$time, hours$start), findInterval(readings$time, hours$stop) + 1L)
})

test_that("calendar_windows() refuses what is not times, dates or a calendar unit", {
  cases <- list(
    list(quote(calendar_windows(1:3, "day")), "x", "`x` must be POSIXct times or Dates, not an integer vector"),
    list(quote(calendar_windows("2024-01-01", "day")), "x", "not \"2024-01-01\""),
    list(quote(calendar_windows(factor("a"), "day")), "x", "not a factor"),
    list(quote(calendar_windows(list(Sys.time()), "day")), "x", "not a list"),
    list(quote(calendar_windows(NULL, "day")), "x", "not NULL"),
    list(quote(calendar_windows(as.difftime(1, units = "days"), "day")), "x", "not a difftime"),
    list(quote(calendar_windows(data.frame(t = Sys.time()), "day")), "x", "not a data frame"),
    list(quote(calendar_windows(.POSIXct(c(0, Inf), tz = "UTC"), "day")), "x", "finite times or dates"),
    list(quote(calendar_windows(as.Date(-Inf), "month")), "x", "holding -Inf"),
    list(quote(calendar_windows(.POSIXct(c(0, 1e16), tz = "UTC"), "hour")), "x", "fewer than 2^31 hours"),
    list(quote(calendar_windows(Sys.time(), "days")), "unit", "one of \"hour\", \"day\""),
    list(quote(calendar_windows(Sys.time(), "Day")), "unit", "not \"Day\""),
    list(quote(calendar_windows(Sys.time(), "mon")), "unit", "not \"mon\""),
    list(quote(calendar_windows(Sys.time(), c("day", "week"))), "unit", "a character vector of length 2"),
    list(quote(calendar_windows(Sys.time(), NA_character_)), "unit", "not a character vector"),
    list(quote(calendar_windows(Sys.time(), 1)), "unit", "not 1."),
    list(quote(calendar_windows(Sys.Date(), "hour")), "unit", "for Dates, not \"hour\""),
    list(quote(calendar_windows(Sys.Date())), "unit", "for Dates, not \"hour\"")
  )
  if (requireNamespace("bit64", quietly = TRUE)) {
    cases <- c(cases, list(list(quote(calendar_windows(bit64::as.integer64(1:2), "day")), "x",
                                "not an object of class \"integer64\"")))
  }
  for (case in cases) {
    expect_tolvarin_error(eval(case[[1]]), case[[2]], case[[3]])
  }
})

test_that("calendar windows bring \"[)\": a reading on the hour is in its hour, by series too", {
  start <- in_zone("2024-03-30 00:00", "Europe/Berlin")
  readings <- data.frame(sensor = c("a", "b", "a", "b", "a"),
                         time = start + c(0, 3600, 3600, 5400, 7199),
                         value = c(1, 9, 8, 4, 5))
  hours <- calendar_windows(readings$time, "hour")
  expect_identical(attr(hours, "bounds"), "[)")
  expect_identical(attr(calendar_windows(as.Date(character()), "day"), "bounds"), "[)")
  got <- window_peaks(readings, hours, by = "sensor")
  expect_identical(got, window_peaks(readings, hours$start, hours$stop, bounds = "[)",
                                     by = "sensor"))
  expect_identical(got$row, c(1L, 3L, NA, 2L))
  # The two vectors alone keep the default, which leaves the reading on the hour out.
  expect_identical(window_peaks(readings, hours$start, hours$stop, by = "sensor")$row,
                   c(NA, 5L, NA, 4L))
  # A bounds given holds over the one brought.
  expect_identical(window_peaks(readings[-1], hours, bounds = "(]")$row, c(2L, 5L))
})
