#' @keywords internal
#' @useDynLib tolvarin, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
