/* Replaces LAPACK's error handler, which prints and ends the process.  The
 * library checks every argument it passes, so a call here cannot happen on its
 * road; should one come, it returns and the routine returns with INFO < 0. */
#include <stddef.h>

void xerbla_(const char *name, const int *position, size_t name_length);

void xerbla_(const char *name, const int *position, size_t name_length) {
    (void)name;
    (void)position;
    (void)name_length;
}
