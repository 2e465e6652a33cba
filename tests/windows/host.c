/* A 32-bit Windows host of pattlik.dll: loads it, finds both exports by name
 * and by ordinal, and calls them through stdcall pointers, checking the stack
 * pointer and the floating-point control settings around every call.
 * Usage: host.exe DLL FIXTURES.  Findings go to standard error; standard
 * output carries only the host's marker lines and the library's reports, for
 * the caller to compare byte for byte.  Exit status 0 when every check held. */
#include <fcntl.h>
#include <float.h>
#include <io.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "fixtures.h"
#include "fpu.h"
#include "probe_call.h"

typedef int(__stdcall *secdb_fn)(const double *, const double *, const double *, const double *,
                                 const double *, const double *, const double *, const double *,
                                 const double *, const double *, double *);

static const double ln10_factor = 2.3025851249694824;
static const double untouched = -4242.125;
static int failures;

static void fail(const char *format, ...) {
    va_list args;
    va_start(args, format);
    fputs("FAILED: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    ++failures;
}

static int close_to(double actual, double expected, double tolerance) {
    return fabs(actual - expected) <= tolerance * fabs(expected);
}

/* The arguments of one call; prior fields are used by thrdb only. */
struct call {
    double nobs, nvar, npat, ndraw, kappa0, nu0;
    const double *draws, *patrow, *ydata, *patnvar, *patvar, *mu0, *lambda0;
};

static struct { void (*fn[2])(void); /* secdb, thrdb */ } dll;

/* Calls export `which` (0 secdb, 1 thrdb) through the probe and checks that it
 * removed its arguments and left the x87 control word and the MXCSR control
 * bits as they were. */
static int call_export(int which, const struct call *c, double *out, unsigned misalign,
                       const char *label) {
    const void *args[15] = {&c->nobs, &c->nvar,  &c->npat, &c->ndraw,  NULL,
                            c->draws, c->patrow, c->ydata, c->patnvar, c->patvar};
    int count = 11;
    if (which == 0) {
        args[10] = out;
    } else {
        args[10] = c->mu0, args[11] = &c->kappa0, args[12] = &c->nu0, args[13] = c->lambda0;
        args[14] = out;
        count = 15;
    }
    unsigned cw = x87_control(), sse = mxcsr() & MXCSR_CONTROL_BITS;
    int leftover = -1;
    int rc = probe_call(dll.fn[which], count, args, misalign, &leftover);
    if (leftover != 0) fail("%s: %d bytes of arguments left on the stack", label, leftover);
    if (x87_control() != cw) fail("%s: x87 control word %#x became %#x", label, cw, x87_control());
    if ((mxcsr() & MXCSR_CONTROL_BITS) != sse)
        fail("%s: MXCSR control bits %#x became %#x", label, sse, mxcsr() & MXCSR_CONTROL_BITS);
    return rc;
}

/* Whether the loader's entry for `module` carries the flag that switching off
 * thread notifications sets.  The 32-bit loader entry keeps its links, base,
 * entry, size and two names ahead of its flags word. */
static int thread_calls_disabled(HMODULE module) {
    const unsigned long no_thread_calls = 0x00040000;
    const unsigned char *peb;
    __asm__("movl %%fs:0x30, %0" : "=r"(peb));
    const unsigned char *ldr = *(const unsigned char *const *)(peb + 0x0c);
    const LIST_ENTRY *head = (const LIST_ENTRY *)(ldr + 0x0c), *link;
    for (link = head->Flink; link != head; link = link->Flink) {
        const unsigned char *entry = (const unsigned char *)link;
        if (*(HMODULE const *)(entry + 0x18) == module)
            return (*(const unsigned long *)(entry + 0x34) & no_thread_calls) != 0;
    }
    return 0;
}

static void load_library(const char *path) {
    set_x87_control(X87_PRECISION_64 | X87_EXCEPTION_MASKS);
    raise_x87_zero_divide();
    const unsigned host_cw = x87_control(), host_word = _controlfp(0, 0);
    HMODULE dll_module = LoadLibraryA(path);
    if (!dll_module) {
        fprintf(stderr, "FAILED: LoadLibrary(%s): error %lu\n", path, GetLastError());
        ExitProcess(1);
    }
    unsigned cw = x87_control();
    if ((cw & (X87_PRECISION_FIELD | X87_EXCEPTION_MASKS)) !=
        (X87_PRECISION_53 | X87_EXCEPTION_MASKS))
        fail("x87 control word after loading is %#x: want 53-bit precision, all masked", cw);
    if (x87_status() & X87_PENDING_FLAGS)
        fail("x87 flags pending after loading: %#x", x87_status());
    if (!thread_calls_disabled(dll_module))
        fail("thread attach and detach notifications are still on after loading");
    int mode = _setmode(_fileno(stdout), _O_TEXT);
    if (mode != _O_TEXT) fail("loading changed the mode of stdout to %#x", mode);
    /* A host that keeps its own word saves it with _controlfp before loading
     * and gives it back after, as the README tells it. */
    _controlfp(host_word, _MCW_PC | _MCW_RC | _MCW_EM);
    if (x87_control() != host_cw)
        fail("x87 control word %#x after _controlfp, the host's was %#x", x87_control(), host_cw);

    const char *names[2] = {"secdb", "thrdb"};
    for (int i = 0; i < 2; ++i) {
        dll.fn[i] = (void (*)(void))GetProcAddress(dll_module, names[i]);
        void (*by_ordinal)(void) =
            (void (*)(void))GetProcAddress(dll_module, MAKEINTRESOURCEA(i + 1));
        if (!dll.fn[i] || by_ordinal != dll.fn[i])
            fail("%s is not export ordinal %d", names[i], i + 1);
    }
    const char *absent[] = {"secdb@44", "_secdb@44", "thrdb@60", "_thrdb@60", "xerbla_"};
    for (size_t i = 0; i < sizeof absent / sizeof *absent; ++i)
        if (GetProcAddress(dll_module, absent[i])) fail("unexpected export %s", absent[i]);
    if (GetProcAddress(dll_module, MAKEINTRESOURCEA(3))) fail("unexpected export ordinal 3");
    if (!dll.fn[0] || !dll.fn[1]) ExitProcess(1);
}

/* ydata (10, -20) in one variable; draw r has mean mean[r] and variance var[r]. */
static double one_variable_loglik(double mean, double var, double logdet) {
    double r1 = 10 - mean, r2 = -20 - mean;
    return -0.5 * (2 * logdet + (r1 * r1 + r2 * r2) / var);
}

static void worked_examples(void) {
    const double patrow[2] = {1, 3}, ydata[2] = {10, -20}, patnvar[1] = {1}, patvar[1] = {1};
    const double draws[2] = {0, 100}, mu0[1] = {1}, lambda0[1] = {2};
    const struct call one = {2,      1,     1,       1,      0.5, 3,      draws,
                             patrow, ydata, patnvar, patvar, mu0, lambda0};
    const double loglik = one_variable_loglik(0, 100, 2 * ln10_factor);
    const double prior = -0.5 * ((3 + 1 + 2) * 2 * ln10_factor + (2 + 0.5 * 1 * 1) / 100);
    double out[2] = {untouched, untouched};

    /* Once through a plain typed pointer, as a C host calls it. */
    secdb_fn typed = (secdb_fn)dll.fn[0];
    if (typed(&one.nobs, &one.nvar, &one.npat, &one.ndraw, NULL, draws, patrow, ydata, patnvar,
              patvar, out) != 1 ||
        !close_to(out[0], loglik, 1e-14) || out[1] != untouched)
        fail("secdb one-variable example: %.17g, want %.17g", out[0], loglik);
    out[0] = untouched;
    if (call_export(1, &one, out, 4, "thrdb example") != 1 ||
        !close_to(out[0], loglik + prior, 1e-14) || out[1] != untouched)
        fail("thrdb one-variable example: %.17g, want %.17g", out[0], loglik + prior);

    /* Rows (1, 2), (-1, 0) observe both variables, row (NaN, 4) the second. */
    const double two_patrow[3] = {1, 3, 4}, two_ydata[6] = {1, -1, NAN, 2, 0, 4};
    const double two_patnvar[2] = {2, 1}, two_patvar[4] = {1, 2, 2, NAN},
                 two_draws[5] = {0, 0, 1, 0, 4};
    const struct call two = {3,          2,         2,           1,          0,    0,   two_draws,
                             two_patrow, two_ydata, two_patnvar, two_patvar, NULL, NULL};
    const double want = -0.5 * (7 + 3 * log(4.0));
    out[0] = out[1] = untouched;
    if (call_export(0, &two, out, 8, "secdb two-variable example") != 1 ||
        !close_to(out[0], want, 1e-14))
        fail("secdb two-variable example: %.17g, want %.17g", out[0], want);
}

/* Counts 2.5, 1.5, 1.6 and 2.7 read as 2, 1, 1 and 2 with the rounding mode
 * set upward on both units. */
static void upward_rounding(void) {
    const double patrow[2] = {1, 3}, ydata[2] = {10, -20}, patnvar[1] = {1.9}, patvar[1] = {1.5};
    const double draws[4] = {0, 5, 100, 50};
    const struct call c = {2.5,    1.5,   1.6,     2.7,    0,    0,   draws,
                           patrow, ydata, patnvar, patvar, NULL, NULL};
    const double want[2] = {one_variable_loglik(0, 100, 2 * ln10_factor),
                            one_variable_loglik(5, 50, ln10_factor + log(5.0))};
    double out[3] = {untouched, untouched, untouched};
    unsigned cw = x87_control(), sse = mxcsr();
    set_x87_control((cw & ~X87_ROUNDING_FIELD) | X87_ROUND_UP);
    set_mxcsr((sse & ~MXCSR_ROUNDING_FIELD) | MXCSR_ROUND_UP);
    int rc = call_export(0, &c, out, 12, "secdb rounding upward");
    set_x87_control(cw);
    set_mxcsr(sse);
    if (rc != 1 || out[2] != untouched) fail("rounding upward: rc %d, third output %g", rc, out[2]);
    for (int r = 0; r < 2; ++r)
        if (!close_to(out[r], want[r], 1e-12))
            fail("rounding upward, draw %d: %.17g, want %.17g", r + 1, out[r], want[r]);
}

static struct call fixture_call(const struct fixture *f) {
    struct call c = {f->nobs,      f->nvar,      f->npat,      f->ndraw,     f->kappa0,
                     f->nu0,       f->arrays[0], f->arrays[1], f->arrays[2], f->arrays[3],
                     f->arrays[4], f->arrays[5], f->arrays[6]};
    return c;
}

static void compare_scores(const double *got, const double *want, int m, const char *label) {
    for (int r = 0; r < m; ++r)
        if (!close_to(got[r], want[r], 1e-13))
            fail("%s draw %d: %.17g, want %.17g", label, r + 1, got[r], want[r]);
    if (got[m] != untouched) fail("%s: element after the last draw written", label);
}

/* Every fixture through both exports, the stack misaligned in turn by 0, 4, 8
 * and 12 bytes. */
static void random_problems(const struct fixture *fixtures, int count) {
    static double out[1024];
    for (int i = 0; i < count; ++i) {
        const struct call c = fixture_call(&fixtures[i]);
        const int m = (int)c.ndraw;
        for (int which = 0; which < 2; ++which) {
            char label[64];
            snprintf(label, sizeof label, "fixture %d %s", i + 1, which ? "thrdb" : "secdb");
            for (int r = 0; r <= m; ++r) out[r] = untouched;
            if (call_export(which, &c, out, (unsigned)(4 * ((i + which) % 4)), label) != 1)
                fail("%s returned 0", label);
            compare_scores(out, which ? fixtures[i].logpost : fixtures[i].loglik, m, label);
        }
    }
}

/* The scores of the native library, bit for bit, whatever precision and
 * rounding the host has set in its x87 control word (24-bit precision is
 * what a Direct3D 9 host leaves); call_export checks that the word comes back
 * exactly, the unused and infinity bits included. */
static void x87_settings_have_no_effect(const struct fixture *fixtures, int count) {
    static const struct {
        unsigned control;
        const char *name;
    } settings[] = {
        {X87_PRECISION_53 | X87_EXCEPTION_MASKS, "53-bit, to nearest"},
        {X87_PRECISION_64 | X87_EXCEPTION_MASKS, "64-bit, to nearest"},
        {X87_PRECISION_24 | X87_EXCEPTION_MASKS, "24-bit, to nearest"},
        {X87_PRECISION_53 | X87_ROUND_UP | X87_EXCEPTION_MASKS, "53-bit, upward"},
        {X87_PRECISION_24 | X87_ROUND_UP | X87_EXCEPTION_MASKS, "24-bit, upward"},
        {X87_PRECISION_64 | X87_ROUND_DOWN | X87_EXCEPTION_MASKS | 0x1040, "64-bit, downward"},
        {X87_PRECISION_24 | X87_ROUND_TO_ZERO | X87_EXCEPTION_MASKS, "24-bit, toward zero"},
    };
    static double out[1024];
    unsigned cw = x87_control();
    for (size_t s = 0; s < sizeof settings / sizeof *settings; ++s) {
        for (int i = 0; i < count; ++i) {
            const struct call c = fixture_call(&fixtures[i]);
            for (int which = 0; which < 2; ++which) {
                char label[96];
                snprintf(label, sizeof label, "fixture %d %s, x87 %s", i + 1,
                         which ? "thrdb" : "secdb", settings[s].name);
                set_x87_control(settings[s].control);
                int rc = call_export(which, &c, out, 0, label);
                set_x87_control(cw);
                const double *want = which ? fixtures[i].logpost : fixtures[i].loglik;
                if (rc != 1) fail("%s returned %d", label, rc);
                for (int r = 0; r < (int)c.ndraw; ++r)
                    if (memcmp(&out[r], &want[r], sizeof(double)) != 0) {
                        fail("%s draw %d: %.17g, the native library %.17g", label, r + 1, out[r],
                             want[r]);
                        break;
                    }
            }
        }
    }
}

/* A draw whose variance is negative abandons the call with a report; the host
 * goes on.  Markers around it on stdout, in text mode and then in binary mode,
 * written with fputs: redirected stdout buffers them, where printf would flush. */
static void failing_calls(void) {
    const double patrow[2] = {1, 3}, ydata[2] = {10, -20}, patnvar[1] = {1}, patvar[1] = {1};
    const double draws[2] = {0, -1}, mu0[1] = {0}, lambda0[1] = {1};
    const struct call c = {2, 1, 1, 1, 1, 1, draws, patrow, ydata, patnvar, patvar, mu0, lambda0};
    double out[1] = {untouched};
    fputs("host text before the report\n", stdout);
    if (call_export(0, &c, out, 0, "failing secdb") != 0 || out[0] != untouched)
        fail("failing secdb: not abandoned");
    fputs("host text after the report\n", stdout);
    fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    fputs("binary mode\n", stdout);
    if (call_export(1, &c, out, 0, "failing thrdb") != 0 || out[0] != untouched)
        fail("failing thrdb: not abandoned");
    fputs("end\n", stdout);
    fflush(stdout);
    _setmode(_fileno(stdout), _O_TEXT);
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: host DLL FIXTURES\n");
        return 2;
    }
    struct fixture *fixtures;
    int count = read_fixtures(argv[2], &fixtures);
    if (count <= 0) {
        fprintf(stderr, "FAILED: no fixtures in %s\n", argv[2]);
        return 1;
    }
    load_library(argv[1]);
    worked_examples();
    upward_rounding();
    random_problems(fixtures, count);
    x87_settings_have_no_effect(fixtures, count);
    failing_calls();
    worked_examples(); /* good calls after the failures */
    fprintf(stderr, "%d fixture calls, %d failures\n", count, failures);
    return failures ? 1 : 0;
}
