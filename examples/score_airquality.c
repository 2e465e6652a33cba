/*
 * Example host: scores a few candidate parameter values of a 4-variate normal
 * model against the New York air quality data (153 days, ozone and solar
 * radiation partly missing) with both exports of pattlik.
 *
 * usage: score_airquality [data.csv]
 *
 * The data rows are grouped by missing-data pattern, the first draw is the
 * complete-case mean and covariance, and the others scale that covariance.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pattlik.h"

#define NVAR 4
#define MAXROWS 1000
#define NDRAW 5
#define NPACK (NVAR + NVAR * (NVAR + 1) / 2)

static double values[MAXROWS][NVAR];
static int observed[MAXROWS][NVAR];

/* Reads a header line and then rows of NVAR numbers or NA; returns the row count or -1. */
static int read_csv(const char *path) {
    char line[512];
    int rows = 0;
    FILE *file = fopen(path, "r");
    if (!file) return -1;
    if (!fgets(line, sizeof line, file)) rows = -1;
    while (rows >= 0 && rows < MAXROWS && fgets(line, sizeof line, file)) {
        char *field = line;
        int j;
        if (strspn(line, " \r\n") == strlen(line)) continue;
        for (j = 0; j < NVAR; ++j) {
            char *end;
            size_t len = strcspn(field, ",\r\n");
            observed[rows][j] = !(len == 2 && strncmp(field, "NA", 2) == 0);
            values[rows][j] = observed[rows][j] ? strtod(field, &end) : NAN;
            if (observed[rows][j] && end != field + len) {
                rows = -1;
                break;
            }
            field += len + (field[len] == ',');
        }
        if (rows >= 0) ++rows;
    }
    fclose(file);
    return rows;
}

static int pattern_code(int row) {
    int j, code = 0;
    for (j = 0; j < NVAR; ++j) code |= observed[row][j] << j;
    return code;
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "examples/data/airquality.csv";
    static double ydata[MAXROWS * NVAR], patrow[17], patnvar[16], patvar[16 * NVAR], vars[16][NVAR];
    double draws[NDRAW * NPACK], loglik[NDRAW], logpost[NDRAW];
    double mean[NVAR] = {0}, cov[NVAR][NVAR] = {{0}}, lambda0[NVAR * NVAR];
    const double scale[NDRAW] = {1.0, 0.8, 0.9, 1.1, 1.25};
    double nobs, nvar = NVAR, npat, ndraw = NDRAW, kappa0 = 1.0, nu0 = NVAR + 2.0;
    int q = read_csv(path), g = 0, code, i, j, r, complete = 0;

    if (q <= 0) {
        fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    /* Group the rows by pattern, patterns in order of their bit code; rows
       with nothing observed belong to no pattern. */
    patrow[0] = 1.0;
    for (code = (1 << NVAR) - 1; code > 0; --code) {
        int first = (int)patrow[g] - 1, row = 0, k = 0;
        for (i = 0; i < q; ++i) {
            if (pattern_code(i) != code) continue;
            for (j = 0; j < NVAR; ++j) ydata[(first + row) + j * q] = values[i][j];
            ++row;
        }
        if (row == 0) continue;
        for (j = 0; j < NVAR; ++j)
            if (code >> j & 1) vars[g][k++] = j + 1;
        patnvar[g] = k;
        patrow[g + 1] = patrow[g] + row;
        ++g;
    }
    for (i = 0; i < g; ++i) /* patvar has one row per pattern: leading dimension g */
        for (j = 0; j < (int)patnvar[i]; ++j) patvar[i + j * g] = vars[i][j];
    nobs = q;
    npat = g;
    for (i = 0; i < q; ++i) {
        if (pattern_code(i) != (1 << NVAR) - 1) continue;
        ++complete;
        for (j = 0; j < NVAR; ++j) mean[j] += values[i][j];
    }
    for (j = 0; j < NVAR; ++j) mean[j] /= complete;
    for (i = 0; i < q; ++i) {
        int a, b;
        if (pattern_code(i) != (1 << NVAR) - 1) continue;
        for (a = 0; a < NVAR; ++a)
            for (b = 0; b < NVAR; ++b)
                cov[a][b] += (values[i][a] - mean[a]) * (values[i][b] - mean[b]);
    }
    for (r = 0; r < NDRAW; ++r) {
        int c = NVAR;
        for (j = 0; j < NVAR; ++j) draws[r + j * NDRAW] = mean[j];
        for (j = 0; j < NVAR; ++j)
            for (i = 0; i <= j; ++i)
                draws[r + (c++) * NDRAW] = scale[r] * cov[i][j] / (complete - 1);
    }
    for (j = 0; j < NVAR; ++j)
        for (i = 0; i < NVAR; ++i) lambda0[i + j * NVAR] = cov[i][j] / (complete - 1) * nu0;

    if (secdb(&nobs, &nvar, &npat, &ndraw, NULL, draws, patrow, ydata, patnvar, patvar, loglik) !=
            1 ||
        thrdb(&nobs, &nvar, &npat, &ndraw, NULL, draws, patrow, ydata, patnvar, patvar, mean,
              &kappa0, &nu0, lambda0, logpost) != 1) {
        fprintf(stderr, "scoring failed\n");
        return 1;
    }
    printf("%d rows, %d variables, %d patterns, %d draws\n", q, NVAR, g, NDRAW);
    printf("draw  scale  loglik                  logpost\n");
    for (r = 0; r < NDRAW; ++r)
        printf("%4d  %5.2f  %.17g  %.17g\n", r + 1, scale[r], loglik[r], logpost[r]);
    return 0;
}
