turned_round <- function(expr) {
  messages <- character()
  withCallingHandlers(expr, warning = function(w) {
    expect_s3_class(w, c("tolvarin_warning_turned_round", "tolvarin_warning", "warning"))
    expect_identical(w$arg, "starts")
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  messages
}

test_that("windows all turned round are said once; one among others stays a quiet empty", {
  points <- cbind(1:6, c(3, 1, 4, 1, 5, 9))
  cases <- list(
    list("all turned round", c(4, 6), c(1, 2), 2),
    list("one window, turned round", 5, 2, 1),
    list("a start for every stop", 6, c(1, 2, 3), 3),
    list("turned round beside missing bounds", c(4, NA, 6, 1), c(1, 2, 2, NaN), 2),
    list("one among others", c(4, 1), c(1, 6), 0),
    list("a start equal to its stop", c(4, 3), c(4, 1), 0),
    list("missing bounds only", c(NA, 3), c(1, NA), 0),
    list("no windows", numeric(), numeric(), 0)
  )
  for (case in cases) {
    messages <- turned_round(got <- window_peaks(points, case[[2]], case[[3]]))
    expect_length(messages, if (case[[4]] > 0) 1 else 0)
    if (case[[4]] > 0) {
      expect_match(messages, sprintf("^Every window with both bounds \\(%d of them\\) has its start after its stop", case[[4]]),
                   label = case[[1]])
    }
    expect_true(all(got$outcome %in% c("empty", "missing_bound", "peak")), label = case[[1]])
  }
})

test_that("with by, windows all turned round are said once for all the series", {
  frame <- data.frame(key = c("a", "b", "a", "b"), x = 1:4, y = c(2, 7, 1, 8))
  messages <- turned_round(got <- window_peaks(frame, c(3, 4), c(1, 2), by = "key"))
  expect_length(messages, 1)
  expect_identical(as.character(got$outcome), rep("empty", 4))
  messages <- turned_round(window_peaks(frame, c(3, 4), c(1, 2), by = "key",
                                        groups = c("b", "z")))
  expect_length(messages, 1)
  expect_length(turned_round(window_peaks(frame, c(3, 0), c(1, 9), by = "key")), 0)
})
