// The answer budgets: a bucket's edges (full at start, empty, filling again
// by the millisecond, time going back), and the table of per-address
// buckets (no address resets another's, a full bucket's place is given up,
// a window of addresses short of tokens refuses a newcomer).
#include <gtest/gtest.h>

#include <vector>

#include "core/rate_limit.h"
#include "platform/platform.h"

namespace {

u32 ip(u8 a, u8 b, u8 c, u8 d) { return htonl(static_cast<u32>(a) << 24 | b << 16 | c << 8 | d); }

} // namespace

TEST(RateLimit, TokenBucketEdges)
{
    struct Step {
        u64 at_ms;
        u32 amount;
        bool taken;
        u32 left;  // whole units there afterwards
    };
    struct Case {
        const char* name;
        Rate rate;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"starts full and empties exactly",
         rate_per_second(10, 5),
         {{1000, 10, true, 0}, {1000, 1, false, 0}}},
        {"more than the burst is never taken",
         rate_per_second(10, 5),
         {{1000, 11, false, 10}, {1000, 10, true, 0}}},
        {"fills by the millisecond: 5 a second is one per 200 ms",
         rate_per_second(10, 5),
         {{1000, 10, true, 0}, {1199, 1, false, 0}, {1200, 1, true, 0}, {1400, 1, true, 0}}},
        {"fills no further than the burst",
         rate_per_second(10, 5),
         {{1000, 10, true, 0}, {1'000'000'000, 10, true, 0}, {1'000'000'000, 1, false, 0}}},
        {"three a minute: the fourth waits till 20 s after the first",
         rate_per_minute(3, 3),
         {{5000, 1, true, 2}, {5001, 1, true, 1}, {5002, 1, true, 0}, {5003, 1, false, 0},
          {24'999, 1, false, 0}, {25'000, 1, true, 0}}},
        {"a clock that goes back adds nothing, then fills on from there",
         rate_per_second(4, 1000),
         {{10'000, 4, true, 0}, {9'000, 1, false, 0}, {9'000, 1, false, 0}, {9'001, 1, true, 0}}},
        {"a refused take leaves the bucket as it was",
         rate_per_second(100, 1),
         {{0, 60, true, 40}, {0, 41, false, 40}, {0, 40, true, 0}}},
        {"a rate of 0 never fills",
         rate_per_minute(2, 0),
         {{0, 2, true, 0}, {1'000'000, 1, false, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Token_Bucket b(c.rate);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.at_ms);
            EXPECT_EQ(b.can_take(s.amount, s.at_ms), s.taken);
            EXPECT_EQ(b.take(s.amount, s.at_ms), s.taken);
            EXPECT_EQ(b.available(s.at_ms), s.left);
        }
    }
}

TEST(RateLimit, AddressBudgetsAreTheirOwn)
{
    const Rate rate = rate_per_minute(3, 3);
    Address_Budgets<64> budgets(rate);
    const u32 a = ip(10, 0, 0, 1), b = ip(10, 0, 0, 2), c = ip(10, 0, 1, 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(budgets.take(a, 1, 1000));
    EXPECT_FALSE(budgets.can_take(a, 1, 1000));
    EXPECT_FALSE(budgets.take(a, 1, 1000));
    // Others of its /24 and beyond have their own buckets, and taking from
    // them does not give a back anything.
    for (u32 other : {b, c})
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(budgets.take(other, 1, 1000));
    EXPECT_FALSE(budgets.take(a, 1, 1000));
    EXPECT_FALSE(budgets.take(a, 1, 20'999));
    EXPECT_TRUE(budgets.take(a, 1, 21'000));

    // Hundreds of other addresses do not reset a's bucket either: its place
    // is not given up while it is short, newcomers take free places or are
    // refused.
    int refused = 0;
    for (u32 n = 0; n < 1000; ++n)
        refused += budgets.take(ip(172, 16, static_cast<u8>(n >> 8), static_cast<u8>(n)), 3, 21'000) ? 0 : 1;
    // 61 places are left for them, each newcomer empties its own bucket.
    EXPECT_GE(refused, 1000 - 61);
    EXPECT_LT(refused, 1000);
    EXPECT_FALSE(budgets.take(a, 1, 21'000));

    // Once the buckets have filled up again their places serve anyone.
    for (u32 n = 0; n < 1000; ++n)
        ASSERT_TRUE(budgets.take(ip(192, 168, static_cast<u8>(n >> 8), static_cast<u8>(n)), 1, 200'000 + n * 60'000))
            << n;
}

TEST(RateLimit, AnswerBudgetTakesFromBothOrNeither)
{
    Address_Budgets<64> per_address(rate_per_second(100, 10));
    Token_Bucket global(rate_per_second(150, 10));
    const u32 a = ip(10, 0, 0, 1), b = ip(10, 0, 0, 2);
    EXPECT_TRUE(take_answer_budget(per_address, global, a, 100, 0));
    // a is out of its own: the global budget is not touched.
    EXPECT_FALSE(take_answer_budget(per_address, global, a, 1, 0));
    EXPECT_EQ(global.available(0), 50u);
    // b may have 100, the service only 50 more: b keeps its own.
    EXPECT_FALSE(take_answer_budget(per_address, global, b, 100, 0));
    EXPECT_TRUE(per_address.can_take(b, 100, 0));
    EXPECT_TRUE(take_answer_budget(per_address, global, b, 50, 0));
}

TEST(RateLimit, LoopbackRange)
{
    EXPECT_TRUE(loopback_address(ip(127, 0, 0, 1)));
    EXPECT_TRUE(loopback_address(ip(127, 255, 1, 2)));
    EXPECT_FALSE(loopback_address(ip(126, 0, 0, 1)));
    EXPECT_FALSE(loopback_address(ip(128, 0, 0, 1)));
    EXPECT_FALSE(loopback_address(ip(1, 0, 0, 127)));
}
