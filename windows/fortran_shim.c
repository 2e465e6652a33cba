/* The one Fortran run-time routine the reference LAPACK objects linked into
 * the DLL call (string concatenation, for ILAENV's option argument), so that
 * the DLL carries no Fortran run-time: that run-time changes the host's
 * standard streams at load.  List the needs of the linked objects with
 *   i686-w64-mingw32-nm -u liblapack.a libblas.a | grep _gfortran_
 * (only those of members the DLL pulls in matter; the link reports any other). */
#include <stddef.h>
#include <string.h>

void _gfortran_concat_string(size_t dest_length, char *dest, size_t first_length, const char *first,
                             size_t second_length, const char *second);

/* dest = first // second, cut or blank-padded to dest_length. */
void _gfortran_concat_string(size_t dest_length, char *dest, size_t first_length, const char *first,
                             size_t second_length, const char *second) {
    size_t n = first_length < dest_length ? first_length : dest_length;
    memmove(dest, first, n);
    size_t m = second_length < dest_length - n ? second_length : dest_length - n;
    memmove(dest + n, second, m);
    memset(dest + n + m, ' ', dest_length - n - m);
}
