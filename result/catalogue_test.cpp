#include "result/catalogue.h"

#include <gtest/gtest.h>

namespace quintora::result {
namespace {

TEST(MetricKey, NamesTheMetricOnlyForMeasurementsOfSeveral) {
    EXPECT_EQ(metricKey("cpu.int", "score"), "cpu.int");
    EXPECT_EQ(metricKey("disk", "write"), "disk.write");
    EXPECT_EQ(metricKey("disk", "read"), "disk.read");
    EXPECT_EQ(metricHeading("cpu.argon2", "cs/hash", Better::lower),
              "cpu.argon2 (cs/hash, lower is better)");
}

// A verified line carries whole decimal numbers; anything a number parser
// would also take (a sign, an exponent, inf) is no value of a line.
TEST(MetricValues, TakesWholeDecimalNumbersOnly) {
    const MeasurementSpec& disk = *findMeasurement("disk");
    const MeasurementSpec& cpu = *findMeasurement("cpu.int");
    EXPECT_EQ(metricValues(disk, "123|45"), (Values{{"write", 123}, {"read", 45}}));
    EXPECT_EQ(metricValues(cpu, "0"), (Values{{"score", 0}}));
    for (const char* text : {"123|-5", "123|1e3", "123|inf", "123|nan", "-1|2", "1.5|2", "123|",
                             "|5", "123|5|6", "123"}) {
        EXPECT_FALSE(metricValues(disk, text)) << text;
    }
    for (const char* text : {"-5", "1e3", "inf", "+5", "5 ", ""}) {
        EXPECT_FALSE(metricValues(cpu, text)) << text;
    }
}

}  // namespace
}  // namespace quintora::result
