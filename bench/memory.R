# Peak memory of estimate_noise(), find_baseline() and find_peaks() at 2e7
# readings, each in a fresh Rscript: the peak resident memory during the call
# (VmHWM, reset once the input is made) less the resident memory before it,
# over the size of the input (a matrix of two double columns). The positions
# are in order, so find_baseline() and find_peaks() send the windows to the
# batch in blocks.
# Run with `Rscript bench/memory.R` after `make install`; N=... for another size.
n <- as.numeric(Sys.getenv("N", "2e7"))
calls <- c(
  "estimate_noise()" = "estimate_noise(points)",
  "estimate_noise(method = \"mad\")" = "estimate_noise(points, method = \"mad\")",
  "find_baseline()" = "find_baseline(points, 50)",
  "find_baseline(centred = TRUE)" = "find_baseline(points, 50, centred = TRUE)",
  "find_peaks()" = "find_peaks(points, 10.5)",
  "find_peaks(measure = FALSE)" = "find_peaks(points, 10.5, measure = FALSE)"
)
child <- function(call) {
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
    invisible(gc())
    before <- status("VmRSS:")
    cat("5", file = "/proc/self/clear_refs")
    invisible(%s)
    cat(status("VmHWM:") - before, object.size(points), "\\n")', n, call)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " ")[[1]])
}
rows <- lapply(names(calls), function(name) {
  got <- child(calls[[name]])
  data.frame(call = name, readings = n, input_mb = round(got[2] / 2^20),
             peak_above_mb = round(got[1] / 2^20), over_input = round(got[1] / got[2], 2))
})
print(do.call(rbind, rows), row.names = FALSE)
