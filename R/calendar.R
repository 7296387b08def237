#' Calendar hours, days, weeks, months and years as windows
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
#' Periods follow the local clock of `x`'s time zone (its `"tzone"`
#' attribute; `""` is the session's zone):
#' * a **day** runs from local midnight to the next, so that it is 23 or 25
#'   hours long when the clocks change; where the clocks skip midnight, the
#'   day starts at the first instant of its date;
#' * a **week** starts at midnight on Monday;
#' * a **month** or a **year** starts at midnight on its first day;
#' * an **hour** starts at every full hour of the local clock, the repeated
#'   ones too when the clocks go back, and is 3600 seconds long wherever the
#'   clocks change by whole hours (zones a half hour off UTC, such as
#'   Asia/Kolkata, included): a day when the clocks go back has 25 hours,
#'   and a day when they go forward 23. Where the clocks change by less than
#'   an hour (Australia/Lord_Howe), an hour is cut at the change.
#'
#' Dates give Dates: days, weeks, months and years of the calendar, each
#' from its first date up to the next period's. Hours of Dates are an
#' error, since a Date has no time of day.
#'
#' @param x POSIXct (or POSIXlt) times, or Dates. `NA`s are ignored.
#' @param unit The calendar period: `"hour"`, `"day"`, `"week"`, `"month"` or
#'   `"year"`, spelled out in full.
#' @return A data frame with one row per period, in time order, and the
#'   columns `start` and `stop`, of `x`'s class and time zone; the `stop` of
#'   one period is the `start` of the next. With no time in `x` (of length
#'   zero, or all `NA`) it has no rows. Its attribute `"bounds"` is `"[)"`,
#'   which `window_peaks()` reads; it stays with rows picked by `[`.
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
#' calendar_windows(as.Date(c("2024-02-10", "2024-03-05")), "month")
calendar_windows <- function(x, unit = c("hour", "day", "week", "month", "year")) {
  unit <- check_choice(unit, "unit", c("hour", "day", "week", "month", "year"))
  x <- as_time_or_number(x)
  kind <- position_kind(x)
  if (!kind %in% c("POSIXct", "Date") || !typeof(x) %in% c("double", "integer")) {
    stop_argument("x", "POSIXct times or Dates", describe(x))
  }
  if (kind == "Date" && unit == "hour") {
    stop_argument("unit", "\"day\", \"week\", \"month\" or \"year\" for Dates",
                  "\"hour\"")
  }
  proto <- x[0]
  # The one pass over `x`.
  span <- suppressWarnings(strip(range(x, na.rm = TRUE)))
  if (span[1] > span[2]) {
    return(calendar_frame(proto, proto))
  }
  if (!all(is.finite(span))) {
    stop_argument("x", "finite times or dates (or NA)",
                  sprintf("%s holding %s", describe(x),
                          if (span[1] == -Inf) "-Inf" else "Inf"))
  }
  calendar_check_count(span, unit, kind)
  bounds <- if (kind == "Date") {
    calendar_date_starts(unit, floor(span[1]) - 1, floor(span[2]) + 1)
  } else {
    calendar_instants(span, unit, calendar_zone(x))
  }
  first <- findInterval(span[1], bounds)
  last <- findInterval(span[2], bounds)
  calendar_frame(restore(bounds[first:last], proto),
                 restore(bounds[(first + 1):(last + 1)], proto))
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

# The windows must be countable as the batch counts them (fewer than 2^31);
# a range of more is an error before anything that long is made.
calendar_check_count <- function(span, unit, kind) {
  shortest <- c(hour = 3600, day = 86400, week = 7 * 86400, month = 28 * 86400,
                year = 365 * 86400)[[unit]]
  if (kind == "Date") shortest <- shortest / 86400
  periods <- (span[2] - span[1]) / shortest
  if (periods + 3 >= 2^31) {
    stop_argument("x", sprintf("times within fewer than 2^31 %ss", unit),
                  sprintf("times %s %ss apart", format(periods, digits = 3), unit))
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
calendar_clock <- function(instants, zone) {
  local <- as.POSIXlt(.POSIXct(instants, tz = zone), tz = zone)
  calendar_day_number(local$year + 1900, local$mon + 1, local$mday) * 86400 +
    local$hour * 3600 + local$min * 60 + floor(local$sec)
}

# The first days (as day numbers) of every period of `unit` from the one
# that holds day `from` to the one after the one that holds day `to`.
calendar_date_starts <- function(unit, from, to) {
  switch(unit,
    day = as.double(from:(to + 1)),
    # Day 0, 1970-01-01, was a Thursday: Monday is 3 days on in the week.
    week = seq(from - (from + 3) %% 7, to - (to + 3) %% 7 + 7, by = 7),
    month = ,
    year = {
      ends <- as.POSIXlt(.Date(c(from, to)), tz = "UTC")
      years <- ends$year + 1900
      if (unit == "year") {
        calendar_day_number((years[1]):(years[2] + 1), 1, 1)
      } else {
        months <- (years[1] * 12 + ends$mon[1]):(years[2] * 12 + ends$mon[2] + 1)
        calendar_day_number(months %/% 12, months %% 12 + 1, 1)
      }
    })
}

# The instants at which the periods of `unit` start in `zone`, from before
# span[1] to after span[2].
#
# The zone's offset is sampled every hour (every few hours over ranges of a
# century or more), and each change between two samples is found to the
# second by halving the interval, all changes at once. Between two changes
# the offset is fixed, and the local clock is the instant plus the offset:
# there a period starts where the clock reads a period's first local
# second. The start of a day, week, month or year is the first instant whose
# local date is in it, which is the first such reading or, where the clocks
# skip past it, the change itself; an hour starts at every full hour of the
# clock, a repeated one too, and at every change.
calendar_instants <- function(span, unit, zone) {
  margin <- 2 * 86400
  clock <- calendar_clock(floor(span), zone)
  periods <- if (unit == "hour") {
    3600 * seq(floor((clock[1] - margin) / 3600), floor((clock[2] + margin) / 3600))
  } else {
    86400 * calendar_date_starts(unit, floor((clock[1] - margin) / 86400),
                                 floor((clock[2] + margin) / 86400))
  }
  first <- periods[1] - margin
  last <- periods[length(periods)] + margin
  step <- 3600 * max(1, ceiling((last - first) / 3600 / 1e6))
  samples <- seq(first, last + step, by = step)
  offsets <- calendar_clock(samples, zone) - samples
  changed <- which(offsets[-1] != offsets[-length(offsets)])
  changes <- calendar_changes(samples[changed], samples[changed + 1],
                              offsets[changed], zone)
  # Stretches of one offset: from the sample start, then from each change.
  from <- c(first, changes)
  to <- c(changes, Inf)
  offset <- c(offsets[1], calendar_clock(changes, zone) - changes)
  # The periods' first local seconds that each stretch's clock reads.
  low <- findInterval(from + offset, periods, left.open = TRUE) + 1
  count <- pmax(0, findInterval(to + offset, periods, left.open = TRUE) - low + 1)
  index <- sequence(count, from = low)
  read <- periods[index] - rep(offset, count)
  # A change starts whatever period its clock reading is in.
  at_change <- findInterval(changes + offset[-1], periods)
  instants <- c(read, changes)
  label <- c(index, at_change)
  in_order <- order(instants, method = "radix")
  instants <- instants[in_order]
  label <- label[in_order]
  keep <- !duplicated(instants)
  if (unit != "hour") {
    keep <- keep & label > c(-Inf, cummax(label)[-length(label)])
  }
  instants[keep]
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
