// The engine's benchmarks, registered and summarised beside the exports'.
#ifndef PATTLIK_BENCH_ENGINE_H
#define PATTLIK_BENCH_ENGINE_H

#include <map>
#include <string>

void register_engine_benchmarks();
void print_engine_summary(const std::map<std::string, double> &per_draw_us);

#endif
