/*
 * Checks that a measurement with one metric goes by its own name while the disk's two get a
 * suffix, and the exact heading text.
 */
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

}  // namespace
}  // namespace quintora::result
