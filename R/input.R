# The one step of the peak functions that reads `points`: positions and
# values as plain doubles, the positions' class kept aside (`proto`), and
# `matrix`, what the batch reads: `points` itself when it is a matrix with
# these columns first, so that it is not copied.
points_xy <- function(points, columns = c(1, 2), columns_given = TRUE) {
  xy <- points_columns(points, columns, "points", columns_given)
  xy$matrix <- if (is.matrix(points) && identical(xy$picked, 1:2)) points
    else cbind(xy$x, xy$y)
  xy
}

# A half-width as a number in the positions' units (a difftime converted).
check_halfwidth <- function(halfwidth, proto = double()) {
  halfwidth <- distance_number(halfwidth, proto, "halfwidth")
  if (!is.numeric(halfwidth) || length(halfwidth) != 1 ||
      !is.finite(halfwidth) || halfwidth <= 0) {
    stop_tolvarin(paste0("`halfwidth` must be a single positive finite number, not ",
                         describe_value(halfwidth)), "halfwidth")
  }
  halfwidth
}

# A length along the positions given back in their kind: a difftime for
# times and dates, a number for numbers.
restore_length <- function(x, proto) {
  if (inherits(proto, "POSIXct")) return(.difftime(x, "secs"))
  if (inherits(proto, "Date")) return(.difftime(x, "days"))
  if (inherits(proto, "difftime")) return(.difftime(x, units(proto)))
  x
}
