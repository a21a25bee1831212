// What the benchmarks of whole engines measure with: wall time, medians and another process's processor time.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <vector>

#include <sys/types.h>

namespace bench {

inline double milliseconds_for(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>{std::chrono::steady_clock::now() - start}.count();
}

inline double median_of(int count, const std::function<double()>& measure) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) samples.push_back(measure());
  std::ranges::sort(samples);
  return samples[samples.size() / 2];
}

/// The processor time that a process has used so far, in seconds.
inline double cpu_seconds(pid_t pid) {
  clockid_t clock{};
  timespec used{};
  clock_getcpuclockid(pid, &clock);
  clock_gettime(clock, &used);
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

}  // namespace bench
