# Peak memory of estimate_noise(), find_baseline() and find_peaks() at 2e7
# readings, each in a fresh Rscript: the peak resident memory during the call
# (VmHWM, reset once the input is made) less the resident memory before it,
# over the size of the input (object.size(), for the matrix two double
# columns). Each call reads one of these inputs:
#
# - "in order": a matrix of positions in order, so that find_baseline() and
#   find_peaks() send the windows to the batch in blocks;
# - "shuffled": the same rows shuffled, which the functions order once;
# - with `by`, a data frame of a key, positions and values: "spectra", 200
#   series each a run of rows in position order (whole-number positions, one
#   spectrum after another), "interleaved", 2e4 series whose rows are mixed
#   in one order of time (fractional positions), "shuffled series", the
#   spectra's rows shuffled, and the "in order" readings as 1e3 sensors,
#   "sensor by sensor" (each one run of rows in order) or in "time order"
#   (the sensors interleaved, each reading's time its place in its sensor).
#
# Each input is made by its own code, so that the code of one does not
# change what another measures. Run with `Rscript bench/memory.R` after
# `make install`; N=... for another size, CASES=... a regular expression of
# the cases to run.
n <- as.numeric(Sys.getenv("N", "2e7"))
pattern <- Sys.getenv("CASES", "")
inputs <- list(
  "in order" = '
    points <- matrix(0, %.0f, 2)
    points[, 1] <- seq_len(nrow(points))
    points[, 2] <- sin(points[, 1] / 5000) + rnorm(nrow(points), sd = 0.1)',
  "shuffled" = '
    points <- matrix(0, %.0f, 2)
    points[, 1] <- seq_len(nrow(points))
    points[, 2] <- sin(points[, 1] / 5000) + rnorm(nrow(points), sd = 0.1)
    points <- points[sample(nrow(points)), ]',
  "spectra" = '
    rows <- %.0f
    points <- data.frame(spectrum = rep(1:200, each = rows / 200),
                         mz = rep(as.double(seq_len(rows / 200)), 200))
    points$intensity <- sin(points$mz / 500) + rnorm(rows, sd = 0.1)',
  "interleaved" = '
    rows <- %.0f
    points <- data.frame(sensor = sample(2e4, rows, replace = TRUE),
                         time = sort(runif(rows, 0, rows)))
    points$value <- sin(points$time / 5000) + rnorm(rows, sd = 0.1)',
  "shuffled series" = '
    rows <- %.0f
    points <- data.frame(spectrum = rep(1:200, each = rows / 200),
                         mz = rep(as.double(seq_len(rows / 200)), 200))
    points$intensity <- sin(points$mz / 500) + rnorm(rows, sd = 0.1)
    points <- points[sample(rows), ]
    rownames(points) <- NULL',
  "sensor by sensor" = '
    rows <- %.0f
    points <- data.frame(sensor = rep(seq_len(1000L), each = rows / 1000),
                         position = as.double(seq_len(rows)))
    points$value <- sin(points$position / 5000) + rnorm(rows, sd = 0.1)',
  "time order" = '
    rows <- %.0f
    points <- data.frame(sensor = rep(seq_len(1000L), times = rows / 1000),
                         position = rep(seq_len(rows / 1000), each = 1000))
    points$value <- sin(seq_len(rows) / 5000) + rnorm(rows, sd = 0.1)'
)
cases <- list(
  list("estimate_noise()", "in order", "estimate_noise(points)"),
  list("estimate_noise(method = \"mad\")", "in order", "estimate_noise(points, method = \"mad\")"),
  list("find_baseline()", "in order", "find_baseline(points, 50)"),
  list("find_baseline(centred = TRUE)", "in order", "find_baseline(points, 50, centred = TRUE)"),
  list("find_peaks()", "in order", "find_peaks(points, 10.5)"),
  list("find_peaks(measure = FALSE)", "in order", "find_peaks(points, 10.5, measure = FALSE)"),
  list("estimate_noise()", "shuffled", "estimate_noise(points)"),
  list("estimate_noise(method = \"mad\")", "shuffled", "estimate_noise(points, method = \"mad\")"),
  list("find_baseline()", "shuffled", "find_baseline(points, 50)"),
  list("find_baseline(centred = TRUE)", "shuffled", "find_baseline(points, 50, centred = TRUE)"),
  list("find_peaks(measure = FALSE)", "shuffled", "find_peaks(points, 10.5, measure = FALSE)"),
  list("find_baseline(by =)", "spectra", "find_baseline(points, 50.5, by = 1)"),
  list("estimate_noise(by =, \"mad\")", "spectra", "estimate_noise(points, method = \"mad\", by = 1)"),
  list("find_peaks(by =, measure = FALSE)", "spectra", "find_peaks(points, 10.5, measure = FALSE, by = 1)"),
  list("find_baseline(by =)", "interleaved", "find_baseline(points, 50, by = 1)"),
  list("estimate_noise(by =, \"mad\")", "interleaved", "estimate_noise(points, method = \"mad\", by = 1)"),
  list("find_peaks(by =, measure = FALSE)", "interleaved", "find_peaks(points, 10, measure = FALSE, by = 1)"),
  list("find_baseline(by =)", "shuffled series", "find_baseline(points, 50.5, by = 1)"),
  list("estimate_noise(by =, \"mad\")", "shuffled series", "estimate_noise(points, method = \"mad\", by = 1)"),
  list("find_peaks(by =, measure = FALSE)", "shuffled series", "find_peaks(points, 10.5, measure = FALSE, by = 1)"),
  list("find_peaks(by =)", "sensor by sensor", "find_peaks(points, 10.5, by = \"sensor\")"),
  list("find_peaks(by =, measure = FALSE)", "sensor by sensor",
       "find_peaks(points, 10.5, by = \"sensor\", measure = FALSE)"),
  list("find_peaks(by =)", "time order", "find_peaks(points, 10.5, by = \"sensor\")"),
  list("find_peaks(by =, measure = FALSE)", "time order",
       "find_peaks(points, 10.5, by = \"sensor\", measure = FALSE)")
)
child <- function(input, call) {
  code <- sprintf(paste0('
    suppressPackageStartupMessages(library(tolvarin))
    status <- function(field) {
      line <- grep(field, readLines("/proc/self/status"), value = TRUE)
      as.numeric(strsplit(trimws(sub(field, "", line)), " +")[[1]][1]) * 1024
    }
    set.seed(1)', inputs[[input]], '
    invisible(gc())
    before <- status("VmRSS:")
    cat("5", file = "/proc/self/clear_refs")
    invisible(%s)
    cat(status("VmHWM:") - before, object.size(points), "\\n")'), n, call)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " ")[[1]])
}
rows <- list()
for (case in cases) {
  label <- paste(case[[1]], case[[2]])
  if (nzchar(pattern) && !grepl(pattern, label)) next
  got <- child(case[[2]], case[[3]])
  rows[[length(rows) + 1]] <- data.frame(
    call = case[[1]], input = case[[2]], readings = n, input_mb = round(got[2] / 2^20),
    peak_above_mb = round(got[1] / 2^20), over_input = round(got[1] / got[2], 2))
}
print(do.call(rbind, rows), row.names = FALSE)
