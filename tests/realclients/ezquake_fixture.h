// What the ezquake tests share: the skip rule, the time ezquake takes to
// sign on, the console lines that tell of a broken stream, and message
// triggers that note the proxy's centerprints in the console log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/ezquake.h"

namespace ezquake_tests {

// ezquake takes several seconds to start under the software renderer.
inline constexpr int sign_on_ms = 30000;

// Lines of a console that tell of a broken stream or a lost connection.
inline void expect_clean_console(const std::string& log, const std::string& who)
{
    EXPECT_EQ(log.find("Bad server message"), std::string::npos) << who << ":\n" << log;
    EXPECT_EQ(log.find("Host_Error"), std::string::npos) << who << ":\n" << log;
    EXPECT_EQ(log.find("Connection lost"), std::string::npos) << who << ":\n" << log;
}

// Console lines for the client's configuration: message triggers that
// note the proxy's centerprints (its menu and HUD) in the console log,
// which holds no centerprints itself. Any centerprint, the main menu, and
// a clock (HH:MM:SS).
inline constexpr const char* centerprint_seen = "CENTERPRINT SEEN";
inline constexpr const char* menu_seen = "MENU SEEN";
inline constexpr const char* clock_seen = "CLOCK SEEN";
inline std::vector<std::string> centerprint_echo()
{
    std::vector<std::string> lines;
    const std::pair<const char*, const char*> triggers[] = {
        {"centerprint_seen", "."}, {"menu_seen", "dministration"}, {"clock_seen", "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]"}};
    const char* echoes[] = {centerprint_seen, menu_seen, clock_seen};
    for (std::size_t i = 0; i < 3; ++i) {
        lines.push_back(std::string("re_trigger ") + triggers[i].first + " \"" + triggers[i].second + "\"");
        lines.push_back(std::string("re_trigger_options ") + triggers[i].first + " mask 16");
        lines.push_back(std::string("alias ") + triggers[i].first + " \"echo " + echoes[i] + "\"");
    }
    return lines;
}

// Every ezquake test skips outside a private network or without ezquake.
class Ezquake_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = realclients::missing_private_network(); !why.empty())
            GTEST_SKIP() << why;
        if (std::string why = realclients::missing_ezquake(); !why.empty())
            GTEST_SKIP() << why;
    }
};

}  // namespace ezquake_tests
