/* A host without a standard-output handle whose C stdout was reopened on a
 * file, as a GUI program that redirects its output does: reports then go
 * through the stream, and must still end their lines in CR LF exactly, with
 * the stream's mode as the host set it before and after.  Linked with the
 * import library.  Usage: no_handle_host.exe FILE null|invalid (the value the
 * handle is set to).  FILE receives marker lines and two reports, for the
 * caller to compare byte for byte; findings go to standard error (a stream of
 * its own).  Exit status 0 when every check held. */
#include <fcntl.h>
#include <io.h>
#include <pattlik.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* One variable, rows (10, -20), a draw with variance -1: a FATAL report. */
static int failing_call(int with_prior) {
    const double nobs = 2, nvar = 1, npat = 1, ndraw = 1, kappa0 = 1, nu0 = 1;
    const double draws[2] = {0, -1}, patrow[2] = {1, 3}, ydata[2] = {10, -20};
    const double patnvar[1] = {1}, patvar[1] = {1}, mu0[1] = {0}, lambda0[1] = {1};
    double out[1] = {-4242.125};
    int rc = with_prior ? thrdb(&nobs, &nvar, &npat, &ndraw, NULL, draws, patrow, ydata, patnvar,
                                patvar, mu0, &kappa0, &nu0, lambda0, out)
                        : secdb(&nobs, &nvar, &npat, &ndraw, NULL, draws, patrow, ydata, patnvar,
                                patvar, out);
    return rc == 0 && out[0] == -4242.125;
}

int main(int argc, char **argv) {
    if (argc != 3 || (strcmp(argv[2], "null") != 0 && strcmp(argv[2], "invalid") != 0)) {
        fprintf(stderr, "usage: no_handle_host FILE null|invalid\n");
        return 2;
    }
    if (!freopen(argv[1], "w", stdout)) {
        fprintf(stderr, "FAILED: freopen(%s)\n", argv[1]);
        return 1;
    }
    /* After the reopening, which may have given the file's handle to the process. */
    SetStdHandle(STD_OUTPUT_HANDLE, strcmp(argv[2], "null") == 0 ? NULL : INVALID_HANDLE_VALUE);

    fputs("text mode\n", stdout);
    check(failing_call(0), "secdb in text mode: not abandoned");
    fputs("after the report\n", stdout);
    fflush(stdout);
    check(_setmode(_fileno(stdout), _O_BINARY) == _O_TEXT,
          "the report left stdout out of text mode");
    fputs("binary mode\n", stdout);
    check(failing_call(1), "thrdb in binary mode: not abandoned");
    fputs("end\n", stdout);
    fflush(stdout);
    check(_setmode(_fileno(stdout), _O_TEXT) == _O_BINARY,
          "the report left stdout out of binary mode");
    check(fclose(stdout) == 0, "closing the file");
    return failures ? 1 : 0;
}
