// The module's face to R: the routine table, the initialisation entry and
// the two .Call entries with their argument conversions.

#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <libintl.h>

#include <new>
#include <type_traits>

#include "caller.h"

Rcpp::NumericVector peakvalues_cpp(Rcpp::NumericMatrix points, double pstart,
                                   double pstop);
Rcpp::NumericMatrix peakvalues_batch_cpp(Rcpp::NumericMatrix points,
                                         Rcpp::NumericVector pstarts,
                                         Rcpp::NumericVector pstops);

namespace {

// A complex argument as R coerces it to double storage, attributes kept:
// the real parts, NA where either part is NA or NaN, and R's warning
// "imaginary parts discarded in coercion" once when an imaginary part is
// not 0. Made here rather than by R's coercion so that the warning names
// the call R's own would outside the unwind protection the coercion runs
// under (see caller.h).
SEXP complex_as_double(SEXP x) {
  const R_xlen_t n = XLENGTH(x);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  SHALLOW_DUPLICATE_ATTRIB(out, x);
  const Rcomplex* z = COMPLEX(x);
  double* d = REAL(out);
  bool imaginary = false;
  for (R_xlen_t i = 0; i < n; ++i) {
    if (ISNAN(z[i].r) || ISNAN(z[i].i)) {
      d[i] = NA_REAL;
    } else {
      if (z[i].i != 0) imaginary = true;
      d[i] = z[i].r;
    }
  }
  if (imaginary) {
    Rf_warningcall(caller_call(), "%s",
                   dgettext("R", "imaginary parts discarded in coercion"));
  }
  UNPROTECT(1);
  return out;
}

// Double storage is used in place; the other atomic types are coerced. The
// coercion can warn (a complex with an imaginary part) or fail for lack of
// memory, so it runs under unwind protection: a warning that R turns into a
// jump, or an R error, still lets the handles made so far release their
// objects and the random-number scope close. The messages and classes are
// Rcpp's own; done here, an unusable type is an exception in every build
// (Rcpp's cast aborts instead when NDEBUG is not defined).
SEXP as_double_storage(SEXP x) {
  switch (TYPEOF(x)) {
    case REALSXP:
      return x;
    case CPLXSXP:
      return Rcpp::unwindProtect([x] { return complex_as_double(x); });
    case LGLSXP:
    case INTSXP:
    case RAWSXP:
      return Rcpp::unwindProtect([x] { return Rf_coerceVector(x, REALSXP); });
    default:
      throw Rcpp::not_compatible(
          "Not compatible with requested type: [type=%s; target=%s].",
          Rf_type2char(TYPEOF(x)), Rf_type2char(REALSXP));
  }
}

// The elements of a double vector. A compact vector (an ALTREP sequence such
// as 1:2^40, or the coercion of an integer one) is expanded by this first
// request, which allocates and can fail; under unwind protection that R
// error still releases the handles made so far. Later requests, such as a
// handle's, find the elements in place.
double* elements(SEXP x) {
  double* data = nullptr;
  Rcpp::unwindProtect([x, &data] {
    data = REAL(x);
    return R_NilValue;
  });
  return data;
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
  Rcpp::Shield<SEXP> value(as_double_storage(x));
  return elements(value)[0];
}

// A handle on a converted argument. Everything in its making that can
// allocate or jump runs under unwind protection: the coercion, the
// expansion of a compact vector, and the cell that keeps the object
// preserved (an allocation that fails there preserves nothing). The handle
// is built in place inside that protection and destroyed with the holder.
template <typename Handle>
class Argument {
 public:
  explicit Argument(SEXP x) {
    Rcpp::Shield<SEXP> value(as_double_storage(x));
    // Tested before the handle is made, so that nothing inside the
    // protected step throws.
    if (is_matrix<Handle>() && !Rf_isMatrix(value)) throw Rcpp::not_a_matrix();
    elements(value);
    Rcpp::unwindProtect([this, &value] {
      new (&storage) Handle(static_cast<SEXP>(value));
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
  template <typename H>
  static constexpr bool is_matrix() {
    return std::is_same<H, Rcpp::NumericMatrix>::value;
  }
  typename std::aligned_storage<sizeof(Handle), alignof(Handle)>::type storage;
  bool made = false;
};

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
  Argument<Rcpp::NumericMatrix> points(pointsSEXP);
  result = peakvalues_cpp(points.get(), pstart, pstop);
  return result;
  END_RCPP
}

RcppExport SEXP _tolvarin_peakvalues_batch_cpp(SEXP pointsSEXP,
                                               SEXP pstartsSEXP,
                                               SEXP pstopsSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Argument<Rcpp::NumericVector> pstops(pstopsSEXP);
  Argument<Rcpp::NumericVector> pstarts(pstartsSEXP);
  Argument<Rcpp::NumericMatrix> points(pointsSEXP);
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
