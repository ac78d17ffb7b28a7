/*
 * Checks the parts of the MD5 test separately: the score formula on fixed counts, the random
 * messages on a fixed seed, and the timed loop on a real timer with a one-second limit.
 */
#include "cpu/md5_hashing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string_view>

namespace quintora::cpu {
namespace {

TEST(MD5HashTest, ScoreIsTruncatedRateOverOnePointFiveSevenEight) {
    // One point takes 6 x 1.578 = 9.468 messages, so 9 make 0.95 and 10 make 1.06, which truncate
    // to 0 and 1.
    struct Case {
        std::uint64_t messages, score;
    } cases[] = {
        {0, 0},
        {9, 0},
        {10, 1},
        {1'000'000, 105'618},
        {16'777'216, 1'771'991},
        // Past 2^24 messages the count still grows (a float counter would not).
        {30'000'000, 3'168'567},
    };
    for (const Case& c : cases) EXPECT_EQ(md5Score(c.messages), c.score) << c.messages;
}

TEST(MD5HashTest, MessagesAreTenLettersDrawnFromTheWholeAlphabet) {
    constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::srand(1);
    std::set<char> seen;
    char message[11];
    // These 10,000 draws average about 192 per letter, enough to expect all 52.
    for (int i = 0; i < 1000; ++i) {
        randomMessage(message);
        ASSERT_EQ(std::string_view(message).size(), 10u);
        for (char letter : std::string_view(message)) {
            ASSERT_NE(kAlphabet.find(letter), std::string_view::npos) << int(letter);
            seen.insert(letter);
        }
    }
    EXPECT_EQ(seen.size(), kAlphabet.size());
}

TEST(MD5HashTest, HashesUntilTheWholeSecondMark) {
    Timer timer;
    std::uint64_t messages = md5Messages(timer, 1);
    EXPECT_EQ(timer.secondsElapsed(), 1);
    EXPECT_GT(messages, 1000u);
    // The timer is already past 0, so the loop stops after its first message.
    EXPECT_EQ(md5Messages(timer, 0), 1u);
}

}  // namespace
}  // namespace quintora::cpu
