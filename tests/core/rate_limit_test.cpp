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

// Keys of address and port: two ports of one address have buckets of their
// own, and keys that agree in their low 32 bits are not one.
TEST(RateLimit, AddressAndPortBudgetsAreTheirOwn)
{
    Address_Budgets<64, u64> budgets(rate_per_minute(2, 2));
    const auto key = [](u32 address, u16 port) { return static_cast<u64>(address) << 16 | port; };
    const u64 server = key(ip(10, 0, 0, 1), 27500);
    for (u16 port = 1; port <= 20; ++port)
        EXPECT_TRUE(budgets.take(key(ip(10, 0, 0, 1), port), 2, 0)) << port;
    EXPECT_TRUE(budgets.take(server, 2, 0));
    EXPECT_FALSE(budgets.take(server, 1, 0));
    EXPECT_TRUE(budgets.take(server + (u64{1} << 32), 2, 0));
    EXPECT_TRUE(budgets.take(server, 1, 30'000));
}

// The memory of sources: a source is returning only when heard from within
// the memory, a flood of new sources about the size of the table leaves a
// source that comes back soon known, and a clock that goes back forgets
// nobody.
TEST(RateLimit, SeenSourcesEdges)
{
    struct Step {
        u64 key;
        u64 at_ms;
        bool returning;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"new, then back within the memory", {{1, 0, false}, {1, 999, true}, {1, 1999, true}}},
        {"back after the memory", {{1, 0, false}, {1, 1001, false}, {1, 1002, true}}},
        {"another key is new", {{1, 0, false}, {2, 1, false}, {1, 2, true}}},
        {"a clock that goes back", {{1, 5000, false}, {1, 100, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen_Sources<64> seen(1000);
        for (const Step& s : c.steps)
            EXPECT_EQ(seen.returning(s.key, s.at_ms), s.returning) << s.key << " " << s.at_ms;
    }
    // 1,000 new sources through 8,192 places between two tries of a
    // browser: it is known at its second.
    int known = 0;
    for (u64 browser = 0; browser < 100; ++browser) {
        Seen_Sources<8192> seen(60'000);
        seen.returning(browser, 0);
        for (u64 forged = 0; forged < 1000; ++forged)
            seen.returning(1'000'000 + browser * 1000 + forged, 1);
        known += seen.returning(browser, 2) ? 1 : 0;
    }
    EXPECT_GE(known, 97);
    // Ever new sources many times the table push it out: the memory is
    // fixed in size.
    Seen_Sources<64> small(60'000);
    small.returning(7, 0);
    for (u64 forged = 0; forged < 10'000; ++forged)
        small.returning(100 + forged, 1);
    EXPECT_FALSE(small.returning(7, 2));
}

// The share kept for returning sources: new ones take only the rest, a
// returning one takes its share first and the rest after it, and a refused
// take leaves both as they were.
TEST(RateLimit, SharedBudgetKeepsAShareForReturningSources)
{
    struct Take {
        bool returning;
        u32 amount;
        bool taken;
    };
    struct Case {
        const char* name;
        std::vector<Take> takes;
    };
    const Case cases[] = {
        {"new sources get the fresh share only", {{false, 60, true}, {false, 1, false}, {true, 40, true},
                                                  {true, 1, false}}},
        {"a returning source takes its share, then the fresh one", {{true, 40, true}, {true, 60, true},
                                                                    {false, 1, false}}},
        {"more than a share at once is not put together", {{true, 70, false}, {true, 60, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shared_Budget b(rate_per_second(100, 10), rate_per_second(40, 4));
        for (const Take& t : c.takes) {
            EXPECT_EQ(b.can_take(t.returning, t.amount, 0), t.taken);
            EXPECT_EQ(b.take(t.returning, t.amount, 0), t.taken);
        }
    }
    // Both budgets or neither, with the share: a returning source out of
    // its own budget takes nothing of the service's.
    Address_Budgets<64> per_address(rate_per_second(50, 1));
    Shared_Budget global(rate_per_second(100, 10), rate_per_second(50, 5));
    const u32 a = ip(10, 0, 0, 1);
    EXPECT_TRUE(take_answer_budget(per_address, global, false, a, 50, 0));
    EXPECT_FALSE(take_answer_budget(per_address, global, true, a, 1, 0));
    EXPECT_TRUE(global.can_take(false, 0, 0));
    EXPECT_TRUE(take_answer_budget(per_address, global, true, ip(10, 0, 0, 2), 50, 0));
    EXPECT_FALSE(take_answer_budget(per_address, global, true, ip(10, 0, 0, 3), 1, 0));
}
