# The one step that reads `points`: positions and values as plain doubles.
# Everything after it works on those two vectors alone.
points_xy <- function(points) {
  if (!is.matrix(points) || !is.numeric(points) || ncol(points) < 2) {
    stop("`points` must be a numeric matrix with at least 2 columns, not ",
         describe(points), call. = FALSE)
  }
  list(x = as.double(points[, 1]), y = as.double(points[, 2]))
}

check_halfwidth <- function(halfwidth) {
  if (!is.numeric(halfwidth) || length(halfwidth) != 1 ||
      !is.finite(halfwidth) || halfwidth <= 0) {
    stop("`halfwidth` must be a single positive finite number, not ",
         describe(halfwidth), call. = FALSE)
  }
}

# What an argument holds, for an error message: the value itself when it is
# a single number, else its type and size.
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) return("a data frame")
  if (is.null(dim(x)) && length(x) == 1 && (is.numeric(x) || is.na(x))) {
    return(format(x))
  }
  kind <- paste(if (typeof(x) == "integer") "an" else "a", typeof(x))
  if (is.matrix(x)) {
    return(sprintf("%s matrix of %d column%s", kind, ncol(x),
                   if (ncol(x) == 1) "" else "s"))
  }
  sprintf("%s vector of length %d", kind, length(x))
}
