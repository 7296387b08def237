#' Plot a signal with its peaks
#'
#' Draws the signal, marks the peaks that [find_peaks()] found in it, and
#' for each peak its prominence (a vertical line from the peak down to the
#' key col) and its width (a horizontal line from `left` to `right`, at the
#' fraction `rel_height` of the prominence below the peak at which
#' [find_peaks()] took it); optionally the baseline. Where peaks crowd, the
#' lines of some are left out (see "Crowded peaks"). Over a range of positions
#' holding more readings than the plot has room for, the signal is drawn as
#' the band between the lowest and the highest reading of each of 2000
#' slices of the range, each found with [peakvalues_batch()], so that no
#' peak is lost between the readings drawn. The axes are labelled with the
#' names of the positions' and values' columns (or `"position"` and
#' `"value"`), unless `xlab` or `ylab` are given. Troughs, from
#' `find_peaks(extreme = "min")`, are marked from below, their prominence
#' and width drawn above them.
#'
#' @section Crowded peaks:
#' Every peak in the range is marked. Its lines are drawn unless its mark
#' would overlap that of a more prominent peak whose lines are drawn:
#' from the most prominent peak down, each peak whose lines are drawn
#' leaves out the lines of the less prominent ones whose marks lie nearer
#' to its own, across the page, than a mark is wide (about the size of the
#' text, 1/6 inch at 12 points), as `find_peaks(min_distance =)` keeps
#' peaks apart. So
#' over a whole spectrum of a hundred peaks or more the marks of close peaks
#' stand alone, and only the most prominent of each cluster has its lines;
#' zoom in with `xlim` to see the lines of all of them. On a larger device,
#' or over a narrower range, more of them fit.
#'
#' The width line is drawn `rel_height` of the prominence below the peak
#' (above a trough), `rel_height` being the attribute `"rel_height"` of
#' `peaks`, which [find_peaks()] sets when it is not 0.5 and which a subset
#' of its rows keeps (`peaks[peaks$value > 1, ]`); without it, as for
#' peaks made by hand, at half the prominence.
#'
#' @section One series of many:
#' The plot is of one signal. For a frame of many series and the peaks
#' that `find_peaks(by =)` found in it, give the rows of one series and its
#' peaks, picked by the same key, as in the last example: the peaks are
#' drawn at their positions and values, so their `row`, counted in the whole
#' frame, need not match the rows given.
#'
#' @inheritParams find_peaks
#' @param peaks A data frame that [find_peaks()] returned for `points`.
#' @param baseline `NULL` or the baseline the peaks were found over, one
#'   value per row of `points`, drawn as a blue line on a white edge; the
#'   prominence and width lines then stand on it as they do in the result.
#' @param xlim `NULL` (all positions) or two positions, of the positions'
#'   kind (numbers, or times or dates for those): the range to draw.
#' @param col The colour of the peaks and their lines.
#' @param ... Further arguments to [graphics::plot()], such as `main`,
#'   `xlab` or `ylab`.
#' @return The rows of `peaks` drawn (those inside `xlim`), as given,
#'   invisibly. A signal of one reading, or of none, gives a plot of what
#'   there is.
#' @export
#' @examples
#' x <- seq(0, 30, by = 0.05)
#' y <- 2 * exp(-(x - 8)^2) + exp(-(x - 11)^2 / 0.5) + 3 * exp(-(x - 20)^2 / 4)
#' signal <- cbind(x, y + rnorm(length(x), sd = 0.05))
#' peaks <- find_peaks(signal, halfwidth = 1, min_prominence = 0.5)
#' plot_peaks(signal, peaks)
#' plot_peaks(signal, peaks, xlim = c(5, 14), main = "two close peaks")
#'
#' # the widths at the foot of each peak, drawn there
#' plot_peaks(signal, find_peaks(signal, halfwidth = 1, min_prominence = 0.5,
#'                               rel_height = 1))
#'
#' # a spectrum of a hundred peaks: the lines of the most prominent of each
#' # cluster, then a zoom into one part of it, where all have their lines
#' mz <- seq(1000, 5000, by = 0.1)
#' centre <- sort(stats::runif(100, 1050, 4950))
#' intensity <- stats::rnorm(length(mz), sd = 0.1)
#' for (k in seq_along(centre)) {
#'   intensity <- intensity + stats::runif(1, 0.5, 5) * exp(-(mz - centre[k])^2 / 2)
#' }
#' spectrum <- data.frame(mz = mz, intensity = intensity)
#' found <- find_peaks(spectrum, halfwidth = 2, min_snr = 5, noise = "mad")
#' plot_peaks(spectrum, found)
#' plot_peaks(spectrum, found, xlim = c(2000, 2500))
#'
#' # the troughs between them
#' plot_peaks(signal, find_peaks(signal, 1, extreme = "min", min_prominence = 0.5))
#'
#' # one sensor of two
#' sensors <- data.frame(sensor = rep(c("north", "south"), each = length(x)),
#'                       x = x, y = c(y, rev(y)) + rnorm(2 * length(x), sd = 0.05))
#' found <- find_peaks(sensors, 1, min_prominence = 0.5, by = "sensor")
#' plot_peaks(sensors[sensors$sensor == "south", ], found[found$sensor == "south", ],
#'            columns = c("x", "y"), main = "south")
plot_peaks <- function(points, peaks, baseline = NULL, xlim = NULL,
                       col = "red", columns = c(1, 2), ...) {
  xy <- read_points(points, columns, columns_given = !missing(columns))
  if (!is.data.frame(peaks) || !all(c("row", "position", "value") %in% names(peaks))) {
    stop_argument("peaks", "a data frame from find_peaks()", describe_value(peaks))
  }
  check_baseline(baseline, xy$n)
  given <- peaks
  peaks <- peaks_in_numbers(peaks)
  if (!is.null(xlim)) {
    xlim <- bounds_numbers(xlim, xy$proto, "xlim")
    if (length(xlim) != 2 || anyNA(xlim) || xlim[1] >= xlim[2]) {
      stop_argument("xlim", "NULL or two increasing positions", describe_value(xlim))
    }
  }
  signal <- signal_order(xy$x, xy$y, positions_in_order(xy), positions_finite(xy))
  if (is.null(xlim)) xlim <- plot_range(signal$x, peaks$position)
  band <- signal_band(signal$x, signal$y, xlim)
  drawn <- which(peaks$position >= xlim[1] & peaks$position <= xlim[2])
  ylim <- plot_range(band$low, band$high, peaks$value[drawn])
  timed <- is_time(xy$proto)
  labels <- axis_labels(xy$names)
  args <- list(NA, xlim = xlim, ylim = ylim, xlab = labels[1], ylab = labels[2],
               xaxt = if (timed) "n" else "s")
  given_args <- list(...)
  args[names(given_args)[names(given_args) %in% names(args)]] <- NULL
  do.call(graphics::plot, c(args, given_args))
  # Times and dates get the axis of their class, in the positions' zone.
  if (timed) graphics::Axis(restore(xlim, xy$proto), side = 1)
  if (band$lines) {
    graphics::lines(band$x, band$high, col = "grey40")
  } else if (length(band$x) == 0) {
    NULL
  } else {
    graphics::polygon(c(band$x, rev(band$x)), c(band$high, rev(band$low)),
                      col = "grey60", border = "grey60")
  }
  if (!is.null(baseline)) {
    # A white edge under the line keeps it in sight over dense noise.
    shown <- signal_band(xy$x[signal_rows(signal)], baseline[signal_rows(signal)], xlim)
    graphics::lines(shown$x, shown$high, col = "white", lwd = 5)
    graphics::lines(shown$x, shown$high, col = "#1f4fbf", lwd = 2.5)
  }
  draw_peak_lines(peaks[drawn, , drop = FALSE], col,
                  identical(attr(given, "extreme"), "min"), drawn_rel_height(given))
  invisible(given[drawn, , drop = FALSE])
}

# The range of the finite numbers given, widened by one on either side when
# it is a single number, and (0, 1) when there is none, so that a signal of
# one reading, or none, still has a plot to be drawn in.
plot_range <- function(...) {
  # range() warns when no number is finite; that case is answered here.
  range <- suppressWarnings(range(..., finite = TRUE))
  if (!all(is.finite(range))) return(c(0, 1))
  if (range[1] == range[2]) range <- range[1] + c(-1, 1)
  range
}

# The columns of find_peaks() that lie along the positions, as numbers.
peaks_in_numbers <- function(peaks) {
  for (column in intersect(c("position", "left", "right", "width"), names(peaks))) {
    peaks[[column]] <- strip(peaks[[column]])
  }
  peaks
}

signal_rows <- function(signal) {
  if (is.null(signal$rows)) seq_along(signal$x) else signal$rows
}

# The readings to draw: all of them when they are few, else the lowest and
# the highest of each slice of the range.
signal_band <- function(x, y, xlim, slices = 2000) {
  inside <- which(x >= xlim[1] & x <= xlim[2])
  if (length(inside) <= 2 * slices) {
    return(list(x = x[inside], high = y[inside], low = y[inside], lines = TRUE))
  }
  edges <- seq(xlim[1], xlim[2], length.out = slices + 1)
  # windows are open, so each slice reaches a hair past its edges
  reach <- (edges[2] - edges[1]) * 1e-6
  starts <- edges[-length(edges)] - reach
  stops <- edges[-1] + reach
  high <- peak_pairs(cbind(x, y), starts, stops)
  low <- peak_pairs(cbind(x, -y), starts, stops)
  # slices without a reading are left out, rather than drawn at 0
  kept <- !is.na(high[2, ])
  list(x = ((starts + stops) / 2)[kept], high = high[1, kept],
       low = -low[1, kept], lines = FALSE)
}

# The fraction of the prominence the widths were taken at: the result's
# attribute "rel_height" (find_peaks() sets it when it is not 0.5), else 0.5.
drawn_rel_height <- function(peaks) {
  rel_height <- attr(peaks, "rel_height")
  if (is_plain_number(rel_height) && length(rel_height) == 1 &&
      !is.na(rel_height) && rel_height >= 0 && rel_height <= 1) {
    return(as.double(rel_height))
  }
  0.5
}

# Every peak is marked; the prominence (from the peak to its key col) and
# the width (at `rel_height` of the prominence below the peak) are drawn
# for the peaks whose marks stand apart on the page, as thinned_peaks()
# picks them. Troughs (`low`) hang their lines above them, and are marked
# by a triangle pointing up at them.
draw_peak_lines <- function(peaks, col, low = FALSE, rel_height = 0.5) {
  if (nrow(peaks) == 0) return(invisible())
  side <- if (low) 1 else -1
  if (!is.null(peaks$prominence)) {
    lined <- thinned_peaks(peaks$position, peaks$prominence)
    at <- peaks$position[lined]
    value <- peaks$value[lined]
    prominence <- peaks$prominence[lined]
    level <- value + side * rel_height * prominence
    graphics::segments(at, value, at, value + side * prominence, col = col)
    graphics::segments(peaks$left[lined], level, peaks$right[lined], level,
                       col = col, lwd = 2)
  }
  graphics::points(peaks$position, peaks$value, pch = if (low) 24 else 25,
                   col = col, bg = col)
}

# The peaks whose lines are drawn on the current plot: from the most
# prominent down, each peak drawn leaves out the less prominent ones whose
# marks would overlap its own, nearer across the page than a mark is wide,
# as find_peaks(min_distance =) keeps peaks apart. Of equal prominences the
# later position goes first. A triangle of points() is a little wider than
# the size of the text (1/6 inch at 12 points), which is taken as its width.
thinned_peaks <- function(position, prominence) {
  on_page <- graphics::grconvertX(position, "user", "inches")
  mark <- graphics::par("cex") * graphics::par("ps") / 72
  which(apart_peaks(on_page, prominence, mark))
}

# The axes' labels: the names of the positions' and values' columns
# (`names`, NULL when the points have none), or "position" and "value" where
# they have none.
axis_labels <- function(names) {
  labels <- if (is.null(names)) c("", "") else names
  labels[is.na(labels) | !nzchar(labels)] <- c("position", "value")[is.na(labels) | !nzchar(labels)]
  labels
}
