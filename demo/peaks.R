# A synthetic signal of a million points with a few dozen peaks on a noisy
# baseline; one window around each peak finds its height and position.
library(tolvarin)

set.seed(42)
n_points <- 1e6
n_peaks <- 36
position <- sort(runif(n_points, 0, 1000))
centres <- seq(20, 980, length.out = n_peaks) + runif(n_peaks, -5, 5)
heights <- round(runif(n_peaks, 2, 10), 1)
value <- rnorm(n_points, sd = 0.1)
for (k in seq_len(n_peaks)) {
  value <- value + heights[k] * exp(-0.5 * ((position - centres[k]) / 0.8)^2)
}
value[sample(n_points, 1000)] <- NA  # dropped readings are skipped
signal <- cbind(position = position, value = value)

starts <- centres - 3
stops <- centres + 3
elapsed <- system.time(peaks <- peakvalues_batch(signal, starts, stops))[["elapsed"]]

found <- data.frame(
  window = sprintf("(%.1f, %.1f)", starts, stops),
  centre = round(centres, 3),
  height = heights,
  peak_value = round(peaks[1, ], 3),
  peak_position = round(peaks[2, ], 3)
)
print(found, row.names = FALSE)
cat(sprintf("\n%d windows over %d points in %.3f s\n", n_peaks, n_points, elapsed))

png_path <- if (exists("tolvarin_demo_png")) tolvarin_demo_png else
  file.path(tempdir(), "tolvarin-peaks.png")
# one point in fifty is plenty to draw a million-point signal
shown <- seq(1, n_points, by = 50)
grDevices::png(png_path, width = 1400, height = 500)
plot(position[shown], value[shown], type = "l", col = "grey40",
     xlab = "position", ylab = "value",
     main = sprintf("%d peaks found by peakvalues_batch()", n_peaks))
rect(starts, par("usr")[3], stops, par("usr")[4], col = "#3366cc22", border = NA)
points(peaks[2, ], peaks[1, ], pch = 25, bg = "red", col = "red")
grDevices::dev.off()
cat("plot written to", png_path, "\n")
