# Runs lines of R code in a fresh R process with the package loaded and
# returns what it prints. With `headroom_mb`, the process runs under an
# address-space limit (ulimit -v) that many megabytes above what the same
# code takes up to its first `# limit` line, so that the allocations after
# that line find little room; with `limit_kb`, under that limit throughout.
run_child <- function(code, headroom_mb = NULL, limit_kb = NULL) {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(Sys.which("bash") == "", "no bash")
  # AddressSanitizer reserves far more address space than any limit allows
  skip_if(grepl("libasan", Sys.getenv("LD_PRELOAD")), "address space limit under ASan")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":")))
  run <- function(prefix, lines) {
    writeLines(c("suppressPackageStartupMessages(library(tolvarin))", lines), script)
    command <- paste(prefix, libs, shQuote(rscript), shQuote(script))
    trimws(system2("bash", c("-c", shQuote(command)), stdout = TRUE, stderr = FALSE))
  }
  if (!is.null(limit_kb)) return(run(sprintf("ulimit -v %.0f;", limit_kb), code))
  if (is.null(headroom_mb)) return(run("", code))
  setup <- code[seq_len(match("# limit", code) - 1)]
  probe <- c(setup, "cat(grep('^VmSize', readLines('/proc/self/status'), value = TRUE))")
  kb <- as.numeric(gsub("[^0-9]", "", run("", probe)))
  run(sprintf("ulimit -v %.0f;", kb + headroom_mb * 1024), code)
}

# Checks that `peakvalues_batch(x, s, e)`, after the lines in `setup` have
# made x, s and e, answers the same in a child with only `headroom_mb` left
# for the call as in a child without a limit.
expect_same_when_short <- function(setup, headroom_mb) {
  expected <- tempfile(fileext = ".rds")
  on.exit(unlink(expected))
  run_child(c(setup, sprintf("saveRDS(peakvalues_batch(x, s, e), '%s')", expected)))
  got <- run_child(c(
    setup,
    sprintf("expected <- readRDS('%s')", expected),
    "# limit",
    "cat(identical(peakvalues_batch(x, s, e), expected))"
  ), headroom_mb = headroom_mb)
  expect_identical(got, "TRUE")
}
