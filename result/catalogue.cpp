#include "result/catalogue.h"

#include <array>
#include <charconv>

namespace quintora::result {
namespace {

constexpr MetricSpec kPoints[] = {{"score", "points", Better::higher}};
// 100 times the mean processor seconds a hash takes.
constexpr MetricSpec kArgon[] = {{"score", "cs/hash", Better::lower}};
constexpr MetricSpec kMem[] = {{"score", "MB/s", Better::higher}};
// Write stands first because metricValues assigns fields by position: "250|300" gives write 250
// and read 300.
constexpr MetricSpec kDisk[] = {{"write", "MB/s", Better::higher},
                                {"read", "MB/s", Better::higher}};
constexpr MetricSpec kGpu[] = {{"score", "GFLOPS", Better::higher}};

// Durations are the modules' fixed workloads plus their set-up, as measured on
// an idle machine; they only feed progress estimates and time limits.
constexpr std::array<MeasurementSpec, 7> kCatalogue = {{
    {"cpu.float", seal::Module::cpu, "floating point", kPoints, 6.1, "0"},
    {"cpu.int", seal::Module::cpu, "integer", kPoints, 6.1, "1"},
    {"cpu.md5", seal::Module::cpu, "MD5", kPoints, 6.1, "2"},
    {"cpu.argon2", seal::Module::cpu, "Argon2id", kArgon, 7.5, "3"},
    // A memory run takes about a second and its runs vary 6-9 %: seven of them
    // cost what three processor runs do and narrow the median by a third.
    {"mem", seal::Module::mem, "memory bandwidth", kMem, 2.0, "", 7},
    {"disk", seal::Module::disk, "disk write|read", kDisk, 25.0, ""},
    {"gpu", seal::Module::gpu, "GPU single precision", kGpu, 5.0, ""},
}};

// Sealed lines carry whole decimal numbers ("%.0f" and the scores' digits);
// from_chars alone would also take a sign, an exponent, inf and nan.
std::optional<double> number(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string_view betterName(Better better) {
    return better == Better::higher ? "higher" : "lower";
}

std::optional<Better> betterByName(std::string_view name) {
    if (name == "higher") return Better::higher;
    if (name == "lower") return Better::lower;
    return std::nullopt;
}

bool ranksByGraphicsDevice(const MeasurementSpec& spec) {
    return spec.module == seal::Module::gpu;
}

std::span<const MeasurementSpec> catalogue() {
    return kCatalogue;
}

const MeasurementSpec* findMeasurement(std::string_view name) {
    for (const MeasurementSpec& m : kCatalogue) {
        if (m.name == name) return &m;
    }
    return nullptr;
}

std::string metricKey(std::string_view measurement, std::string_view metric) {
    const MeasurementSpec* spec = findMeasurement(measurement);
    // An unknown measurement has no spec and takes the two-part form below, so "foo" and "bar"
    // give "foo.bar" instead of an error.
    if (spec && spec->metrics.size() == 1) return std::string(measurement);
    return std::string(measurement) + "." + std::string(metric);
}

std::string metricHeading(std::string_view key, std::string_view unit, Better better) {
    return std::string(key) + " (" + std::string(unit) + ", " + std::string(betterName(better)) +
           " is better)";
}

std::string_view toolVersion() {
    return QUINTORA_VERSION;
}

std::optional<Values> metricValues(const MeasurementSpec& spec, std::string_view verifiedValue) {
    Values values;
    std::string_view rest = verifiedValue;
    for (std::size_t i = 0; i < spec.metrics.size(); ++i) {
        bool last = i + 1 == spec.metrics.size();
        // The last metric takes all that remains, so a surplus field is refused by number: "1|2|3"
        // for the disk leaves "2|3" as the read value.
        std::size_t bar = last ? std::string_view::npos : rest.find('|');
        if (!last && bar == std::string_view::npos) return std::nullopt;
        std::optional<double> value = number(rest.substr(0, bar));
        if (!value) return std::nullopt;
        values[std::string(spec.metrics[i].name)] = *value;
        if (!last) rest.remove_prefix(bar + 1);
    }
    return values;
}

}  // namespace quintora::result
