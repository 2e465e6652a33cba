// The shapes of the speed work, per draw at 20,000 draws a call.
#ifndef PATTLIK_BENCH_SHAPES_H
#define PATTLIK_BENCH_SHAPES_H

#include <map>
#include <string>

void register_shape_benchmarks();
void print_shape_summary(const std::map<std::string, double> &per_draw_us);

#endif
