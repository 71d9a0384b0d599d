// The Windows command-line quoting and the console control decision, both
// the same on every platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

TEST(Platform, WindowsArgumentQuotingFollowsTheCRuntimeRules)
{
    struct Case {
        std::string argument;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\games\\quake\\", "C:\\games\\quake\\"},     // no blank: backslashes stay
        {"C:\\my games\\", "\"C:\\my games\\\\\""},      // before the closing quote: doubled
        {"a\\\"b", "\"a\\\\\\\"b\""},                     // backslash before a quote: doubled and the quote escaped
        {"a\\\\b c", "\"a\\\\b c\""},                     // backslashes not before a quote stay
        {"x;rm -rf $(id)", "\"x;rm -rf $(id)\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windows_quote_argument(c.argument), c.quoted) << c.argument;
    EXPECT_EQ(windows_command_line({"C:/q2/quake2.exe", "+set", "name", "big ivan", "+connect", "127.0.0.1:27910"}),
              "C:/q2/quake2.exe +set name \"big ivan\" +connect 127.0.0.1:27910");
}

TEST(Platform, ConsoleControlEventsThatStopTheProxy)
{
    struct Case {
        std::uint32_t event;
        bool stop;
        bool consumed;
    };
    const std::vector<Case> cases = {
        {0, true, true},    // Ctrl-C
        {1, true, true},    // Ctrl-Break
        {2, false, false},  // the window is closed
        {5, false, false},  // log-off
        {6, false, false},  // shut-down of the system
        {3, false, false},
        {0xFFFFFFFFu, false, false},
    };
    for (const Case& c : cases) {
        const Console_Event_Decision d = console_event_decision(c.event);
        EXPECT_EQ(d.stop, c.stop) << c.event;
        EXPECT_EQ(d.consumed, c.consumed) << c.event;
    }
}
