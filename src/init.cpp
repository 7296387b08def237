// The module's face to R: the routine table, the initialisation entry and
// the two .Call entries with their argument conversions.

#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <new>
#include <type_traits>

Rcpp::NumericVector peakvalues_cpp(Rcpp::NumericMatrix points, double pstart,
                                   double pstop);
Rcpp::NumericMatrix peakvalues_batch_cpp(Rcpp::NumericMatrix points,
                                         Rcpp::NumericVector pstarts,
                                         Rcpp::NumericVector pstops);

namespace {

// An argument's object in double storage, made before the call holds
// anything that would need releasing: double storage is used in place, and
// the other atomic types are coerced by R. The coercion runs outside unwind
// protection, so that R's own warning (a complex with an imaginary part)
// names the call R gives it, that of the function that made the .Call; a
// warning that R turns into a jump (options(warn = 2), a handler), or an
// error of R's (no memory), then leaves only objects on R's protection
// stack, which the jump resets. The messages and classes are Rcpp's own;
// done here, an unusable type is an exception in every build (Rcpp's cast
// aborts instead when NDEBUG is not defined). Returned unprotected.
SEXP as_double_storage(SEXP x) {
  switch (TYPEOF(x)) {
    case REALSXP:
      return x;
    case LGLSXP:
    case INTSXP:
    case CPLXSXP:
    case RAWSXP:
      return Rf_coerceVector(x, REALSXP);
    default:
      throw Rcpp::not_compatible(
          "Not compatible with requested type: [type=%s; target=%s].",
          Rf_type2char(TYPEOF(x)), Rf_type2char(REALSXP));
  }
}

// A vector argument in double storage, a matrix too when `matrix`, with
// its elements in place: a compact vector (an ALTREP sequence such as
// 1:2^40, or the coercion of an integer one) is expanded by this first
// request for its elements, which allocates and can fail, again before the
// call holds anything. Returned protected, for the caller to unprotect once
// a handle holds it.
SEXP stored_argument(SEXP x, bool matrix) {
  SEXP value = PROTECT(as_double_storage(x));
  if (matrix && !Rf_isMatrix(value)) throw Rcpp::not_a_matrix();
  REAL(value);
  return value;
}

// The extent is read with Rf_xlength, where Rcpp's own conversion reads
// Rf_length: for a vector of 2^31 elements or more Rf_length raises R's
// long-vector error, which jumps out of the entry past its clean-up. A
// long bound is refused as any other length but 1 is.
double as_bound(SEXP x) {
  const R_xlen_t extent = Rf_xlength(x);
  if (extent != 1) {
    throw Rcpp::not_compatible("Expecting a single value: [extent=%i].",
                               static_cast<long long>(extent));
  }
  SEXP value = PROTECT(as_double_storage(x));
  const double bound = REAL(value)[0];
  UNPROTECT(1);
  return bound;
}

// A handle on an argument already in double storage. The cell that keeps
// the object preserved is allocated, and an allocation that fails there
// preserves nothing, so the handle is made under unwind protection; it is
// built in place inside that protection and destroyed with the holder.
template <typename Handle>
class Argument {
 public:
  explicit Argument(SEXP value) {
    Rcpp::unwindProtect([this, value] {
      new (&storage) Handle(value);
      made = true;
      return R_NilValue;
    });
  }
  ~Argument() {
    if (made) get().~Handle();
  }
  Argument(const Argument&) = delete;
  Argument& operator=(const Argument&) = delete;

  Handle& get() { return *reinterpret_cast<Handle*>(&storage); }

 private:
  typename std::aligned_storage<sizeof(Handle), alignof(Handle)>::type storage;
  bool made = false;
};

}  // namespace

// Each entry converts its arguments last to first, so that of several
// unusable arguments R reports the one that stands last. The conversions
// come first, before the result holder and the random-number scope, which
// a jump out of a conversion would skip; the handles on the converted
// objects come after them.

RcppExport SEXP _tolvarin_peakvalues_cpp(SEXP pointsSEXP, SEXP pstartSEXP,
                                         SEXP pstopSEXP) {
  BEGIN_RCPP
  const double pstop = as_bound(pstopSEXP);
  const double pstart = as_bound(pstartSEXP);
  SEXP stored_points = stored_argument(pointsSEXP, true);
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Argument<Rcpp::NumericMatrix> points(stored_points);
  UNPROTECT(1);
  result = peakvalues_cpp(points.get(), pstart, pstop);
  return result;
  END_RCPP
}

RcppExport SEXP _tolvarin_peakvalues_batch_cpp(SEXP pointsSEXP,
                                               SEXP pstartsSEXP,
                                               SEXP pstopsSEXP) {
  BEGIN_RCPP
  SEXP stored_stops = stored_argument(pstopsSEXP, false);
  SEXP stored_starts = stored_argument(pstartsSEXP, false);
  SEXP stored_points = stored_argument(pointsSEXP, true);
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Argument<Rcpp::NumericVector> pstops(stored_stops);
  Argument<Rcpp::NumericVector> pstarts(stored_starts);
  Argument<Rcpp::NumericMatrix> points(stored_points);
  UNPROTECT(3);
  result = peakvalues_batch_cpp(points.get(), pstarts.get(), pstops.get());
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
