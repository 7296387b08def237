# The batch never stuck: what its looks for a user interrupt cost, how soon
# an interrupt brings control back, and how long a batch takes when its
# ways cannot have their memory. Run with `make bench` (QUICK=1: smaller).
suppressPackageStartupMessages(library(tolvarin))
quick <- nzchar(Sys.getenv("QUICK"))
set.seed(29)
started <- Sys.time()
sig <- function(x, digits) formatC(x, digits = digits, format = "fg")

# The package's sources built with extra defines, loaded beside the
# installed package; its batch entry as a function.
build_with <- function(defines, name) {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  src <- file.path(if (length(script)) dirname(script) else "bench", "..", "src")
  dir <- file.path(tempdir(), name)
  dir.create(dir, showWarnings = FALSE)
  file.copy(list.files(src, "\\.(cpp|h)$", full.names = TRUE), dir, overwrite = TRUE)
  writeLines(sprintf("PKG_CPPFLAGS = -I%s %s -DRCPP_DEMANGLER_ENABLED=0",
                     shQuote(system.file("include", package = "Rcpp")), defines),
             file.path(dir, "Makevars"))
  so <- file.path(dir, paste0(name, .Platform$dynlib.ext))
  old <- setwd(dir)
  on.exit(setwd(old))
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "SHLIB", "-o", basename(so), list.files(dir, "\\.cpp$")),
                    stdout = FALSE, stderr = FALSE, env = "MAKEFLAGS=-j4")
  if (status != 0) stop("the build with ", defines, " failed")
  entry <- getNativeSymbolInfo("_tolvarin_peakvalues_batch_cpp", dyn.load(so))
  function(points, starts, stops) .Call(entry, points, starts, stops)
}

once <- function(f) {
  gc()
  system.time(f())[["elapsed"]]
}

# Medians of calls taken in turns, after a first warming round that also
# checks the answers are identical.
in_turns <- function(calls, turns) {
  first <- calls[[1]]()
  for (f in calls[-1]) if (!identical(f(), first)) stop("the answers differ")
  t <- matrix(NA_real_, turns, length(calls), dimnames = list(NULL, names(calls)))
  for (k in seq_len(turns)) for (j0 in seq_along(calls)) {
    j <- (j0 + k - 2) %% length(calls) + 1
    t[k, j] <- once(calls[[j]])
  }
  apply(t, 2, median)
}

# ---- the cost of the looks ------------------------------------------------------

# The package's sources built as they are against the same sources built
# without the looks (allow_interrupt() compiled to nothing), both entries
# called directly, in turns on the same inputs.
cat("\n== the looks for an interrupt: the batch with them over the batch without\n")
checked <- build_with("", "tolvarin_checked")
unchecked <- build_with("-DTOLVARIN_NO_INTERRUPT", "tolvarin_unchecked")
rows <- if (quick) 3e6 else 1e7
x <- runif(rows)
cases <- list(
  list(name = "shuffled rows, windows in no order", points = cbind(x, runif(rows)),
       starts = runif(rows / 10), width = 1e-4),
  list(name = "shuffled rows, values rising", points = cbind(x, sort(runif(rows))),
       starts = runif(rows / 100), width = 1e-2),
  list(name = "sorted rows, a window on every point", points = cbind(sort(x), runif(rows)),
       starts = sort(x) - 5 / rows, width = 10 / rows),
  list(name = "few wide windows (scans)", points = cbind(x, runif(rows)),
       starts = runif(5) / 2, width = 0.5)
)
looks <- do.call(rbind, lapply(cases, function(case) {
  e <- case$starts + case$width
  t <- in_turns(list(
    checked = function() checked(case$points, case$starts, e),
    unchecked = function() unchecked(case$points, case$starts, e)
  ), if (quick) 5 else 9)
  data.frame(case = case$name, rows = sprintf("%.0e", rows),
             windows = sprintf("%.0e", length(case$starts)),
             checked_ms = sig(1e3 * t[["checked"]], 3), unchecked_ms = sig(1e3 * t[["unchecked"]], 3),
             ratio = sig(t[["checked"]] / t[["unchecked"]], 3))
}))
print(looks, row.names = FALSE)
rm(cases, x)

# ---- latency --------------------------------------------------------------------

# A child R process interrupts itself from a forked process a while into a
# long batch; the latency is from the signal to the caller's handler.
child <- function(lines, limit_kb = NULL) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("suppressPackageStartupMessages(library(tolvarin))", lines), script)
  command <- paste(if (!is.null(limit_kb)) sprintf("ulimit -v %.0f;", limit_kb),
                   paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":"))),
                   shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script))
  system2("bash", c("-c", shQuote(command)), stdout = TRUE)
}

cat("\n== interrupt latency: from SIGINT to the caller's handler\n")
sizes <- if (quick) c(1e6, 1e7) else c(1e6, 1e7, 1e8)
latency <- do.call(rbind, lapply(sizes, function(rows) {
  windows <- rows / 10
  do.call(rbind, lapply(c("free", "sorted positions", "values rising"), function(kind) {
    out <- child(c(
      "set.seed(1)",
      sprintf("rows <- %.0f; x <- runif(rows); y <- runif(rows)", rows),
      if (kind == "sorted positions") "x <- sort(x)",
      if (kind == "values rising") "y <- sort(y)",
      "points <- cbind(x, y); rm(x, y)",
      sprintf("s <- runif(%.0f); e <- s + 1e-3", windows),
      "free <- system.time(peakvalues_batch(points, s, e))[['elapsed']]",
      "sent <- tempfile(); me <- Sys.getpid(); delay <- free / 3",
      "job <- parallel::mcparallel({ Sys.sleep(delay); saveRDS(Sys.time(), sent); tools::pskill(me, tools::SIGINT) })",
      "got <- tryCatch({",
      "  peakvalues_batch(points, s, e)",
      "  tryCatch(Sys.sleep(30), interrupt = function(c) NULL)  # the batch finished first",
      "  NULL",
      "}, interrupt = function(c) Sys.time())",
      "invisible(parallel::mccollect(job))",
      "right <- identical(peakvalues_batch(cbind(1:3, c(5, 7, 6)), 0, 2.5), matrix(c(7, 2), 2))",
      "cat(free, if (is.null(got)) NA else as.numeric(difftime(got, readRDS(sent), units = 'secs')), right)"
    ))
    v <- strsplit(tail(out, 1), " ")[[1]]
    data.frame(rows = sprintf("%.0e", rows), windows = sprintf("%.0e", windows),
               case = if (kind == "free") "shuffled" else kind,
               batch_s = sig(as.numeric(v[1]), 3),
               latency_ms = if (v[2] == "NA") "finished first" else sig(1e3 * as.numeric(v[2]), 3),
               next_call_right = v[3])
  }))
}))
print(latency, row.names = FALSE)
# The same measure around a loop of R code, which R itself interrupts: the
# floor of the measure (the forked process's own steps, R's handling).
floor <- child(c(
  "sent <- tempfile(); me <- Sys.getpid()",
  "job <- parallel::mcparallel({ Sys.sleep(0.2); saveRDS(Sys.time(), sent); tools::pskill(me, tools::SIGINT) })",
  "got <- tryCatch({ repeat for (i in 1:1000) NULL; NULL }, interrupt = function(c) Sys.time())",
  "invisible(parallel::mccollect(job))",
  "cat(as.numeric(difftime(got, readRDS(sent), units = 'secs')))"
))
cat(sprintf("the same measure around a loop of R code: %s ms\n", sig(1e3 * as.numeric(tail(floor, 1)), 3)))

# ---- short of memory ------------------------------------------------------------

# 1e6 windows over 1e7 rows in a child under a 470 MB address-space limit,
# against the same call in a child without it; the answers must be
# identical.
cat("\n== 1e6 windows over 1e7 rows under a 470 MB address-space limit\n")
short <- do.call(rbind, lapply(c("in order", "no order", "values rising"), function(kind) {
  answer <- tempfile(fileext = ".rds")
  lines <- function(save) c(
    "set.seed(5)",
    "x <- runif(1e7); y <- runif(1e7)",
    if (kind == "values rising") "y <- seq_len(1e7) / 1e7",
    "points <- cbind(x, y); rm(x, y); invisible(gc())",
    "s <- runif(1e6)",
    if (kind == "in order") "s <- sort(s)",
    "e <- s + 1e-4",
    "t <- system.time(a <- peakvalues_batch(points, s, e))[['elapsed']]",
    if (save) sprintf("saveRDS(a, '%s')", answer) else sprintf("cat(identical(a, readRDS('%s')), '')", answer),
    "cat(t)"
  )
  free <- as.numeric(tail(child(lines(TRUE)), 1))
  v <- strsplit(tail(child(lines(FALSE), limit_kb = 481280), 1), " ")[[1]]
  unlink(answer)
  data.frame(windows = kind, free_s = sig(free, 3), limited_s = sig(as.numeric(v[2]), 3),
             ratio = sig(as.numeric(v[2]) / free, 3), identical = v[1])
}))
print(short, row.names = FALSE)

cat(sprintf("\nbench/ways.R took %.0f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))
