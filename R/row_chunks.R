#' Cut points into chunks of consecutive rows
#'
#' Cuts `points` into `n` blocks of consecutive rows, in order, as nearly
#' equal in size as can be, for [peakvalues_chunked()],
#' [window_peaks_chunked()] and [find_peaks_chunked()] to hand to workers.
#' Stacked again in order, the chunks are `points`.
#'
#' @param points A matrix or a data frame (base, tibble or data.table).
#' @param n A single whole number of 1 or more: how many chunks. With more
#'   chunks than rows, some chunks have no rows; a data frame's chunk of no
#'   rows keeps its columns and their classes.
#' @return A list of `n` matrices or data frames with the columns of
#'   `points`.
#' @export
#' @examples
#' points <- cbind(position = 1:5, value = c(3, 1, 4, 1, 5))
#' row_chunks(points, 2)
#' row_chunks(data.frame(points), 2)
row_chunks <- function(points, n) {
  if (!is.matrix(points) && !is.data.frame(points)) {
    stop_argument("points", "a matrix or a data frame", describe(points))
  }
  check_whole(n, "n")
  ends <- round(seq(0, nrow(points), length.out = n + 1))
  lapply(seq_len(n), function(k) {
    points[seq.int(ends[k] + 1, length.out = ends[k + 1] - ends[k]), ,
           drop = FALSE]
  })
}
