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

# The least distance between peaks: `NULL` or 0 for none, else a single
# number of 0 or more (Inf keeps the highest alone), in the positions' units
# or a difftime converted to them.
check_min_distance <- function(min_distance, proto = double()) {
  if (is.null(min_distance)) return(0)
  min_distance <- distance_number(min_distance, proto, "min_distance")
  if (!is_plain_number(min_distance) || length(min_distance) != 1 ||
      is.na(min_distance) || min_distance < 0) {
    stop_argument("min_distance", "NULL or a single number of 0 or more",
                  describe_value(min_distance))
  }
  as.double(min_distance)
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

# One of `choices`; all of them (a function's default) gives the first.
check_choice <- function(x, arg, choices) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || is.na(x) || !x %in% choices) {
    quoted <- paste0("\"", choices, "\"")
    must <- if (length(choices) == 2) paste(quoted, collapse = " or ") else
      paste0("one of ", paste(quoted[-length(quoted)], collapse = ", "), " or ",
             quoted[length(quoted)])
    stop_argument(arg, must, describe_value(x))
  }
  x
}

# A single number from 0 to 1.
check_fraction <- function(x, arg) {
  if (!is_plain_number(x) || length(x) != 1 || is.na(x) || x < 0 || x > 1) {
    stop_argument(arg, "a single number from 0 to 1", describe_value(x))
  }
  invisible(x)
}

# The noise that `min_snr` compares heights with: `NULL` (estimated by the
# "diff" method), the name of a method of estimate_noise(), or a level given
# as a single positive finite number. Returns the method's name or the level.
check_noise <- function(noise) {
  if (is.null(noise)) return("diff")
  if (is.character(noise) && length(noise) == 1 && noise %in% noise_methods) {
    return(noise)
  }
  if (!is_plain_number(noise) || length(noise) != 1 || !is.finite(noise) ||
      noise <= 0) {
    stop_argument("noise", "NULL, \"diff\", \"mad\" or a single positive finite number",
                  describe_value(noise))
  }
  as.double(noise)
}

# Which ends of a window are closed.
check_bounds_kind <- function(bounds) {
  check_choice(bounds, "bounds", c("()", "[)", "(]", "[]"))
}

# Whether the largest or the lowest values are sought.
check_extreme <- function(extreme) {
  check_choice(extreme, "extreme", c("max", "min"))
}

# Whether windows in which no row lies are kept or left out.
check_empty <- function(empty) {
  check_choice(empty, "empty", c("keep", "drop"))
}

# The least width a peak may have: a single number of 0 or more (Inf keeps
# no peak), in the positions' units or a difftime converted to them, and 0
# with `measure = FALSE`, where no width is measured.
check_min_width <- function(min_width, proto, measure) {
  min_width <- distance_number(min_width, proto, "min_width")
  if (!is_plain_number(min_width) || length(min_width) != 1 || is.na(min_width) ||
      min_width < 0) {
    stop_argument("min_width", "a single number of 0 or more", describe_value(min_width))
  }
  if (!measure && min_width > 0) {
    stop_argument("min_width", "0 with `measure = FALSE`", describe_value(min_width))
  }
  as.double(min_width)
}

# Lengths that cannot go together are refused by the lengths alone, before
# anything is converted or copied: a sequence such as 1:1e9 costs nothing
# until something makes its elements, and a mistaken one must not take the
# memory of them before it is refused. What is not a vector is left to the
# checks of its kind.
is_counted_vector <- function(x) {
  !is.null(x) && (is.atomic(x) || inherits(x, "POSIXlt"))
}

# The windows' starts and stops: of one length, or (with `recycle`, as the
# window functions take them) one of them of length 1, to go with every
# window.
check_window_lengths <- function(starts, stops, names = c("starts", "stops"),
                                 recycle = TRUE) {
  if (!is_counted_vector(starts) || !is_counted_vector(stops)) return(invisible())
  n <- c(length(starts), length(stops))
  if (n[1] == n[2] || recycle && min(n) == 1) return(invisible())
  if (recycle) {
    stop_argument(names[1], sprintf(
      "as long as `%s`, or of length 1; they have lengths %d and %d",
      names[2], n[1], n[2]))
  }
  stop_argument(names[1], sprintf("as long as `%s` (%d)", names[2], n[2]),
                sprintf("of length %d", n[1]))
}

# `groups`: one key for each of the `windows` windows, or any number of keys
# for one window, which then goes with each of them. A data frame counts
# its rows.
check_group_count <- function(groups, windows) {
  if (!is.data.frame(groups) && !is_counted_vector(groups)) return(invisible())
  count <- if (is.data.frame(groups)) nrow(groups) else length(groups)
  if (windows != 1 && count != windows) {
    stop_argument("groups", sprintf("one key for each of the %d windows", windows),
                  sprintf("%d of them", count))
  }
  invisible()
}

# The windows of the batch, `pstarts` and `pstops`, as peakvalues_batch()
# takes them: numbers (double, integer or logical; complex, whose real parts
# the routine takes), times or dates, but no factor or other classed number,
# of one length. Checked once, before any chunk is read.
check_batch_bounds <- function(pstarts, pstops) {
  bounds <- list(pstarts = pstarts, pstops = pstops)
  for (arg in names(bounds)) {
    x <- bounds[[arg]]
    if (inherits(x, "POSIXlt")) next
    if (is.factor(x) || is_classed_number(x) ||
        !(is_number_type(x) || is.complex(x))) {
      stop_argument(arg, "numbers, times or dates", describe(x))
    }
  }
  check_window_lengths(pstarts, pstops, names(bounds), recycle = FALSE)
}

# The tolerance of match_peaks(): a single number of 0 or more (Inf groups by
# the series alone), with `relative` a share of the group's position, else a
# distance in the positions' units or a difftime converted to them. A share
# of a time or date, counted from 1970, means nothing, so those positions
# need `relative = FALSE`.
check_tolerance <- function(tolerance, relative, proto) {
  check_flag(relative, "relative")
  kind <- position_kind(proto)
  if (relative && kind %in% c("POSIXct", "Date")) {
    stop_argument("relative", sprintf(
      "FALSE for positions that are %s (a share of one counted from 1970 means nothing; give the tolerance as a distance)",
      if (kind == "Date") "Dates" else "POSIXct times"), "TRUE")
  }
  if (relative && inherits(tolerance, "difftime")) {
    stop_argument("tolerance", "a number, a share of the position, with `relative = TRUE`",
                  describe(tolerance))
  }
  if (!relative) tolerance <- distance_number(tolerance, proto, "tolerance")
  if (!is_plain_number(tolerance) || length(tolerance) != 1 || is.na(tolerance) ||
      tolerance < 0) {
    stop_argument("tolerance", "a single number of 0 or more", describe_value(tolerance))
  }
  as.double(tolerance)
}

# A column of the data frame `frame` (the argument `arg` names it) that holds
# plain numbers, picked by its name or number in `column` (the argument
# `column_arg`); returns its number.
check_number_column <- function(frame, column, arg, column_arg) {
  names <- names(frame)
  at <- if (is.character(column) && length(column) == 1 && !is.na(column)) {
    match(column, names)
  } else if (is_plain_number(column) && length(column) == 1 && !is.na(column) &&
             column == round(column) && column >= 1 && column <= length(frame)) {
    as.integer(column)
  }
  if (length(at) != 1 || is.na(at)) {
    got <- if (is.character(column) && length(column) == 1 && !is.na(column)) {
      sprintf("\"%s\", which it lacks", column)
    } else describe_value(column)
    stop_argument(column_arg, sprintf("the name or number of a column of `%s`", arg), got)
  }
  if (!is_plain_number(.subset2(frame, at))) {
    stop_argument(column_arg, sprintf("a column of `%s` that holds plain numbers", arg),
                  sprintf("%s, which holds %s", column_label(names, at),
                          describe(.subset2(frame, at))))
  }
  at
}
