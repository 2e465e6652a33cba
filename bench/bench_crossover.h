// The lanes against LAPACK by order, for the limit of the lanes.
#ifndef PATTLIK_BENCH_CROSSOVER_H
#define PATTLIK_BENCH_CROSSOVER_H

void register_crossover_benchmarks();

#endif
