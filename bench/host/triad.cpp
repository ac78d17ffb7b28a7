// A STREAM-like triad, a[i] = b[i] + s * c[i], over arrays far larger than
// any cache, split over the threads asked for: the memory peer that
// bench/host/repeat.sh runs beside quintora-mem. Prints "triad: N MB/s", the
// best of the passes (three arrays of doubles counted per element, as STREAM
// counts them).
//
//   build/bench/triad [THREADS] [MIB_PER_ARRAY]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kPasses = 10;

void triad(double* a, const double* b, const double* c, std::size_t n) {
    const double s = 3.0;
    for (std::size_t i = 0; i < n; ++i) a[i] = b[i] + s * c[i];
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned threads =
        argc > 1 ? unsigned(std::atoi(argv[1])) : std::max(1u, std::thread::hardware_concurrency());
    // 256 MiB a array: far beyond the last-level cache of any machine here.
    const std::size_t mib = argc > 2 ? std::size_t(std::atoi(argv[2])) : 256;
    const std::size_t n = mib * 1024 * 1024 / sizeof(double);
    std::vector<double> a(n, 0.0), b(n, 1.0), c(n, 2.0);
    const std::size_t part = n / threads;
    double best = 0;
    for (int pass = 0; pass < kPasses; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            const std::size_t from = t * part, count = t + 1 == threads ? n - from : part;
            workers.emplace_back(triad, a.data() + from, b.data() + from, c.data() + from, count);
        }
        for (std::thread& w : workers) w.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, 3.0 * double(n * sizeof(double)) / seconds / 1e6);
    }
    // Read back so that the stores are not dead.
    std::printf("triad: %.0f MB/s (check %.1f)\n", best, a[n / 2]);
    return 0;
}
