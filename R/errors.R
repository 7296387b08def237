# The errors of the R functions, in one place. Each names the argument and
# says what it got, and carries the class "tolvarin_error_argument" (then
# "tolvarin_error") so that a handler can catch them apart from the
# module's own conditions.

stop_argument <- function(arg, must, got = NULL) {
  message <- sprintf("`%s` must be %s", arg, must)
  if (!is.null(got)) message <- paste0(message, ", not ", got)
  stop_tolvarin(paste0(message, "."), arg)
}

stop_tolvarin <- function(message, arg) {
  stop(structure(
    class = c("tolvarin_error_argument", "tolvarin_error", "error", "condition"),
    list(message = message, call = NULL, arg = arg)
  ))
}

# What a user passed, in a few words: "a factor", "a character vector of
# length 2", "NULL".
describe <- function(x) {
  if (is.null(x)) return("NULL")
  # What a worker of parallel::mclapply() returns when its call failed.
  if (inherits(x, "try-error")) {
    return(sprintf("an error: %s", trimws(as.character(x))))
  }
  if (is.character(x) && length(x) == 1 && !is.na(x) && nchar(x) <= 20) {
    return(sprintf("\"%s\"", x))
  }
  kind <- if (is.factor(x)) "a factor"
    else if (is.data.frame(x)) "a data frame"
    else if (is.list(x) && !is.array(x)) "a list"
    else if (inherits(x, "POSIXt")) "a POSIXct time"
    else if (inherits(x, "Date")) "a Date"
    else if (inherits(x, "difftime")) "a difftime"
    else if (!is.null(oldClass(x)) && !is.matrix(x))
      sprintf("an object of class \"%s\"", class(x)[1])
    else if (is.matrix(x)) sprintf("a %d x %d %s matrix", nrow(x), ncol(x), typeof(x))
    else if (is.array(x)) article(paste(typeof(x), "array"))
    else if (is.list(x)) "a list"
    else article(paste(typeof(x), "vector"))
  if (is.data.frame(x) || is.matrix(x) || is.array(x)) return(kind)
  if (length(x) == 1) return(kind)
  sprintf("%s of length %d", kind, length(x))
}

article <- function(words) {
  paste(if (grepl("^[aeiou]", words)) "an" else "a", words)
}

# What an argument holds, with the value itself when it is a single plain
# number or flag: "-1", "NA", "a double vector of length 2".
describe_value <- function(x) {
  if (is.null(oldClass(x)) && is.null(dim(x)) && length(x) == 1 &&
      (is.numeric(x) || is.logical(x))) {
    return(format(x))
  }
  describe(x)
}
