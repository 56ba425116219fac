// The figures a benchmark leaves for the closing table of ./scripts/bench
// ($DICTORA_BENCH_FIGURES, one JSON object a line), and the median they are usually taken as.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench_figures {

// One line for the closing table: `value` in `unit` with `digits` decimals, its aim, and the
// benchmark that measured it. Nothing when the variable is not set (a benchmark run by hand).
inline void record(const std::string& name, double value, const char* unit, double aim,
                   const char* source, int digits = 3) {
  const char* path = std::getenv("DICTORA_BENCH_FIGURES");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f,
                 "{\"name\": \"%s\", \"value\": %.*f, \"unit\": \"%s\", \"anchor\": null, "
                 "\"aim\": %.1f, \"source\": \"%s\"}\n",
                 name.c_str(), digits, value, unit, aim, source);
    std::fclose(f);
  }
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace bench_figures
