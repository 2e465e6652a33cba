/* Prepare the data once, then score draws against it: one score and one
   status per draw, nothing printed by the library. */
#include <math.h>
#include <stdio.h>

#include "pattlik_engine.h"

int main(void) {
    /* Five rows of two variables, column by column; NaN marks a missing value. */
    const double y[] = {1.0, 2.0, NAN, 4.0, 3.0, 0.5, NAN, 1.5, 2.5, 1.0};
    pattlik_data *data = NULL;
    if (pattlik_data_from_rows(y, 5, 2, 5, &data) != PATTLIK_OK) {
        fprintf(stderr, "data: %s\n", pattlik_last_error());
        return 1;
    }
    /* Three draws: means (3 x 2) and covariances (3 x 2 x 2); the second is
       not positive definite. */
    const double mean[] = {2.5, 1.5, 2.5, 1.5, 3.0, 1.0};
    const double cov[] = {1.5, 0.3, 0.3, 0.8, 1.0, 2.0, 2.0, 1.0, 2.0, 0.0, 0.0, 1.0};
    double score[3];
    int status[3];
    pattlik_options options;
    pattlik_options_init(&options);
    options.logdet = PATTLIK_LOGDET_EXACT; /* natural logarithm, */
    options.with_constant = 1;             /* and the 2 pi term: the log density */
    if (pattlik_score(data, NULL, &options, 3, mean, cov, score, status, NULL) != PATTLIK_OK) {
        fprintf(stderr, "score: %s\n", pattlik_last_error());
        pattlik_data_free(data);
        return 1;
    }
    for (int r = 0; r < 3; ++r) printf("draw %d: %.15g (status %d)\n", r + 1, score[r], status[r]);
    pattlik_data_free(data);
    return 0;
}
