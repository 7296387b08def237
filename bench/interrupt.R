# How soon a user interrupt reaches the R functions over long signals: each
# function runs in a child R process over 1e8 readings in position order
# (quick: 1e7), and a forked process of the child's own sends it SIGINT.
#
# - `at_3s`: one SIGINT 3 s into the call; the delay is from the signal to
#   the caller's `interrupt` handler, `step` the function the interrupt was
#   raised in, and `next_call_right` whether a next call of the function on
#   a small signal answers as it did before.
# - `throughout`: a SIGINT every 0.1 s for the whole call, each one taken by
#   a calling handler that resumes the call; `max_delay_ms` is the longest
#   any signal waited for its handler, the longest stretch of the call that
#   R could not interrupt, and `step` the function it ended in.
#
# One case at a time, each child under 12 GB. Run with
# `R_LIBS=.lib Rscript bench/interrupt.R` (QUICK=1: smaller; CASES=a regular
# expression of the cases' names to run only those; DETAIL=1 prints the
# longest waits of `throughout` with where the one before each was taken,
# DEPTH=n names each step by its n innermost functions).
quick <- nzchar(Sys.getenv("QUICK"))
readings <- if (quick) 1e7 else 1e8
only <- Sys.getenv("CASES")
started <- Sys.time()
sig <- function(x, digits = 3) formatC(x, digits = digits, format = "fg")

cases <- list(
  "find_peaks(measure = FALSE)" = "find_peaks(points, 50, measure = FALSE)",
  "find_peaks()" = "find_peaks(points, 50)",
  "find_baseline()" = "find_baseline(points, 50)",
  "estimate_noise(method = \"mad\")" = "estimate_noise(points, method = \"mad\")",
  "find_baseline(centred = TRUE)" = "find_baseline(points, 50, centred = TRUE)",
  "estimate_noise()" = "estimate_noise(points)",
  "find_peaks(min_snr = 3)" = "find_peaks(points, 50, min_snr = 3, noise = \"mad\")"
)
if (nzchar(only)) cases <- cases[grepl(only, names(cases))]

# The lines every child starts with: the signal (a sine of period 1e4
# readings under noise, positions 1, 2, ...), `run()` the call, `small()`
# the same call on a small signal.
setup <- function(call) c(
  "suppressPackageStartupMessages(library(tolvarin))",
  "set.seed(1)",
  sprintf("n <- %.0f", readings),
  "x <- as.double(seq_len(n))",
  "points <- cbind(x, sin(x * (2 * pi / 1e4)) + rnorm(n, sd = 0.1)); rm(x); invisible(gc())",
  sprintf("run <- function(points) %s", call),
  "small <- function() { p <- cbind(1:2000, sin(1:2000 / 50) + (1:2000 %% 7) / 10); run(p) }",
  "expected <- small()",
  # the innermost frames below the handler, as the functions they run
  "where <- function(calls) {",
  "  calls <- calls[-length(calls)]",
  "  names <- vapply(calls, function(cl) paste(deparse(cl[[1]], nlines = 1L), collapse = ''), '')",
  "  names <- names[!names %in% c('withCallingHandlers', 'tryCatch', 'tryCatchList', 'tryCatchOne', 'doTryCatch', 'run')]",
  "  paste(tail(names, as.integer(Sys.getenv('DEPTH', '3'))), collapse = ' > ')",
  "}",
  "peak_gb <- function() as.numeric(gsub('[^0-9]', '', grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) / 2^20"
)

# One SIGINT 3 s in.
at_3s <- c(
  "sent <- tempfile(); me <- Sys.getpid(); step <- NA",
  "t0 <- Sys.time()",
  "job <- parallel::mcparallel({ Sys.sleep(3); saveRDS(Sys.time(), sent); tools::pskill(me, tools::SIGINT) })",
  "got <- tryCatch(withCallingHandlers({",
  "  run(points)",
  "  finished <- Sys.time()",
  "  tryCatch(Sys.sleep(30), interrupt = function(c) NULL)  # the call finished first",
  "  finished",
  "}, interrupt = function(c) step <<- where(sys.calls())), interrupt = function(c) Sys.time())",
  "invisible(parallel::mccollect(job))",
  "caught <- is.na(step) == FALSE",
  "delay <- if (caught) as.numeric(difftime(got, readRDS(sent), units = 'secs')) else NA",
  "total <- if (caught) NA else as.numeric(difftime(got, t0, units = 'secs'))",
  "right <- identical(small(), expected)",
  "cat('RESULT', delay, total, right, peak_gb(), sep = '\\t'); cat('\\t', step, '\\n', sep = '')"
)

# A SIGINT every 0.1 s, each handler resuming the call. The ticker sends
# the next signal only once the handler of the last one has answered (a
# signal that came while a handler ran would find none), and it is stopped
# within the handlers' reach.
throughout <- c(
  "sent <- tempfile(); ack <- tempfile(); me <- Sys.getpid()",
  "got <- double(); steps <- character()",
  "job <- parallel::mcparallel({",
  "  times <- double()",
  "  for (k in 1:100000) {",
  "    Sys.sleep(0.1)",
  "    times[k] <- as.numeric(Sys.time()); saveRDS(times, sent)",
  "    tools::pskill(me, tools::SIGINT)",
  "    while (!identical(suppressWarnings(tryCatch(readLines(ack), error = function(e) '')), as.character(k))) Sys.sleep(0.002)",
  "  }",
  "})",
  "t0 <- Sys.time(); failed <- NULL",
  "withCallingHandlers({",
  "  failed <- tryCatch({ run(points); NULL }, error = function(e) conditionMessage(e))",
  "  ended <- as.numeric(Sys.time())",
  "  tools::pskill(job$pid, tools::SIGKILL); invisible(parallel::mccollect(job))",
  "  Sys.sleep(0.5)",
  "}, interrupt = function(c) {",
  "  got[length(got) + 1L] <<- as.numeric(Sys.time())",
  "  steps[length(steps) + 1L] <<- where(sys.calls())",
  "  writeLines(as.character(length(got)), ack)",
  "  invokeRestart('resume')",
  "})",
  "total <- ended - as.numeric(t0)",
  "signals <- if (file.exists(sent)) readRDS(sent) else double()",
  "k <- seq_len(min(length(got), length(signals)))",
  "delay <- got[k] - signals[k]; steps <- steps[k]",
  # a signal still waiting when the call ended waited to its end
  "if (length(signals) > length(got)) { delay <- c(delay, ended - signals[length(got) + 1L]); steps <- c(steps, '(the end of the call)') }",
  "keep <- which(signals[seq_along(delay)] <= ended); delay <- delay[keep]; steps <- steps[keep]",
  "k <- which.max(delay)",
  # DETAIL=1: the longest waits, with where the one before them was taken
  "if (nzchar(Sys.getenv('DETAIL'))) for (j in head(order(delay, decreasing = TRUE), 8)) message(sprintf('%6.0f ms  %s  ->  %s', 1e3 * delay[j], if (j > 1) steps[j - 1] else '(the start)', steps[j]))",
  "if (!is.null(failed)) steps[k] <- paste('the call failed:', failed)",
  "cat('RESULT', delay[k], total, length(delay), peak_gb(), sep = '\\t'); cat('\\t', steps[k], '\\n', sep = '')"
)

child <- function(lines) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(lines, script)
  command <- paste("ulimit -v", 12 * 2^20, ";",
                   paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":"))),
                   shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script))
  out <- suppressWarnings(system2("bash", c("-c", shQuote(command)), stdout = TRUE, stderr = TRUE))
  line <- grep("^RESULT", out, value = TRUE)
  if (length(line) == 0) stop("the child printed no result:\n", paste(out, collapse = "\n"))
  strsplit(line[1], "\t")[[1]][-1]
}

cat(sprintf("== an interrupt over %.0e readings in position order\n", readings))
rows <- lapply(names(cases), function(name) {
  a <- child(c(setup(cases[[name]]), at_3s))
  b <- child(c(setup(cases[[name]]), throughout))
  row <- data.frame(
    call = name,
    at_3s_delay_ms = if (a[1] == "NA") "finished first" else sig(1e3 * as.numeric(a[1])),
    at_3s_step = a[5],
    next_call_right = a[3],
    whole_call_s = sig(as.numeric(b[2])),
    max_delay_ms = sig(1e3 * as.numeric(b[1])),
    max_delay_step = b[5],
    peak_gb = sig(as.numeric(b[4]), 2)
  )
  print(row, row.names = FALSE)
  row
})
cat("\n")
print(do.call(rbind, rows), row.names = FALSE)

# The same measure around a loop of R code: the floor of the measure (the
# forked process's own steps, R's handling).
floor <- child(c(
  "sent <- tempfile(); me <- Sys.getpid()",
  "job <- parallel::mcparallel({ Sys.sleep(0.2); saveRDS(Sys.time(), sent); tools::pskill(me, tools::SIGINT) })",
  "got <- tryCatch({ repeat for (i in 1:1000) NULL; NULL }, interrupt = function(c) Sys.time())",
  "invisible(parallel::mccollect(job))",
  "cat('RESULT', as.numeric(difftime(got, readRDS(sent), units = 'secs')), '\\n', sep = '\\t')"
))
cat(sprintf("\nthe same measure around a loop of R code: %s ms\n", sig(1e3 * as.numeric(floor[1]))))
cat(sprintf("\nbench/interrupt.R took %.0f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
