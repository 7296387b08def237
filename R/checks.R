# One checker for each kind of argument. Each returns the argument as the
# caller is to use it (or nothing), and stops with an error that names the
# argument and says what it got.
#
# Numbers are read only from plain double and integer vectors: a classed
# number such as bit64's integer64 counts as numeric to is.numeric(), but
# its doubles are not its values.

is_plain_number <- function(x) {
  (is.double(x) || is.integer(x)) && is.null(oldClass(x))
}

# A single number, not NA; infinite numbers allowed.
check_number <- function(x, arg, null_ok = FALSE) {
  if (null_ok && is.null(x)) return(invisible(x))
  if (!is_plain_number(x) || length(x) != 1 || is.na(x)) {
    stop_argument(arg, paste0(if (null_ok) "NULL or ", "a single number"),
                  describe_value(x))
  }
  invisible(x)
}

check_flag <- function(x, arg) {
  if (!isTRUE(x) && !isFALSE(x)) stop_argument(arg, "TRUE or FALSE", describe_value(x))
  invisible(x)
}

# A single whole number of at least `min`.
check_whole <- function(x, arg, min = 1) {
  if (!is_plain_number(x) || length(x) != 1 || !is.finite(x) || x < min ||
      x != round(x)) {
    stop_argument(arg, sprintf("a single whole number of %s or more", format(min)),
                  describe_value(x))
  }
  invisible(x)
}

check_function <- function(x, arg, null_ok = TRUE) {
  if (!(null_ok && is.null(x)) && !is.function(x)) {
    stop_argument(arg, paste0(if (null_ok) "NULL or ", "a function"), describe(x))
  }
  invisible(x)
}

# A half-width as a number in the positions' units, a difftime converted.
check_halfwidth <- function(halfwidth, proto = double()) {
  halfwidth <- distance_number(halfwidth, proto, "halfwidth")
  if (!is_plain_number(halfwidth) || length(halfwidth) != 1 ||
      !is.finite(halfwidth) || halfwidth <= 0) {
    stop_argument("halfwidth", "a single positive finite number",
                  describe_value(halfwidth))
  }
  halfwidth
}

# A baseline: `NULL`, or one plain number for each of `rows` rows.
check_baseline <- function(baseline, rows) {
  if (is.null(baseline)) return(invisible(baseline))
  if (!is_plain_number(baseline) || !is.null(dim(baseline)) ||
      length(baseline) != rows) {
    stop_argument("baseline", sprintf(
      "NULL or a numeric vector of %d value%s, one per row of `points`",
      rows, if (rows == 1) "" else "s"), describe_value(baseline))
  }
  invisible(baseline)
}

# Which ends of a window are closed.
check_bounds_kind <- function(bounds) {
  kinds <- c("()", "[)", "(]", "[]")
  if (identical(bounds, kinds)) return("()")
  if (!is.character(bounds) || length(bounds) != 1 || !bounds %in% kinds) {
    stop_argument("bounds", "one of \"()\", \"[)\", \"(]\" or \"[]\"",
                  describe(bounds))
  }
  bounds
}

# A calendar period, spelled out in full; the default's vector is its first.
check_calendar_unit <- function(unit) {
  units <- c("hour", "day", "week", "month", "year")
  if (identical(unit, units)) return("hour")
  if (!is.character(unit) || length(unit) != 1 || is.na(unit) || !unit %in% units) {
    stop_argument("unit", "one of \"hour\", \"day\", \"week\", \"month\" or \"year\"",
                  describe(unit))
  }
  unit
}
