test_that("peakvalues_chunked() gives one call's answers, however the chunks are answered", {
  set.seed(20)
  points <- random_points(40)
  starts <- sample(c(-3, -1, 0, 1.5, 2, NA), 30, replace = TRUE)
  stops <- sample(c(-1, 0, 1.5, 2, 4, Inf), 30, replace = TRUE)
  whole <- peakvalues_batch(points, starts, stops)
  chunks <- cut_after(points, c(0, 7, 7, 19, 33))
  files <- vapply(seq_along(chunks), function(k) tempfile(fileext = ".rds"), "")
  on.exit(unlink(files))
  for (k in seq_along(chunks)) saveRDS(chunks[[k]], files[k])
  expect_bits(peakvalues_chunked(chunks, starts, stops), whole)
  expect_bits(peakvalues_chunked(files, starts, stops, read = readRDS), whole)
  expect_bits(peakvalues_chunked(chunks, starts, stops, engine = lapply), whole)
  expect_bits(peakvalues_chunked(as.list(files), starts, stops, read = readRDS,
                                 engine = lapply), whole)
  expect_bits(peakvalues_chunked(list(), starts, stops),
              peakvalues_batch(points[0, ], starts, stops))
})
