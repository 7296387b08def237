# Window bounds: checked against the class of the positions, turned into
# plain doubles, and closed by moving them to the adjacent double.

# Bounds for a call with a matrix: as the routines have always taken them,
# but for a factor, whose level codes are no positions, and another classed
# number than a time (an integer64, whose doubles are not its values); a
# POSIXlt time is the POSIXct it stands for.
plain_bounds <- function(bounds, arg) {
  bounds <- as_time_or_number(bounds)
  if (is.factor(bounds) || is_classed_number(bounds)) {
    stop_argument(arg, "numbers, times or dates", describe(bounds))
  }
  bounds
}

is_classed_number <- function(x) {
  is_number_type(x) && !is.null(oldClass(x)) && !is_time(x)
}

# Bounds for positions of the class of `proto` (a zero-length copy of the
# positions), as plain doubles in the positions' units. Times go with times
# of their own kind, numbers with numbers; a vector of NA alone goes with
# anything.
bounds_numbers <- function(bounds, proto, arg) {
  bounds <- as_time_or_number(bounds)
  if (is.factor(bounds) || !is_number_type(bounds) || is.array(bounds) ||
      is_classed_number(bounds)) {
    stop_argument(arg, kind_of(proto), describe(bounds))
  }
  if (is.logical(bounds) && all(is.na(bounds))) return(as.double(bounds))
  if (!same_kind(bounds, proto)) stop_argument(arg, kind_of(proto), describe(bounds))
  if (position_kind(proto) == "difftime") {
    return(strip(as.double(bounds, units = units(proto))))
  }
  strip(bounds)
}

# Each bound moved to the adjacent double upwards (`up`) or downwards, so
# that a closed bound becomes the open one that lets in exactly the same
# doubles: x >= s holds just when x > the double below s. Both zeros step to
# the smallest denormal of the side asked for. NA, NaN and the infinities
# stay: an infinite position is never inside, so an infinite bound, closed
# or open, lets in the same points.
#
# A step of |x| * (2^-53 + 2^-105) lies between half a unit in the last
# place and one and a half, or just over the half unit below a power of
# two, so the rounded sum is the adjacent double; the product is exact while
# it stays clear of the denormals, and smaller magnitudes take the step
# worked out from their exponent.
adjacent_double <- function(x, up) {
  magnitude <- abs(x)
  moved <- if (up) x + magnitude * (2^-53 + 2^-105) else x - magnitude * (2^-53 + 2^-105)
  # The small magnitudes, the infinite and the missing ones, looked for only
  # when the range of the magnitudes holds one (NA for a missing one); min()
  # and max() read it without a copy.
  if (length(x) == 0 || isTRUE(min(magnitude) >= 2^-960 && max(magnitude) < Inf)) {
    return(moved)
  }
  odd <- which(magnitude < 2^-960 | magnitude == Inf)
  rm(magnitude)
  if (anyNA(x)) odd <- sort(c(odd, which(is.na(x))))
  small <- odd[is.finite(x[odd])]
  moved[small] <- adjacent_small(x[small], up)
  fixed <- odd[!is.finite(x[odd])]
  moved[fixed] <- x[fixed]
  moved
}

# The same for magnitudes below 2^-960: one unit in the last place is
# 2^(e - 52) for a magnitude in [2^e, 2^(e + 1)), e no less than -1022
# (where the denormals' fixed step begins), and half that when stepping
# below a power of two. log2() only guesses e, which is then put right.
adjacent_small <- function(x, up) {
  magnitude <- abs(x)
  magnitude[x == 0] <- 1
  e <- floor(log2(magnitude))
  e[e < -1022] <- -1022
  power <- 2^e
  over <- power > magnitude & power > 2^-1022
  power[over] <- power[over] / 2
  under <- 2 * power <= magnitude
  power[under] <- power[under] * 2
  step <- power * 2^-52
  toward_zero <- (x > 0) != up & magnitude == power & power > 2^-1022
  step[toward_zero] <- step[toward_zero] / 2
  moved <- if (up) x + step else x - step
  moved[x == 0] <- if (up) 2^-1074 else -2^-1074
  moved
}

# Starts and stops as the open bounds the routines take: a closed end is
# moved outwards to the adjacent double.
open_bounds <- function(starts, stops, bounds) {
  if (substr(bounds, 1, 1) == "[") starts <- adjacent_double(starts, up = FALSE)
  if (substr(bounds, 2, 2) == "]") stops <- adjacent_double(stops, up = TRUE)
  list(starts = starts, stops = stops)
}

# Starts and stops of one length: a length-1 bound goes with every window.
recycle_windows <- function(starts, stops) {
  n <- c(length(starts), length(stops))
  if (n[1] != n[2]) {
    if (n[1] == 1) starts <- rep(starts, n[2])
    else if (n[2] == 1) stops <- rep(stops, n[1])
    else stop_argument("starts", sprintf(
      "as long as `stops`, or of length 1; they have lengths %d and %d",
      n[1], n[2]))
  }
  list(starts = starts, stops = stops)
}

# One window turned round is a window that holds nothing, but when every
# window with both bounds has its start after its stop, starts and stops
# were most likely given the wrong way round: that is said once.
warn_turned_round <- function(starts, stops) {
  n <- c(length(starts), length(stops))
  if (n[1] != n[2] && min(n) != 1) return(invisible())
  # The first window, when it has both bounds the right way round, settles it.
  if (min(n) >= 1 && !is.na(starts[1]) && !is.na(stops[1]) && !(starts[1] > stops[1])) {
    return(invisible())
  }
  both <- which(!is.na(starts) & !is.na(stops))
  if (length(both) == 0) return(invisible())
  s <- if (n[1] == 1) starts else starts[both]
  e <- if (n[2] == 1) stops else stops[both]
  if (all(s > e)) {
    warn_tolvarin(sprintf(paste(
      "Every window with both bounds (%d of them) has its start after its stop,",
      "so each holds nothing: are `starts` and `stops` the wrong way round?"),
      length(both)), "starts", "tolvarin_warning_turned_round")
  }
  invisible()
}

# The windows as the window functions take them: `starts` and `stops`, or
# `starts` a data frame of windows with columns `start` and `stop`, whose
# attribute "bounds" (calendar_windows() sets "[)") holds unless `bounds` is
# given. The missing arguments of the caller are passed on as they are and
# never evaluated here. Gives the two bounds vectors and the bounds' kind,
# checked.
window_arguments <- function(starts, stops, bounds, stops_missing, bounds_missing) {
  if (is.data.frame(starts)) {
    if (!stops_missing) {
      stop_argument("stops", paste0(
        "left out when `starts` is a data frame of windows",
        if (is.character(stops)) " (`bounds` is given by name)"), describe(stops))
    }
    windows <- starts
    starts <- window_frame_column(windows, "start")
    stops <- window_frame_column(windows, "stop")
    brought <- attr(windows, "bounds")
    if (bounds_missing && !is.null(brought)) bounds <- brought
  } else if (stops_missing) {
    stop_argument("starts", paste(
      "a data frame of windows with columns `start` and `stop`, or the",
      "windows' starts with `stops`"), paste(describe(starts), "without `stops`"))
  }
  check_window_lengths(starts, stops)
  list(starts = starts, stops = stops, bounds = check_bounds_kind(bounds))
}

# A column of a data frame of windows given as `starts`.
window_frame_column <- function(windows, name) {
  if (!name %in% names(windows)) {
    stop_argument("starts", "a data frame of windows with columns `start` and `stop`",
                  sprintf("a data frame without `%s`", name))
  }
  .subset2(windows, name)
}
