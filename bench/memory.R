# Peak memory of estimate_noise(), find_baseline() and find_peaks() at 2e7
# readings, each in a fresh Rscript: the peak resident memory during the call
# (VmHWM, reset once the input is made) less the resident memory before it,
# over the size of the input (a matrix of two double columns, or for the
# calls with `by` a data frame of 1e3 sensors: an integer key, and the
# positions and values). The positions are in order, so find_baseline() and
# find_peaks() send the windows to the batch in blocks; the sensors lie
# sensor by sensor (each one run of rows in order) or in time order (the
# sensors interleaved, each reading's time its place in its sensor).
# Run with `Rscript bench/memory.R` after `make install`; N=... for another size.
n <- as.numeric(Sys.getenv("N", "2e7"))
calls <- c(
  "estimate_noise()" = "estimate_noise(points)",
  "estimate_noise(method = \"mad\")" = "estimate_noise(points, method = \"mad\")",
  "find_baseline()" = "find_baseline(points, 50)",
  "find_baseline(centred = TRUE)" = "find_baseline(points, 50, centred = TRUE)",
  "find_peaks()" = "find_peaks(points, 10.5)",
  "find_peaks(measure = FALSE)" = "find_peaks(points, 10.5, measure = FALSE)",
  "find_peaks(by =), sensor by sensor" = "find_peaks(by_sensor(points), 10.5, by = \"sensor\")",
  "find_peaks(by =, measure = FALSE), sensor by sensor" =
    "find_peaks(by_sensor(points), 10.5, by = \"sensor\", measure = FALSE)",
  "find_peaks(by =), time order" = "find_peaks(by_time(points), 10.5, by = \"sensor\")",
  "find_peaks(by =, measure = FALSE), time order" =
    "find_peaks(by_time(points), 10.5, by = \"sensor\", measure = FALSE)"
)
child <- function(call) {
  layout <- if (grepl("by_sensor", call)) "sensor" else if (grepl("by_time", call)) "time" else "matrix"
  code <- sprintf('
    suppressPackageStartupMessages(library(tolvarin))
    status <- function(field) {
      line <- grep(field, readLines("/proc/self/status"), value = TRUE)
      as.numeric(strsplit(trimws(sub(field, "", line)), " +")[[1]][1]) * 1024
    }
    set.seed(1)
    points <- matrix(0, %.0f, 2)
    points[, 1] <- seq_len(nrow(points))
    points[, 2] <- sin(points[, 1] / 5000) + rnorm(nrow(points), sd = 0.1)
    # the readings as 1e3 sensors, each sensor a run of rows, or in time order
    sensors <- 1000L
    each <- nrow(points) / sensors
    by_sensor <- function(points) data.frame(sensor = rep(seq_len(sensors), each = each),
                                             position = points[, 1], value = points[, 2])
    by_time <- function(points) data.frame(sensor = rep(seq_len(sensors), times = each),
                                           position = rep(seq_len(each), each = sensors),
                                           value = points[, 2])
    layout <- "%s"
    if (layout == "sensor") points <- by_sensor(points)
    if (layout == "time") points <- by_time(points)
    by_sensor <- by_time <- function(points) points
    invisible(gc())
    before <- status("VmRSS:")
    cat("5", file = "/proc/self/clear_refs")
    invisible(%s)
    cat(status("VmHWM:") - before, object.size(points), "\\n")', n, layout, call)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " ")[[1]])
}
rows <- lapply(names(calls), function(name) {
  got <- child(calls[[name]])
  data.frame(call = name, readings = n, input_mb = round(got[2] / 2^20),
             peak_above_mb = round(got[1] / 2^20), over_input = round(got[1] / got[2], 2))
})
print(do.call(rbind, rows), row.names = FALSE)
