#' Calendar periods (seconds to years, and their multiples) as windows
#'
#' Every calendar period from the one that holds `min(x)` to the one that
#' holds `max(x)`, as a data frame of `start` and `stop` in `x`'s class and
#' time zone, that brings `bounds = "[)"` with it to [window_peaks()]: each
#' period runs from its start up to the next one's, so that the windows
#' tile the time between them and every instant is in exactly one.
#' `window_peaks(points, calendar_windows(time, "hour"))` answers them so;
#' given as two vectors, `window_peaks(points, w$start, w$stop)`, the
#' windows take `window_peaks()`'s default `"()"`, which leaves out a
#' reading on a start, unless `bounds = "[)"` is given.
#'
#' @section Periods and their multiples:
#' `unit` is spelled as [seq.POSIXt()] spells its `by`: a unit (`"sec"`,
#' `"min"`, `"hour"`, `"day"`, `"week"`, `"month"`, `"quarter"` or
#' `"year"`, each also with an `"s"`, and `"second"` or `"minute"` in full),
#' alone for one of it or after a whole number and a space for a multiple:
#' `"15 min"`, `"6 hours"`, `"10 secs"`, `"2 weeks"`, `"3 months"`. A
#' quarter is 3 months.
#'
#' Multiples are counted from a fixed first period, whatever `x` holds, so
#' that the same times always fall in the same windows:
#' * seconds, minutes, hours and days from 1970-01-01 00:00 of the local
#'   clock. A multiple that divides a day starts at every midnight and at
#'   the multiples of itself from there: `"15 min"` at :00, :15, :30 and :45
#'   of every hour, `"6 hours"` at 00:00, 06:00, 12:00 and 18:00, `"10
#'   secs"` at :00, :10, ... of every minute; one that does not (`"7
#'   hours"`, `"2 days"`) runs on across midnight, counted from 1970;
#' * weeks from Monday 1969-12-29, the Monday of the week that holds
#'   1970-01-01: `"2 weeks"` start on the Mondays an even number of weeks
#'   from it (2024-01-01, 2024-01-15, ...);
#' * months and years from January of the year 0: `"3 months"` are the
#'   quarters (January, April, July and October), `"6 months"` the halves,
#'   `"2 years"` start in the even years and `"10 years"` are the decades
#'   2020 to 2029.
#'
#' @section The local clock and its changes:
#' Periods follow the local clock of `x`'s time zone (its `"tzone"`
#' attribute; `""` is the session's zone). Seconds, minutes and hours, and
#' their multiples, follow the reading of the clock: a window starts at
#' every instant at which the clock shows the first second of a period,
#' the repeated ones too when the clocks go back past it, and at every
#' change of the clock that jumps forward past one (there it starts the
#' period the clock jumps into). So each window holds the readings of its
#' own period, and, where the clocks go back within it, the readings they
#' repeat:
#' * where the clocks go back past a period's start, the period comes twice:
#'   in Europe/Berlin on 2024-10-27, 02:00 to 03:00 came twice, and there
#'   are two windows of each of its hours and quarter hours, each 60 or 15
#'   minutes long; a day when the clocks go back an hour has 25 hours, and
#'   a day when they go forward 23;
#' * where they go back past no start, the window that holds the change is
#'   longer by the time the clocks go back: an hour of Australia/Lord_Howe's
#'   01:00 on 2024-04-07, when its clocks went back half an hour at 02:00,
#'   lasts 90 minutes, and `"6 hours"` from 00:00 on a day when the clocks go
#'   back an hour at 03:00 last 7 hours;
#' * where they jump forward past no start, that window is shorter by the
#'   jump: `"6 hours"` from 00:00 on a day when the clocks go forward an hour
#'   at 02:00 last 5 hours;
#' * where they jump forward past a start, the window before ends at the
#'   jump, and the period jumped into starts there, shorter by what was
#'   skipped of it: Lord Howe's clocks went from 02:00 to 02:30 on
#'   2024-10-06, and its hour from 02:30 is 30 minutes long, while
#'   quarter hours stay 15 minutes; in Asia/Kathmandu, whose clocks went from
#'   +05:30 to +05:45 at the midnight that began 1986, the hour from 00:15
#'   lasts 45 minutes.
#'
#' So where the clocks change by a multiple of the period at one of its
#' starts, every window is as long as its period: the hours and quarter
#' hours where the clocks change an hour at 02:00 or 03:00, in zones a half
#' hour off UTC (Australia/Adelaide, America/St_Johns) as in others, and the
#' quarter hours of Lord Howe's changes of half an hour at 02:00 and of
#' Pacific/Chatham's of an hour at 02:45 and 03:45.
#'
#' Days and longer periods follow the date the clock shows:
#' * a **day** runs from local midnight to the next, so that it is 23 or 25
#'   hours long when the clocks change an hour; where the clocks skip
#'   midnight, the day starts at the first instant of its date; where they
#'   show midnight twice (going back from 01:00 to 00:00), the day starts at
#'   the first;
#' * a **week** starts at midnight on Monday;
#' * a **month**, a **quarter** or a **year** starts at midnight on its first
#'   day;
#' * a multiple starts where the first of its periods does: `"2 weeks"` at
#'   midnight on a Monday, `"3 months"` on the first day of a quarter.
#'
#' Dates give Dates: days, weeks, months, quarters and years of the
#' calendar and their multiples, each from its first date up to the next
#' period's. Seconds, minutes and hours of Dates are an error, since a Date
#' has no time of day.
#'
#' @param x POSIXct (or POSIXlt) times, or Dates. `NA`s are ignored.
#' @param unit The calendar period, a single string: `"second"`, `"minute"`,
#'   `"hour"`, `"day"`, `"week"`, `"month"`, `"quarter"` or `"year"` (or
#'   `"sec"`, `"min"`, and each with an `"s"`), or a multiple of one, as
#'   `"15 min"` or `"3 months"`; see "Periods and their multiples".
#' @return A data frame with one row per period, in time order, and the
#'   columns `start` and `stop`, of `x`'s class and time zone; the `stop` of
#'   one period is the `start` of the next. With no time in `x` (of length
#'   zero, or all `NA`) it has no rows. Its attribute `"bounds"` is `"[)"`,
#'   which `window_peaks()` reads; it stays with rows picked by `[`. There
#'   must be fewer than 2^31 windows: a range of more is an error.
#' @seealso [window_peaks()], which answers the windows.
#' @export
#' @examples
#' readings <- data.frame(
#'   time = as.POSIXct("2024-10-27 01:30", tz = "Europe/Berlin") +
#'     c(0, 1800, 5400, 7200, 9000),
#'   temperature = c(4.5, 3.25, 3.5, 2.75, 3)
#' )
#' # The clocks went back at 03:00 in Berlin that night: 02:00 came twice.
#' hours <- calendar_windows(readings$time, "hour")
#' format(hours$start, "%H:%M %Z")
#' window_peaks(readings, hours)
#'
#' # Days from midnight to midnight: that one was 25 hours long.
#' days <- calendar_windows(readings$time, "day")
#' days$stop - days$start
#'
#' # Quarter hours, from :00, :15, :30 and :45; those of the repeated hour
#' # come twice. window_peaks(readings, quarters) gives the warmest of each.
#' quarters <- calendar_windows(readings$time, "15 min")
#' format(quarters$start, "%H:%M %Z")
#'
#' # Six hours from 00:00, 06:00, 12:00 and 18:00: the first was 7 hours long.
#' six <- calendar_windows(readings$time, "6 hours")
#' six$stop - six$start
#'
#' # The quarters of the year, of times or of Dates.
#' calendar_windows(as.Date(c("2024-02-10", "2024-08-05")), "3 months")
#' calendar_windows(as.Date(c("2024-02-10", "2024-03-05")), "month")
calendar_windows <- function(x, unit = c("hour", "day", "week", "month", "year")) {
  period <- calendar_period(unit)
  x <- as_time_or_number(x)
  kind <- position_kind(x)
  if (!kind %in% c("POSIXct", "Date") || !typeof(x) %in% c("double", "integer")) {
    stop_argument("x", "POSIXct times or Dates", describe(x))
  }
  if (kind == "Date" && !is.na(period$seconds)) {
    stop_argument("unit", paste("days or a longer period (\"day\", \"2 weeks\",",
                                "\"3 months\", ...) for Dates"),
                  sprintf("\"%s\"", period$given))
  }
  proto <- x[0]
  # The passes over `x`: min() and max() read it as it is, where range()
  # would copy it first.
  span <- suppressWarnings(strip(c(min(x, na.rm = TRUE), max(x, na.rm = TRUE))))
  if (span[1] > span[2]) {
    return(calendar_frame(proto, proto))
  }
  if (!all(is.finite(span))) {
    stop_argument("x", "finite times or dates (or NA)",
                  sprintf("%s holding %s", describe(x),
                          if (span[1] == -Inf) "-Inf" else "Inf"))
  }
  calendar_check_count((span[2] - span[1]) / calendar_shortest(period, kind) + 3, period)
  if (kind == "Date") {
    bounds <- calendar_date_starts(period, floor(span[1]) - 1, floor(span[2]) + 1)
    first <- findInterval(span[1], bounds)
    last <- findInterval(span[2], bounds)
    return(calendar_frame(restore(bounds[first:last], proto),
                          restore(bounds[(first + 1):(last + 1)], proto)))
  }
  zone <- calendar_zone(x)
  clock <- calendar_clock(floor(span), zone)
  if (anyNA(clock)) {
    stop_argument("x", "times or dates within the years R's calendar can read",
                  sprintf("%s reaching %s seconds", describe(x),
                          format(span[which.max(abs(span))], digits = 3)))
  }
  bounds <- if (is.na(period$seconds)) {
    calendar_date_instants(span, clock, period, zone)
  } else {
    calendar_clock_starts(span, clock, period, zone)
  }
  n <- length(bounds)
  calendar_frame(restore(bounds[-n], proto), restore(bounds[-1], proto))
}

# The units of periods as seq.POSIXt() spells them (and the full words for
# a second and a minute), by the unit each names.
calendar_units <- c(
  sec = "second", secs = "second", second = "second", seconds = "second",
  min = "minute", mins = "minute", minute = "minute", minutes = "minute",
  hour = "hour", hours = "hour", day = "day", days = "day", week = "week",
  weeks = "week", month = "month", months = "month", quarter = "quarter",
  quarters = "quarter", year = "year", years = "year"
)

# The period that `unit` names: a unit, alone or after a whole number and a
# space ("15 min", "3 months"), as a list of the unit ("second" to "year"; a
# quarter is 3 months), the count of them, the period's length in seconds
# for seconds, minutes and hours (NA for days and longer) and its name.
calendar_period <- function(unit) {
  if (identical(unit, c("hour", "day", "week", "month", "year"))) unit <- "hour"
  parts <- if (is.character(unit) && length(unit) == 1 && !is.na(unit)) {
    regmatches(unit, regexec("^(([0-9]{1,10}) )?([a-z]+)$", unit))[[1]]
  }
  name <- if (length(parts) == 4) calendar_units[parts[4]] else NA
  count <- if (length(parts) == 4 && nzchar(parts[3])) as.numeric(parts[3]) else 1
  if (is.na(name) || count < 1 || count > .Machine$integer.max) {
    stop_argument("unit", paste(
      "a calendar period as seq() spells it: \"sec\", \"min\", \"hour\", \"day\",",
      "\"week\", \"month\", \"quarter\" or \"year\" (or \"second\", \"minute\",",
      "or any with an \"s\"), alone or after a whole number and a space",
      "(\"15 min\", \"3 months\")"), describe_value(unit))
  }
  name <- unname(name)
  if (name == "quarter") {
    name <- "month"
    count <- 3 * count
  }
  seconds <- c(second = 1, minute = 60, hour = 3600)[name]
  list(unit = name, count = count, seconds = unname(seconds * count), given = unit,
       name = if (count == 1) paste0(name, "s") else
         sprintf("periods of %s %ss", format(count, scientific = FALSE), name))
}

# The periods as windows that bring their bounds with them: each holds its
# start and not its stop, which window_peaks() reads from the attribute
# "bounds" (kept by `[`, as when some periods are picked).
calendar_frame <- function(start, stop) {
  structure(new_data_frame(list(start = start, stop = stop)), bounds = "[)")
}

# The zone whose clock the periods of POSIXct times follow: their "tzone",
# or the session's zone for none or "".
calendar_zone <- function(x) {
  zone <- attr(x, "tzone")[1]
  if (is.null(zone) || is.na(zone)) "" else zone
}

# The least length of a period, in the units of the kind (days for Dates).
calendar_shortest <- function(period, kind) {
  seconds <- c(second = 1, minute = 60, hour = 3600, day = 86400, week = 7 * 86400,
               month = 28 * 86400, year = 365 * 86400)[[period$unit]] * period$count
  if (kind == "Date") seconds / 86400 else seconds
}

# The windows must be countable as the batch counts them (fewer than 2^31);
# a range of more is an error before anything that long is made: first from
# the least length of a period (and the windows at the ends), then, for
# seconds, minutes and hours, from the windows counted (where the clocks go
# back, some periods come twice).
calendar_check_count <- function(windows, period) {
  if (windows >= 2^31) {
    stop_argument("x", sprintf("times within fewer than 2^31 %s", period$name),
                  sprintf("times %s %s apart", format(windows, digits = 3), period$name))
  }
}

# Day numbers (days since 1970-01-01) of the proleptic Gregorian calendar
# from years, months (1 to 12) and days of the month; vectorised, in plain
# arithmetic, from the count of 400-year cycles.
calendar_day_number <- function(year, month, day) {
  year <- year - (month <= 2)
  cycle <- year %/% 400
  year_of_cycle <- year - cycle * 400
  day_of_year <- (153 * ((month + 9) %% 12) + 2) %/% 5 + day - 1
  day_of_cycle <- year_of_cycle * 365 + year_of_cycle %/% 4 -
    year_of_cycle %/% 100 + day_of_year
  cycle * 146097 + day_of_cycle - 719468
}

# The local clock of a zone at instants of whole seconds, as seconds since
# 1970-01-01 00:00 of that clock: the instant plus the zone's offset then.
# NA where R's clock reads no time.
calendar_clock <- function(instants, zone) {
  local <- as.POSIXlt(.POSIXct(instants, tz = zone), tz = zone)
  calendar_day_number(local$year + 1900, local$mon + 1, local$mday) * 86400 +
    local$hour * 3600 + local$min * 60 + floor(local$sec)
}

# The first days (as day numbers) of every period from the one that holds
# day `from` to the one after the one that holds day `to`. Multiples count
# from a fixed first period: days from 1970-01-01, weeks from Monday
# 1969-12-29 (day -3), months and years from January of the year 0.
calendar_date_starts <- function(period, from, to) {
  k <- period$count
  switch(period$unit,
    day = seq(from %/% k * k, to %/% k * k + k, by = k),
    week = 7 * seq((from + 3) %/% 7 %/% k * k, (to + 3) %/% 7 %/% k * k + k, by = k) - 3,
    month = ,
    year = {
      ends <- as.POSIXlt(.Date(c(from, to)), tz = "UTC")
      if (anyNA(ends$year)) {
        stop_argument("x", "times or dates within the years R's calendar can read",
                      "ones beyond them")
      }
      if (period$unit == "year") {
        years <- ends$year + 1900
        calendar_day_number(seq(years[1] %/% k * k, years[2] %/% k * k + k, by = k), 1, 1)
      } else {
        months <- (ends$year + 1900) * 12 + ends$mon
        months <- seq(months[1] %/% k * k, months[2] %/% k * k + k, by = k)
        calendar_day_number(months %/% 12, months %% 12 + 1, 1)
      }
    })
}

# The stretches of one offset of the zone's clock within intervals of
# instants, [lo, hi) each, disjoint and in order: from each interval's start
# and from each change of the offset in it, with the offset from there
# (`offset`), the one before a change (`before`, NA at an interval's start)
# and the end of the stretch (`to`: the next change, or the interval's end).
#
# The offset is sampled every hour (every few hours where the intervals
# hold a century or more of hours), and each change between two samples is
# found to the second by halving the interval, all changes at once.
calendar_stretches <- function(lo, hi, zone) {
  step <- 3600 * max(1, ceiling(sum(hi - lo) / 3600 / 1e6))
  counts <- ceiling((hi - 1 - lo) / step) + 1
  interval <- rep(seq_along(lo), counts)
  # The last sample of each interval is its last second.
  samples <- pmin(rep(lo, counts) + step * (sequence(counts) - 1), hi[interval] - 1)
  offsets <- calendar_clock(samples, zone) - samples
  if (anyNA(offsets)) return(NULL)
  changed <- which(offsets[-1] != offsets[-length(offsets)] &
                   interval[-1] == interval[-length(interval)])
  changes <- calendar_changes(samples[changed], samples[changed + 1], offsets[changed], zone)
  from <- c(lo, changes)
  in_order <- order(from, method = "radix")
  from <- from[in_order]
  interval <- c(seq_along(lo), interval[changed])[in_order]
  offset <- c(offsets[cumsum(counts) - counts + 1],
              calendar_clock(changes, zone) - changes)[in_order]
  before <- c(rep(NA_real_, length(lo)), offsets[changed])[in_order]
  to <- c(from[-1], NA)
  ends <- c(interval[-1] != interval[-length(interval)], TRUE)
  to[ends] <- hi[interval[ends]]
  list(from = from, to = to, offset = offset, before = before)
}

# The first second at which the zone's offset differs from `offset`, in
# (low, high] for each pair, found by halving all the intervals together.
calendar_changes <- function(low, high, offset, zone) {
  while (any(high - low > 1)) {
    middle <- floor((low + high) / 2)
    same <- calendar_clock(middle, zone) - middle == offset
    low[same] <- middle[same]
    high[!same] <- middle[!same]
  }
  high
}

# Intervals of instants around local times: each time, as seconds of the
# local clock, `reach` seconds either way (more than any offset from UTC),
# overlapping ones merged. Returned as the intervals' starts and ends.
calendar_around <- function(local, reach) {
  lo <- local - reach
  hi <- local + reach
  first <- c(TRUE, lo[-1] > hi[-length(hi)])
  last <- c(first[-1], TRUE)
  list(lo = lo[first], hi = hi[last])
}

# The instants at which the days, weeks, months or years start in `zone`,
# from the period that holds span[1] to the one after the one that holds
# span[2], whose clock reads `clock` at them.
#
# The periods start on local midnights; the zone's clock is read only within
# three days of each. Between two changes of the clock the offset is fixed,
# and the local clock is the instant plus the offset: there a period starts
# where the clock reads its first local second. A period starts at the first
# instant whose local date is in it: the first such reading or, where the
# clocks skip past it, the change itself; a midnight the clocks repeat does
# not start its day again.
calendar_date_instants <- function(span, clock, period, zone) {
  margin <- 2 * 86400
  periods <- 86400 * calendar_date_starts(period, floor((clock[1] - margin) / 86400),
                                          floor((clock[2] + margin) / 86400))
  around <- calendar_around(periods, 3 * 86400)
  s <- calendar_stretches(around$lo, around$hi, zone)
  if (is.null(s)) calendar_unreadable(period)
  # The periods' first local seconds that each stretch's clock reads.
  low <- findInterval(s$from + s$offset, periods, left.open = TRUE) + 1
  count <- pmax(0, findInterval(s$to + s$offset, periods, left.open = TRUE) - low + 1)
  index <- sequence(count, from = low)
  read <- periods[index] - rep(s$offset, count)
  # A change starts whatever period its clock reading is in.
  change <- !is.na(s$before)
  at_change <- findInterval(s$from[change] + s$offset[change], periods)
  instants <- c(read, s$from[change])
  label <- c(index, at_change)
  in_order <- order(instants, method = "radix")
  instants <- instants[in_order]
  label <- label[in_order]
  keep <- !duplicated(instants) & label > c(-Inf, cummax(label)[-length(label)])
  instants <- instants[keep]
  first <- findInterval(span[1], instants)
  last <- findInterval(span[2], instants)
  instants[first:(last + 1)]
}

# The instants at which the periods of seconds, minutes or hours start in
# `zone`, from the one that holds span[1] to the one after the one that
# holds span[2], whose clock reads `clock` at them.
#
# The periods are counted on the local clock from 1970-01-01 00:00: period n
# holds the readings from n * length on. A period starts at every instant
# whose clock reads its first second (twice, where the clocks go back past
# it), and at a change that jumps forward past a period's first second,
# unless the clock reads one there anyway. Between two changes the starts
# are the multiples of the length less the offset; they are counted first,
# so that only those of the windows asked for are made.
calendar_clock_starts <- function(span, clock, period, zone) {
  size <- period$seconds
  margin <- size + 3 * 86400
  if (size < 6 * 86400) {
    around <- list(lo = floor(span[1]) - margin, hi = floor(span[2]) + margin)
  } else {
    n <- seq(floor((clock[1] - margin) / size), ceiling((clock[2] + margin) / size))
    around <- calendar_around(n * size, 3 * 86400)
  }
  s <- calendar_stretches(around$lo, around$hi, zone)
  if (is.null(s)) calendar_unreadable(period)
  low <- ceiling((s$from + s$offset) / size)
  high <- ceiling((s$to + s$offset) / size) - 1
  count <- pmax(0, high - low + 1)
  before <- s$from + s$before
  after <- s$from + s$offset
  # (A change back never jumps past a first second: then after < before.)
  jump <- !is.na(s$before) & after %% size != 0 &
    floor(after / size) >= ceiling(before / size)
  # The starts at or before instant t.
  starts_to <- function(t) {
    sum(jump & s$from <= t) +
      sum(pmax(0, pmin(high, floor((t + s$offset) / size)) - low + 1))
  }
  first <- starts_to(span[1])
  last <- starts_to(span[2])
  if (first < 1 || last >= sum(jump + count)) {
    stop_tolvarin(sprintf(
      "The clock of %s shows no start of the %s within %g seconds of `x`.",
      if (nzchar(zone)) zone else "the session's zone", period$name, margin))
  }
  calendar_check_count(last - first + 1, period)
  # Starts number first to last + 1, counted along the stretches: a jump
  # first, then the readings.
  taken_before <- cumsum(jump + count) - (jump + count)
  from_k <- pmax(1, first - taken_before)
  to_k <- pmin(jump + count, last + 1 - taken_before)
  with_jump <- jump & from_k == 1 & to_k >= 1
  reads_from <- pmax(from_k - jump, 1)
  reads <- pmax(0, to_k - jump - reads_from + 1)
  instants <- (rep(low + reads_from - 1, reads) + sequence(reads) - 1) * size -
    rep(s$offset, reads)
  if (any(with_jump)) {
    # Each jump goes before its stretch's readings.
    at <- cumsum(reads + with_jump)[with_jump] - reads[with_jump]
    all <- numeric(length(instants) + sum(with_jump))
    all[at] <- s$from[with_jump]
    all[-at] <- instants
    instants <- all
  }
  instants
}

# Periods whose bounds lie beyond the years R's clock reads.
calendar_unreadable <- function(period) {
  stop_argument("unit", "a period whose bounds around `x` R's clock can read",
                sprintf("\"%s\"", period$given))
}
