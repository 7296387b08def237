# Calendar windows against the clock read directly, in a plain walk: the
# zone's clock is read every `step` seconds from instant `from` to `to` (or
# every day, for Dates), its readings as as.POSIXlt() gives them.
clock_walk <- function(from, to, zone, step) {
  at <- seq(from, to, by = step)
  clock <- as.POSIXlt(.POSIXct(at, tz = zone))
  date <- as.double(as.Date(clock))
  list(at = at, zone = zone, date = date,
       reading = date * 86400 + clock$hour * 3600 + clock$min * 60 + clock$sec,
       month = (clock$year + 1900) * 12 + clock$mon, year = clock$year + 1900)
}

date_walk <- function(from, to) {
  at <- as.double(seq(from, to, by = 1))
  clock <- as.POSIXlt(.Date(at), tz = "UTC")
  list(at = at, zone = NULL, date = at,
       month = (clock$year + 1900) * 12 + clock$mon, year = clock$year + 1900)
}

# The starts the walk saw, after its first reading, of periods of `count`
# `base`s (a unit, "second" to "year"). Periods of seconds, minutes and
# hours are counted on the clock from 1970-01-01 00:00, and one starts
# wherever the clock shows its first second, or has jumped past one since
# the reading before. Days are counted from 1970-01-01, weeks from Monday
# 1969-12-29, months and years from the year 0, and one starts at the first
# reading of a date in it, a later period than all before.
walked_starts <- function(walk, base, count) {
  n <- length(walk$at)
  if (base %in% c("second", "minute", "hour")) {
    size <- count * c(second = 1, minute = 60, hour = 3600)[[base]]
    now <- walk$reading[-1]
    before <- walk$reading[-n]
    start <- now %% size == 0 | floor((now - 1) / size) > floor(before / size)
  } else {
    period <- switch(base, day = walk$date %/% count, week = (walk$date + 3) %/% 7 %/% count,
                     month = walk$month %/% count, year = walk$year %/% count)
    start <- period[-1] > cummax(period)[-n]
  }
  walk$at[-1][start]
}

# calendar_windows() over the walk's range, and what it should give: exactly
# the walk's starts, in windows that hold the range and follow each other.
walked_check <- function(walk, unit, base, count = 1) {
  ends <- range(walk$at)
  x <- if (is.null(walk$zone)) .Date(ends) else .POSIXct(ends, tz = walk$zone)
  w <- calendar_windows(x, unit)
  n <- nrow(w)
  list(got = list(starts = as.double(w$start[-1]),
                  held = w$start[1] <= x[1] && x[2] < w$stop[n],
                  following = identical(w$start[-1], w$stop[-n])),
       expected = list(starts = walked_starts(walk, base, count), held = TRUE, following = TRUE))
}

expect_walked <- function(walk, unit, base, count = 1, label = unit) {
  check <- walked_check(walk, unit, base, count)
  expect_identical(check$got, check$expected, label = label)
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
    walk <- clock_walk(as.double(ends[1]), as.double(ends[2]), zone, 900)
    for (unit in case[[4]]) {
      label <- paste(zone, case[[2]], unit)
      windows <- calendar_windows(x, unit)
      expect_identical(windows, calendar_windows(ends, unit), label = label)
      expect_walked(walk, unit, unit, label = label)
      expect_s3_class(windows$start, "POSIXct")
      expect_identical(attr(windows$stop, "tzone"), zone, label = label)
    }
  }
})

# The changes of the clocks, as the UTC instants at which they happen, in
# zones whole, half and three quarters of an hour off UTC: forward and back
# by an hour (Adelaide, St. John's and Chatham at half or three quarters
# past), by half an hour (Lord Howe), by a quarter (Kathmandu, leaving
# +05:30 for +05:45 at midnight); past midnight, forward (Havana, Kolkata's
# war time, on the first of a month) and back (Havana, St. John's from
# 00:01 to 23:01 of the day before); Samoa, which skipped a day; and Berlin
# leaving its local mean time, 53 minutes 28 seconds off UTC, at midnight:
# readings off the whole minutes, walked by the second.
clock_changes <- data.frame(
  zone = c("Europe/Berlin", "Europe/Berlin", "America/New_York", "America/New_York",
           "Australia/Lord_Howe", "Australia/Lord_Howe", "Australia/Adelaide",
           "Australia/Adelaide", "America/St_Johns", "America/St_Johns", "America/St_Johns",
           "Pacific/Chatham", "Pacific/Chatham", "Asia/Kathmandu", "Asia/Kolkata",
           "Asia/Kolkata", "Asia/Kolkata", "America/Havana", "America/Havana",
           "America/Santiago", "Pacific/Apia", "Europe/Berlin"),
  utc = c("2024-03-31 01:00", "2024-10-27 01:00", "2024-03-10 07:00", "2024-11-03 06:00",
          "2024-04-06 15:00", "2024-10-05 15:30", "2024-04-06 16:30", "2024-10-05 16:30",
          "2024-03-10 05:30", "2024-11-03 04:30", "2010-11-07 02:31", "2024-04-06 14:00",
          "2024-09-28 14:00", "1985-12-31 18:30", "1941-09-30 18:30", "1942-05-14 17:30",
          "1942-08-31 18:30", "2024-03-10 05:00", "2024-11-03 05:00", "2024-09-08 04:00",
          "2011-12-30 10:00", "1893-03-31 23:06:32"),
  step = c(rep(60, 21), 1)
)

# Periods of seconds, minutes and hours, some dividing the hour or the day
# and some not, and days and longer ones.
clock_units <- data.frame(
  unit = c("sec", "10 secs", "7 secs", "min", "5 mins", "15 min", "7 min", "30 min",
           "45 mins", "90 mins", "hour", "2 hours", "6 hours", "7 hours", "day", "2 days",
           "week", "2 weeks", "month", "3 months", "year", "2 years"),
  base = c("second", "second", "second", "minute", "minute", "minute", "minute", "minute",
           "minute", "minute", "hour", "hour", "hour", "hour", "day", "day", "week", "week",
           "month", "month", "year", "year"),
  count = c(1, 10, 7, 1, 5, 15, 7, 30, 45, 90, 1, 2, 6, 7, 1, 2, 1, 2, 1, 3, 1, 2)
)

test_that("every period starts as a plain walk over the clock finds, across every kind of change", {
  for (i in seq_len(nrow(clock_changes))) {
    zone <- clock_changes$zone[i]
    change <- as.double(in_zone(clock_changes$utc[i], "UTC"))
    # Seconds by the second, an hour either way; minutes and hours by the
    # minute, 13 hours either way; days and longer by the minute, 5 days.
    step <- clock_changes$step[i]
    walks <- list(second = clock_walk(change - 3600, change + 3600, zone, 1),
                  minute = clock_walk(change - 13 * 3600, change + 13 * 3600, zone, step),
                  day = clock_walk(change - 5 * 86400, change + 5 * 86400, zone, step))
    checks <- lapply(seq_len(nrow(clock_units)), function(k) {
      base <- clock_units$base[k]
      walk <- walks[[switch(base, second = "second", minute = , hour = "minute", "day")]]
      walked_check(walk, clock_units$unit[k], base, clock_units$count[k])
    })
    names(checks) <- clock_units$unit
    expect_identical(lapply(checks, `[[`, "got"), lapply(checks, `[[`, "expected"),
                     label = paste(zone, clock_changes$utc[i]))
  }
})

test_that("multiples of a week or more of hours and minutes start as the walk finds, beside shorter ones", {
  # 144 hours, six days, and more are read around each start, shorter ones
  # over the whole range: both sides, across Berlin's changes of 2024.
  from <- as.double(in_zone("2024-03-01", "UTC"))
  walk <- clock_walk(from, from + 250 * 86400, "Europe/Berlin", 60)
  for (unit in c("143 hours", "144 hours", "8639 mins", "8640 mins", "1000 hours")) {
    count <- as.numeric(sub(" .*", "", unit))
    expect_walked(walk, unit, if (grepl("hours", unit)) "hour" else "minute", count)
  }
  expect_identical(calendar_windows(.POSIXct(range(walk$at), tz = "Europe/Berlin"), "144 hours"),
                   calendar_windows(.POSIXct(range(walk$at), tz = "Europe/Berlin"), "8640 mins"))
})

# Windows across the changes of the clocks: the local start of each and its
# length in minutes, from the instant `from` minutes after the change (in
# UTC) to the one `to` minutes after it.
change_cases <- list(
  # Berlin went back from 03:00 to 02:00: its quarter hours came twice.
  list("Europe/Berlin", "2024-10-27 01:00", -70, 65, "15 min",
       c("01:45 CEST", "02:00 CEST", "02:15 CEST", "02:30 CEST", "02:45 CEST",
         "02:00 CET", "02:15 CET", "02:30 CET", "02:45 CET", "03:00 CET"), rep(15, 10)),
  # Lord Howe went back half an hour at 02:00: the hour from 01:00 held it.
  list("Australia/Lord_Howe", "2024-04-06 15:00", -90, 40, "hour",
       c("00:00 +11", "01:00 +11", "02:00 +1030"), c(60, 90, 60)),
  list("Australia/Lord_Howe", "2024-04-06 15:00", -10, 40, "15 min",
       c("01:45 +11", "01:30 +1030", "01:45 +1030", "02:00 +1030"), rep(15, 4)),
  # ... and forward half an hour at 02:00: the hour from 02:30 was half one.
  list("Australia/Lord_Howe", "2024-10-05 15:30", -90, 40, "hour",
       c("00:00 +1030", "01:00 +1030", "02:30 +11", "03:00 +11"), c(60, 60, 30, 60)),
  list("Australia/Lord_Howe", "2024-10-05 15:30", -20, 20, "15 min",
       c("01:30 +1030", "01:45 +1030", "02:30 +11", "02:45 +11"), rep(15, 4)),
  # Kathmandu went from +05:30 to +05:45 at midnight: 00:00 to 00:15 never was.
  list("Asia/Kathmandu", "1985-12-31 18:30", -50, 50, "hour",
       c("23:00 +0530", "00:15 +0545", "01:00 +0545"), c(60, 45, 60)),
  list("Asia/Kathmandu", "1985-12-31 18:30", -10, 10, "15 min",
       c("23:45 +0530", "00:15 +0545"), c(15, 15)),
  list("Asia/Kathmandu", "1985-12-31 18:30", -1000, 1000, "day",
       c("00:00 +0530", "00:15 +0545"), c(1440, 1425)),
  # Chatham goes back and forward an hour at 03:45 and 02:45: its hours stay
  # an hour long going back (the clock shows 03:00 twice), and are cut at the
  # jump going forward.
  list("Pacific/Chatham", "2024-04-06 14:00", -30, 30, "hour",
       c("03:00 +1345", "03:00 +1245"), c(60, 60)),
  list("Pacific/Chatham", "2024-09-28 14:00", -30, 30, "hour",
       c("02:00 +1245", "03:45 +1345", "04:00 +1345"), c(45, 15, 60)),
  # Six hours of a day when the clocks go forward an hour, or back.
  list("Europe/Berlin", "2024-03-31 01:00", -30, 240, "6 hours",
       c("00:00 CET", "06:00 CEST"), c(300, 360)),
  list("Europe/Berlin", "2024-10-27 01:00", -30, 300, "6 hours",
       c("00:00 CEST", "06:00 CET"), c(420, 360)),
  # Havana goes back from 01:00 to 00:00: the six hours from midnight start
  # twice, but the day once.
  list("America/Havana", "2024-11-03 05:00", -30, 30, "6 hours",
       c("00:00 CDT", "00:00 CST"), c(60, 360)),
  list("America/Havana", "2024-11-03 05:00", -30, 30, "day", "00:00 CDT", 1500),
  # St. John's went back from 00:01 to 23:01 of the day before: the day from
  # the first midnight held the repeated hour, but the hour from it did not.
  list("America/St_Johns", "2010-11-07 02:31", -1, 30, "day", "00:00 NDT", 1500),
  list("America/St_Johns", "2010-11-07 02:31", -1, 120, "hour",
       c("00:00 NDT", "00:00 NST", "01:00 NST"), c(60, 60, 60)),
  # Samoa skipped 30 December 2011: the day after the 29th was the 31st.
  list("Pacific/Apia", "2011-12-30 10:00", -30, 30, "day", c("00:00 -10", "00:00 +14"),
       c(1440, 1440)),
  # Kolkata's clocks skipped the midnight that began October 1941, the
  # fourth quarter then started at 01:00.
  list("Asia/Kolkata", "1941-09-30 18:30", -30, 30, "3 months",
       c("00:00 IST", "01:00 +0630"), c(92 * 1440, 92 * 1440 - 60))
)

test_that("the window that holds a change of the clock is as long as the rule says", {
  for (case in change_cases) {
    change <- in_zone(case[[2]], "UTC")
    x <- .POSIXct(as.double(change) + 60 * c(case[[3]], case[[4]]), tz = case[[1]])
    w <- calendar_windows(x, case[[5]])
    label <- paste(case[[1]], case[[2]], case[[5]])
    expect_identical(format(w$start, "%H:%M %Z"), case[[6]], label = label)
    expect_identical(as.double(w$stop - w$start, units = "mins"), case[[7]], label = label)
  }
})

test_that("units are spelled as seq() spells them, alone for a multiple of one", {
  night <- in_zone(c("2024-10-26 22:10:05", "2024-10-27 04:20:00"), "Europe/Berlin")
  years <- in_zone(c("2023-11-14 10:00", "2026-02-01 00:00"), "Europe/Berlin")
  same <- list(
    list(night, c("sec", "secs", "second", "seconds", "1 sec", "01 secs")),
    list(night, c("min", "mins", "minute", "minutes", "1 min", "60 secs")),
    list(night, c("hour", "hours", "1 hour", "60 mins", "3600 secs")),
    list(night, c("15 min", "15 mins", "15 minutes", "900 secs")),
    list(night, c("6 hours", "360 mins")),
    list(years, c("day", "days", "1 day")),
    list(years, c("week", "weeks", "1 week")),
    list(years, c("3 months", "quarter", "quarters", "1 quarter")),
    list(years, c("6 months", "2 quarters")),
    list(years, c("year", "years", "12 months", "4 quarters")),
    list(years, c("2 years", "24 months", "8 quarters"))
  )
  for (case in same) {
    first <- calendar_windows(case[[1]], case[[2]][1])
    for (unit in case[[2]][-1]) {
      expect_identical(calendar_windows(case[[1]], unit), first, label = unit)
    }
  }
  expect_identical(calendar_windows(night), calendar_windows(night, "hour"))
})

test_that("in UTC, and in days of the local clock, the windows start where seq() steps", {
  short <- in_zone(c("2024-02-27 21:07:13", "2024-03-02 03:00"), "UTC")
  long <- in_zone(c("2019-05-17 12:00", "2026-08-02"), "UTC")
  cases <- list(list(short, c("sec", "10 secs", "min", "15 min", "7 min", "hour", "6 hours",
                              "7 hours", "day")),
                list(long, c("week", "2 weeks", "month", "3 months", "quarter", "year",
                             "2 years")))
  for (case in cases) {
    for (unit in case[[2]]) {
      w <- calendar_windows(case[[1]], unit)
      n <- nrow(w)
      expect_identical(as.double(c(w$start, w$stop[n])),
                       as.double(seq(w$start[1], by = unit, length.out = n + 1)), label = unit)
    }
  }
  # seq()'s "DSTday" steps a day of the local clock, 23 or 25 hours when it changes.
  berlin <- in_zone(c("2024-01-01 12:00", "2024-12-31 12:00"), "Europe/Berlin")
  for (unit in c("day", "2 days")) {
    w <- calendar_windows(berlin, unit)
    n <- nrow(w)
    expect_identical(c(w$start, w$stop[n]),
                     seq(w$start[1], by = sub("day", "DSTday", unit), length.out = n + 1))
  }
})

# Where multiples start: on the local clock's multiples of them from
# 1970-01-01 00:00 (seconds to days), on the even weeks from Monday
# 1969-12-29, on multiples of months and years from the year 0.
anchor_cases <- list(
  list("Asia/Kathmandu", "2024-05-01 10:20", "2024-05-01 10:50", "15 min",
       c("10:15:00", "10:30:00", "10:45:00")),
  list("Asia/Kolkata", "2024-05-01 05:20", "2024-05-01 13:50", "6 hours",
       c("00:00:00", "06:00:00", "12:00:00")),
  list("America/St_Johns", "2024-05-01 10:00:05", "2024-05-01 10:00:25", "10 secs",
       c("10:00:00", "10:00:10", "10:00:20")),
  # 473352 hours from 1970 to 2024, 5 more than a multiple of 7.
  list("UTC", "2024-01-01 00:00", "2024-01-01 03:00", "7 hours",
       c("2023-12-31 19:00:00", "2024-01-01 02:00:00")),
  list("Europe/Berlin", "2024-01-03", "2024-02-02", "2 weeks",
       c("2024-01-01 00:00:00", "2024-01-15 00:00:00", "2024-01-29 00:00:00")),
  list("Europe/Berlin", "2024-01-03", "2024-01-05", "2 days",
       c("2024-01-02 00:00:00", "2024-01-04 00:00:00")),
  list("America/New_York", "2024-02-10", "2024-08-05", "3 months",
       c("2024-01-01 00:00:00", "2024-04-01 00:00:00", "2024-07-01 00:00:00")),
  list("America/New_York", "2024-02-10", "2024-08-05", "5 months",
       c("2023-10-01 00:00:00", "2024-03-01 00:00:00", "2024-08-01 00:00:00")),
  list("Australia/Adelaide", "2023-06-01", "2025-01-01", "2 years",
       c("2022-01-01 00:00:00", "2024-01-01 00:00:00")),
  list("Australia/Adelaide", "2019-12-31", "2020-01-01", "10 years",
       c("2010-01-01 00:00:00", "2020-01-01 00:00:00")),
  list("UTC", "2000-06-01", "2099-12-31", "100 years", "2000-01-01 00:00:00")
)

test_that("multiples start at fixed times, whatever the times in x", {
  for (case in anchor_cases) {
    x <- in_zone(c(case[[2]], case[[3]]), case[[1]])
    clock <- if (nchar(case[[5]][1]) == 8) "%H:%M:%S" else "%Y-%m-%d %H:%M:%S"
    w <- calendar_windows(x, case[[4]])
    expect_identical(format(w$start, clock), case[[5]], label = paste(case[[1]], case[[4]]))
    # Any time in the first window gives that window.
    middle <- w$start[1] + (w$stop[1] - w$start[1]) / 2
    expect_identical(calendar_windows(c(middle, x[2]), case[[4]]), w)
    if (grepl("day|week|month|year", case[[4]])) {
      dates <- calendar_windows(as.Date(c(case[[2]], case[[3]])), case[[4]])$start
      expect_identical(format(dates, "%Y-%m-%d 00:00:00"), case[[5]], label = paste("Dates", case[[4]]))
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

test_that("Dates give the calendar's Dates, of multiples too", {
  set.seed(20261222)
  x <- as.Date("1899-12-20") + c(NA, sort(sample(0:80000, 6)))
  units <- data.frame(unit = c("day", "3 days", "week", "2 weeks", "month", "3 months",
                               "quarter", "5 months", "year", "2 years", "10 years"),
                      base = c("day", "day", "week", "week", "month", "month", "month",
                               "month", "year", "year", "year"),
                      count = c(1, 3, 1, 2, 1, 3, 3, 5, 1, 2, 10),
                      days = c(40, 100, 100, 300, NA, NA, NA, NA, NA, NA, NA))
  for (i in seq_len(nrow(units))) {
    ends <- if (is.na(units$days[i])) x[c(2, 3)] else x[c(2, 2)] + c(0, units$days[i])
    windows <- calendar_windows(c(ends, NA), units$unit[i])
    expect_s3_class(windows$start, "Date")
    expect_walked(date_walk(ends[1], ends[2]), units$unit[i], units$base[i], units$count[i])
    # The Dates' periods are those of times in UTC.
    expect_identical(lapply(windows, as.double),
                     lapply(calendar_windows(as.POSIXct(ends, tz = "UTC"), units$unit[i]),
                            function(bound) as.double(bound) / 86400), label = units$unit[i])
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
    expect_identical(lapply(days, as.double),
                     lapply(calendar_windows(.POSIXct(noon, tz = ""), "day"), as.double))
    expect_walked(clock_walk(noon[1], noon[2], "", 900), "day", "day")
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
    list(quote(calendar_windows(in_zone("1900-01-01", "UTC") + c(0, 100 * 365 * 86400), "second")),
         "x", "fewer than 2^31 seconds, not times 3.15e+09 seconds apart"),
    list(quote(calendar_windows(in_zone("2024-01-01", "UTC") + c(0, 1e14), "15 min")),
         "x", "fewer than 2^31 periods of 15 minutes"),
    list(quote(calendar_windows(.Date(c(0, 1e10)), "2 days")), "x", "fewer than 2^31 periods of 2 days"),
    list(quote(calendar_windows(.POSIXct(1e17, tz = "UTC"), "hour")), "x", "within the years R's calendar can read"),
    list(quote(calendar_windows(.Date(1e15), "month")), "x", "within the years R's calendar can read"),
    list(quote(calendar_windows(Sys.time(), "Day")), "unit",
         "a calendar period as seq() spells it: \"sec\", \"min\", \"hour\", \"day\", \"week\", \"month\", \"quarter\" or \"year\""),
    list(quote(calendar_windows(Sys.time(), "Day")), "unit", "not \"Day\""),
    list(quote(calendar_windows(Sys.time(), "mon")), "unit", "not \"mon\""),
    list(quote(calendar_windows(Sys.time(), "DSTday")), "unit", "not \"DSTday\""),
    list(quote(calendar_windows(Sys.time(), "2 fortnights")), "unit", "not \"2 fortnights\""),
    list(quote(calendar_windows(Sys.time(), "0 min")), "unit", "not \"0 min\""),
    list(quote(calendar_windows(Sys.time(), "-5 min")), "unit", "not \"-5 min\""),
    list(quote(calendar_windows(Sys.time(), "1.5 hours")), "unit", "not \"1.5 hours\""),
    list(quote(calendar_windows(Sys.time(), "15min")), "unit", "not \"15min\""),
    list(quote(calendar_windows(Sys.time(), "15  min")), "unit", "not \"15  min\""),
    list(quote(calendar_windows(Sys.time(), " 15 min")), "unit", "not \" 15 min\""),
    list(quote(calendar_windows(Sys.time(), "15 min ")), "unit", "not \"15 min \""),
    list(quote(calendar_windows(Sys.time(), "15 MIN")), "unit", "not \"15 MIN\""),
    list(quote(calendar_windows(Sys.time(), "2147483648 secs")), "unit", "not \"2147483648 secs\""),
    list(quote(calendar_windows(Sys.time(), "99999999999 secs")), "unit", "not \"99999999999 secs\""),
    list(quote(calendar_windows(Sys.time(), c("day", "week"))), "unit", "a character vector of length 2"),
    list(quote(calendar_windows(Sys.time(), NA_character_)), "unit", "not a character vector"),
    list(quote(calendar_windows(Sys.time(), 1)), "unit", "not 1."),
    list(quote(calendar_windows(Sys.Date(), "hour")), "unit", "for Dates, not \"hour\""),
    list(quote(calendar_windows(Sys.Date(), "15 min")), "unit", "for Dates, not \"15 min\""),
    list(quote(calendar_windows(Sys.Date(), "10 secs")), "unit", "for Dates, not \"10 secs\""),
    list(quote(calendar_windows(Sys.Date(), "minute")), "unit", "for Dates, not \"minute\""),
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
