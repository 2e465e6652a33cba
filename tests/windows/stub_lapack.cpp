// Link-only stand-ins for the LAPACK and BLAS routines: the cross-built DLL is
// inspected, never run, so only its export table and calling convention matter.
#include <cstddef>

extern "C" {
// Fortran passes each character argument's length by value after the declared arguments, hence one
// trailing size_t here for UPLO. An INFO of 0 is LAPACK's code for success; the matrix is left as
// it came.
void dpotrf_(const char *, const int *, double *, const int *, int *info, std::size_t) {
    *info = 0;
}
void dpotf2_(const char *, const int *, double *, const int *, int *info, std::size_t) {
    *info = 0;
}
// Two character arguments, UPLO and DIAG, so two lengths follow INFO.
void dtrti2_(const char *, const char *, const int *, double *, const int *, int *info, std::size_t,
             std::size_t) {
    *info = 0;
}
void dlauu2_(const char *, const int *, double *, const int *, int *info, std::size_t) {
    *info = 0;
}
void dpotri_(const char *, const int *, double *, const int *, int *info, std::size_t) {
    *info = 0;
}
// RCOND is an output too, so it is set along with INFO; 1.0 is the reciprocal condition number of
// a perfectly conditioned matrix.
void dpocon_(const char *, const int *, const double *, const int *, const double *, double *rcond,
             double *, int *, int *info, std::size_t) {
    *rcond = 1.0;
    *info = 0;
}
// A Fortran function, not a subroutine: the norm comes back as the return value and there is no
// INFO to set.
double dlansy_(const char *, const char *, const int *, const double *, const int *, double *,
               std::size_t, std::size_t) {
    return 1.0;
}
// BLAS routines have no INFO argument, so an empty body leaves the output matrix untouched.
void dsyrk_(const char *, const char *, const int *, const int *, const double *, const double *,
            const int *, const double *, double *, const int *, std::size_t, std::size_t) {}
void dgemm_(const char *, const char *, const int *, const int *, const int *, const double *,
            const double *, const int *, const double *, const int *, const double *, double *,
            const int *, std::size_t, std::size_t) {}
void dsymv_(const char *, const int *, const double *, const double *, const int *, const double *,
            const int *, const double *, double *, const int *, std::size_t) {}
void dsyr_(const char *, const int *, const double *, const double *, const int *, double *,
           const int *, std::size_t) {}
// No character arguments, hence no trailing lengths.
double ddot_(const int *, const double *, const int *, const double *, const int *) { return 0.0; }
}
