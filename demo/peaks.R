# Peak picking blind: a signal of a million unevenly spaced points holds a
# few dozen peaks of different heights and widths, some in close pairs, on a
# drifting baseline with noise and dropped readings. The peaks are found from
# the signal alone, then compared with the ones it was made from.
library(tolvarin)

set.seed(7)
n_points <- 1e6
span <- 1000

# Readings come at random intervals whose mean swings ninefold along the span.
gaps <- rexp(n_points) * (1 + 0.8 * sin(seq(0, 5 * pi, length.out = n_points)))
position <- span * cumsum(gaps) / sum(gaps)

# The true peaks: Gaussians, most on their own, six in close pairs.
slots <- seq(25, span - 25, length.out = 34) + runif(34, -6, 6)
paired <- sort(sample(34, 6))
gap <- runif(6, 3, 4.5)
centre <- sort(c(slots[-paired],
                 slots[paired] - gap / 2, slots[paired] + gap / 2))
n_peaks <- length(centre)
in_pair <- c(FALSE, diff(centre) < 5) | c(diff(centre) < 5, FALSE)
width <- ifelse(in_pair, runif(n_peaks, 0.3, 0.6), runif(n_peaks, 0.3, 1.5))
height <- round(exp(runif(n_peaks, log(1), log(10))), 2)

drift <- 1 + 0.002 * position + 0.8 * sin(position / 90)
value <- drift + rnorm(n_points, sd = 0.1)
for (k in seq_len(n_peaks)) {
  near <- findInterval(centre[k] + c(-8, 8) * width[k], position)
  near <- seq(near[1] + 1, near[2])
  shape <- exp(-0.5 * ((position[near] - centre[k]) / width[k])^2)
  value[near] <- value[near] + height[k] * shape
}
value[sample(n_points, n_points / 100)] <- NA  # dropped readings
value[findInterval(400, position) + 1:300] <- NA  # and one dropped stretch

# --- Blind: the peaks are found from the readings alone. ------------------
points <- cbind(position, value)
halfwidth <- 2    # peaks closer than this are taken as one
reach <- 15       # the baseline ignores anything narrower than 2 * reach
started <- proc.time()[["elapsed"]]

# The baseline: the lowest value within `reach` of each reading, then the
# highest of those lows within `reach`, lifted to the middle of the noise.
# Peaks are then the readings that top their own window over it and stand
# six times the noise above it.
baseline <- find_baseline(points, reach, centred = TRUE)
picked <- proc.time()[["elapsed"]]
found <- find_peaks(points, halfwidth, min_snr = 6, baseline = baseline)
finished <- proc.time()[["elapsed"]]
noise <- estimate_noise(cbind(position, value - baseline))
threshold <- 6 * noise

# --- Each true peak is matched to the nearest found peak within 1.
distance <- abs(outer(centre, found$position, "-"))
matched <- rep(NA_integer_, n_peaks)
for (k in order(distance)) {
  i <- (k - 1) %% n_peaks + 1
  j <- (k - 1) %/% n_peaks + 1
  if (distance[k] > 1) break
  if (is.na(matched[i]) && !j %in% matched) matched[i] <- j
}
spurious <- setdiff(seq_len(nrow(found)), matched)

report <- data.frame(
  centre = round(centre, 2), height = height, width = round(width, 2),
  found_at = round(found$position[matched], 2),
  found_height = round(found$height[matched], 2),
  prominence = round(found$prominence[matched], 2),
  found_width = round(found$width[matched], 2),
  status = ifelse(is.na(matched), "MISSED", "found")
)
cat("found_height is the highest reading over the baseline, noise and all;",
    "found_width the width at half prominence\n\n")
print(report, row.names = FALSE)
if (length(spurious) > 0) {
  cat("\nspurious:\n")
  print(data.frame(position = round(found$position[spurious], 2),
                   height = round(found$height[spurious], 2),
                   prominence = round(found$prominence[spurious], 2)),
        row.names = FALSE)
}
cat(sprintf(
  "\n%d points; noise %.3f, threshold %.2f over the baseline, half-width %g\n",
  n_points, noise, threshold, halfwidth))
cat(sprintf("%d true peaks: %d found, %d missed; %d spurious\n", n_peaks,
            sum(!is.na(matched)), sum(is.na(matched)), length(spurious)))
cat(sprintf("%.2f s in all: find_baseline() %.2f s, find_peaks() %.2f s\n",
            finished - started, picked - started, finished - picked))

png_path <- if (exists("tolvarin_demo_png")) tolvarin_demo_png else
  file.path(tempdir(), "tolvarin-peaks.png")
grDevices::png(png_path, width = 1400, height = 900)
graphics::layout(matrix(c(1, 1, 2, 3), 2, byrow = TRUE))
graphics::par(mar = c(4.5, 4.5, 3, 1), cex = 1.1)
missed <- which(is.na(matched))

# The picture plot_peaks() draws, with the score against the truth on top:
# true peaks missed as blue circles, spurious peaks as orange crosses.
draw <- function(xlim, title) {
  plot_peaks(points, found, baseline = baseline, xlim = xlim, main = title)
  graphics::points(found$position[spurious], found$value[spurious],
                   pch = 4, col = "orange", lwd = 3, cex = 1.5)
  graphics::points(centre[missed], height[missed] +
                     drift[findInterval(centre[missed], position)],
                   pch = 1, col = "blue", lwd = 3, cex = 2)
}

draw(NULL, sprintf(paste(
  "plot_peaks(): %d of %d peaks found blind,",
  "%d missed (blue circles), %d spurious (orange crosses)"),
  sum(!is.na(matched)), n_peaks, length(missed), length(spurious)))
graphics::legend("topleft", bty = "n", lty = c(1, 1, 1, 1), lwd = c(1, 2.5, 1, 2),
                 pch = c(NA, NA, 25, NA), col = c("grey40", "#1f4fbf", "red", "red"),
                 pt.bg = "red", legend = c("signal", "baseline", "peak and its prominence",
                                           "width at half prominence"))

close <- which.min(diff(centre))
around <- mean(centre[close + 0:1]) + c(-6, 6)
draw(around, sprintf("The closest pair, %.1f apart", diff(centre[close + 0:1])))
graphics::abline(v = centre[close + 0:1], lty = 3)

lowest <- which.min(ifelse(abs(centre - mean(around)) > 10, height, Inf))
draw(centre[lowest] + c(-8, 8),
     sprintf("The lowest peak away from that pair, %.2f high", height[lowest]))
graphics::abline(v = centre[lowest], lty = 3)
grDevices::dev.off()
cat("plot written to", png_path, "\n")
