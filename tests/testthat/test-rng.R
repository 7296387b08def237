# Runs `code` in a session state without a .Random.seed, and tells whether
# one is there afterwards; the seed there was before is put back.
leaves_seed <- function(code) {
  env <- globalenv()
  if (exists(".Random.seed", envir = env, inherits = FALSE)) {
    saved <- get(".Random.seed", envir = env)
    on.exit(assign(".Random.seed", saved, envir = env))
    rm(".Random.seed", envir = env)
  }
  try(code, silent = TRUE)
  exists(".Random.seed", envir = env, inherits = FALSE)
}

points <- cbind(c(1, 2, 3, 4), c(5, 1, 7, 2))

calls <- list(
  peakvalues = function() peakvalues(points, 0, 5),
  peakvalues_batch = function() peakvalues_batch(points, c(0, 2), c(5, 4)),
  "peakvalues() failing" = function() peakvalues("a", 0, 5),
  "peakvalues_batch() failing" = function() peakvalues_batch(points, 1:2, 1),
  find_peaks = function() find_peaks(points, 1.5),
  peakvalues_combine = function() {
    peakvalues_combine(peakvalues_batch(points[1:2, ], 0, 5), peakvalues_batch(points[3:4, ], 0, 5))
  },
  peakvalues_chunked = function() peakvalues_chunked(row_chunks(points, 2), 0, 5),
  find_peaks_chunked = function() find_peaks_chunked(row_chunks(points, 2), 1.5)
)

test_that("the routines' scope creates a .Random.seed where there was none", {
  # The fault that the exported functions mend: seen here, so that the tests
  # below would see it too.
  routine <- get("_tolvarin_peakvalues_cpp", asNamespace("tolvarin"))
  expect_true(leaves_seed(.Call(routine, points, 0, 5)))
})

test_that("the exported functions leave no .Random.seed where there was none", {
  for (name in names(calls)) {
    expect_false(leaves_seed(calls[[name]]()), label = name)
  }
})

test_that("the exported functions leave a .Random.seed that was there as it was", {
  set.seed(24)
  for (name in names(calls)) {
    before <- .Random.seed
    try(calls[[name]](), silent = TRUE)
    expect_identical(.Random.seed, before, label = name)
  }
})

test_that("future workers do not warn of random numbers without future.seed", {
  skip_if_not_installed("future.apply")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old))
  warnings <- character(0)
  withCallingHandlers(
    future.apply::future_lapply(1:4, function(i) {
      list(tolvarin::peakvalues_batch(points, c(0, 2), c(5, 4)),
           tolvarin::find_peaks(points, 1.5))
    }),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  )
  expect_identical(warnings, character(0))
})
