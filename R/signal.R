# The signal that prominence, width and noise are measured along: the rows
# with a value and a finite position, in order of position. Rows at one
# position are taken in the order of their rows, as readings one after
# another. Positions already in order are used as they are, and the rows are
# sorted only when they are not.
signal_order <- function(x, y) {
  n <- length(x)
  if (n == 0 || (!anyNA(x) && !anyNA(y) && is.finite(x[1]) && is.finite(x[n]) &&
                 !is.unsorted(x))) {
    return(list(rows = NULL, sorted = TRUE, x = x, y = y))
  }
  rows <- which(is.finite(x) & !is.na(y))
  at <- x[rows]
  sorted <- !is.unsorted(at)
  if (!sorted) {
    by_position <- order(at, method = "radix")
    rows <- rows[by_position]
    at <- at[by_position]
  }
  list(rows = rows, sorted = sorted, x = at, y = y[rows])
}

# The places in the signal of rows that are part of it.
signal_index <- function(signal, rows) {
  if (is.null(signal$rows)) return(rows)
  if (signal$sorted) return(findInterval(rows, signal$rows))
  place <- integer(max(signal$rows, 0L))
  place[signal$rows] <- seq_along(signal$rows)
  place[rows]
}
