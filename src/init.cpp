// The module's face to R: the routine table, the initialisation entry and
// the two .Call entries with their argument conversions.

#include <Rcpp.h>
#include <R_ext/Rdynload.h>

Rcpp::NumericVector peakvalues_cpp(Rcpp::NumericMatrix points, double pstart,
                                   double pstop);
Rcpp::NumericMatrix peakvalues_batch_cpp(Rcpp::NumericMatrix points,
                                         Rcpp::NumericVector pstarts,
                                         Rcpp::NumericVector pstops);

namespace {

// Double storage is used in place; the other atomic types are coerced. The
// coercion can warn (a complex with an imaginary part), so it runs under
// unwind protection: a warning that R turns into a jump still lets the
// handles made so far release their objects. The messages and classes are
// Rcpp's own; done here, an unusable type is an exception in every build
// (Rcpp's cast aborts instead when NDEBUG is not defined).
SEXP as_double_storage(SEXP x) {
  switch (TYPEOF(x)) {
    case REALSXP:
      return x;
    case LGLSXP:
    case INTSXP:
    case CPLXSXP:
    case RAWSXP:
      return Rcpp::unwindProtect([x] { return Rf_coerceVector(x, REALSXP); });
    default:
      throw Rcpp::not_compatible(
          "Not compatible with requested type: [type=%s; target=%s].",
          Rf_type2char(TYPEOF(x)), Rf_type2char(REALSXP));
  }
}

double as_bound(SEXP x) {
  const R_xlen_t extent = Rf_xlength(x);
  if (extent != 1) {
    throw Rcpp::not_compatible("Expecting a single value: [extent=%i].",
                               static_cast<long long>(extent));
  }
  Rcpp::Shield<SEXP> value(as_double_storage(x));
  return REAL(value)[0];
}

template <typename Handle>
Handle as_doubles(SEXP x) {
  Rcpp::Shield<SEXP> value(as_double_storage(x));
  return Handle(value);
}

}  // namespace

// Each entry converts its arguments last to first, so that of several
// unusable arguments R reports the one that stands last.

RcppExport SEXP _tolvarin_peakvalues_cpp(SEXP pointsSEXP, SEXP pstartSEXP,
                                         SEXP pstopSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double pstop = as_bound(pstopSEXP);
  const double pstart = as_bound(pstartSEXP);
  Rcpp::NumericMatrix points = as_doubles<Rcpp::NumericMatrix>(pointsSEXP);
  result = peakvalues_cpp(points, pstart, pstop);
  return result;
  END_RCPP
}

RcppExport SEXP _tolvarin_peakvalues_batch_cpp(SEXP pointsSEXP,
                                               SEXP pstartsSEXP,
                                               SEXP pstopsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::NumericVector pstops = as_doubles<Rcpp::NumericVector>(pstopsSEXP);
  Rcpp::NumericVector pstarts = as_doubles<Rcpp::NumericVector>(pstartsSEXP);
  Rcpp::NumericMatrix points = as_doubles<Rcpp::NumericMatrix>(pointsSEXP);
  result = peakvalues_batch_cpp(points, pstarts, pstops);
  return result;
  END_RCPP
}

static const R_CallMethodDef call_methods[] = {
    {"_tolvarin_peakvalues_cpp",       (DL_FUNC) &_tolvarin_peakvalues_cpp,       3},
    {"_tolvarin_peakvalues_batch_cpp", (DL_FUNC) &_tolvarin_peakvalues_batch_cpp, 3},
    {NULL, NULL, 0}
};

RcppExport void R_init_tolvarin(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
