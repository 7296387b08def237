# Every condition of the R functions is made here. Each names the argument it
# is about and says what it got, and carries the class "tolvarin_error" (with
# a class of its own kind before it) so that a handler can catch them apart
# from the module's own conditions.

# The one constructor: a condition of the classes `class`, "tolvarin_error",
# "error" and "condition", with the argument's name in `arg`.
stop_tolvarin <- function(message, arg = NULL, class = NULL, parent = NULL) {
  stop(structure(
    class = c(class, "tolvarin_error", "error", "condition"),
    list(message = message, call = NULL, arg = arg, parent = parent)
  ))
}

# An argument that cannot be used, in the one sentence form of the package:
# "`arg` must be <must>, not <got>."
stop_argument <- function(arg, must, got = NULL) {
  message <- sprintf("`%s` must be %s", arg, must)
  if (!is.null(got)) message <- paste0(message, ", not ", got)
  stop_tolvarin(paste0(message, "."), arg, "tolvarin_error_argument")
}

# What a user passed, in a few words: "a factor", "a character vector of
# length 2", "NULL".
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.character(x) && length(x) == 1 && !is.na(x) && nchar(x) <= 20) {
    return(sprintf("\"%s\"", x))
  }
  kind <- if (is.factor(x)) "a factor"
    else if (is.data.frame(x)) "a data frame"
    else if (inherits(x, "POSIXct")) "a POSIXct time"
    else if (inherits(x, "POSIXlt")) "a POSIXlt time"
    else if (inherits(x, "Date")) "a Date"
    else if (inherits(x, "difftime")) "a difftime"
    else if (is.function(x)) "a function"
    else if (is.environment(x)) "an environment"
    else if (is.list(x) && !is.array(x)) "a list"
    else if (!is.null(oldClass(x)))
      sprintf("an object of class \"%s\"", class(x)[1])
    else if (is.matrix(x)) sprintf("a %d x %d %s matrix", nrow(x), ncol(x), typeof(x))
    else if (is.array(x)) article(paste(typeof(x), "array"))
    else article(paste(typeof(x), "vector"))
  if (is.data.frame(x) || is.matrix(x) || is.array(x) || is.function(x) ||
      is.environment(x)) return(kind)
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

# A warning of the package, as the errors are made: of the classes `class`,
# "tolvarin_warning", "warning" and "condition", naming the argument in `arg`.
warn_tolvarin <- function(message, arg = NULL, class = NULL) {
  warning(structure(
    class = c(class, "tolvarin_warning", "warning", "condition"),
    list(message = message, call = NULL, arg = arg)
  ))
}
