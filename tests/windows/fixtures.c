/*
 * Reads back-to-back records of raw doubles: six scalars and the array lengths, then the arrays,
 * then two score vectors of ndraw each. Records are appended to a growing list until one reports
 * the end of the file or an error. The caller owns the list and the arrays in it.
 */
#include "fixtures.h"

#include <stdio.h>
#include <stdlib.h>

static double *read_doubles(FILE *f, double count) {
    size_t n = (size_t)count;
    /* At least one element is requested, so NULL means failure and not an empty array. */
    double *v = malloc((n ? n : 1) * sizeof *v);
    if (v && fread(v, sizeof *v, n, f) != n) {
        free(v);
        return NULL;
    }
    return v;
}

static int read_one(FILE *f, struct fixture *c) {
    double head[6 + FIXTURE_ARRAYS];
    size_t got = fread(head, sizeof(double), 6 + FIXTURE_ARRAYS, f);
    if (got == 0 && feof(f)) return 0;
    if (got != 6 + FIXTURE_ARRAYS) return -1;
    c->nobs = head[0], c->nvar = head[1], c->npat = head[2], c->ndraw = head[3];
    c->kappa0 = head[4], c->nu0 = head[5];
    for (int i = 0; i < FIXTURE_ARRAYS; ++i)
        if (!(c->arrays[i] = read_doubles(f, head[6 + i]))) return -1;
    c->loglik = read_doubles(f, c->ndraw);
    c->logpost = read_doubles(f, c->ndraw);
    return c->loglik && c->logpost ? 1 : -1;
}

int read_fixtures(const char *path, struct fixture **calls) {
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    int count = 0, status;
    struct fixture one;
    *calls = NULL;
    while ((status = read_one(f, &one)) == 1) {
        struct fixture *grown = realloc(*calls, (count + 1) * sizeof *grown);
        /* status is still 1 here, so the function returns -1. */
        if (!grown) break;
        *calls = grown;
        (*calls)[count++] = one;
    }
    fclose(f);
    return status == 0 ? count : -1;
}
