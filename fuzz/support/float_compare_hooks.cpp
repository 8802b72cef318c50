// Float comparison hooks for the fuzz tree: g++ instruments float compares, libFuzzer's run-time has no use for them.
#include <cstdint>

// Integer compares carry the useful signal; float compares are counted by nothing, so the
// hooks g++ emits for them only need to exist.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
