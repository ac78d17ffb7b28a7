// Our MD5 against OpenSSL's on the message the MD5 test digests: one 10-byte
// message, init, update and final. The score must measure the machine, not a
// slow MD5, so ours should reach OpenSSL's rate (aim: at least 0.95 of it).
//
//   build/bench/cpu-md5-bench [--benchmark_repetitions=5]
#define OPENSSL_SUPPRESS_DEPRECATED  // the one-block low-level API is the fair rival
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <iostream>
#include <map>
#include <string>

#include "cpu/md5.h"

namespace {

char message[11] = "kQpzRmTaXe";

void BM_OurMD5(benchmark::State& state) {
    for (auto _ : state) {
        quintora::cpu::MD5_CTX ctx;
        quintora::cpu::MD5Init(ctx);
        quintora::cpu::MD5Update(ctx, message, 10);
        quintora::cpu::MD5Final(ctx);
        benchmark::DoNotOptimize(ctx.digest);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OurMD5);

void BM_OpenSslMD5(benchmark::State& state) {
    for (auto _ : state) {
        ::MD5_CTX ctx;
        unsigned char digest[MD5_DIGEST_LENGTH];
        MD5_Init(&ctx);
        MD5_Update(&ctx, message, 10);
        MD5_Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSslMD5);

// Keeps the console output and remembers each run's time per digest, so that
// the ratio of the two rates comes out at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions, the median is the figure least moved by noise.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            nanoseconds[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
    }
    std::map<std::string, double> nanoseconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ours = reporter.nanoseconds.find("BM_OurMD5");
    auto theirs = reporter.nanoseconds.find("BM_OpenSslMD5");
    if (ours != reporter.nanoseconds.end() && theirs != reporter.nanoseconds.end()) {
        std::cout << "our rate / OpenSSL rate: " << theirs->second / ours->second << "\n";
    }
    benchmark::Shutdown();
    return 0;
}
