// ezquake, the QuakeWorld client players use, with its default settings
// against the proxy: alone (the proxy's own world, its menu and clock, a
// skin the proxy does not have), and between ezquake and mvdsv+ktx with a
// second ezquake in the same game, files to download and chat, with a
// direct connection of the same scenario as the control for the drops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ezquake.h"
#include "support/mvdsv.h"
#include "support/proxy_process.h"

namespace {

using namespace realclients;

// ezquake takes several seconds to start under the software renderer.
constexpr int sign_on_ms = 30000;

// Lines of a console that tell of a broken stream or a lost connection.
void expect_clean_console(const std::string& log, const std::string& who)
{
    EXPECT_EQ(log.find("Bad server message"), std::string::npos) << who << ":\n" << log;
    EXPECT_EQ(log.find("Host_Error"), std::string::npos) << who << ":\n" << log;
    EXPECT_EQ(log.find("Connection lost"), std::string::npos) << who << ":\n" << log;
}

// Console lines for the client's configuration: every centerprint (the
// proxy's menu and HUD are centerprints) puts centerprint_seen into the
// console log, which holds no centerprints itself.
constexpr const char* centerprint_seen = "CENTERPRINT SEEN";
std::vector<std::string> centerprint_echo()
{
    return {"re_trigger centerprint_seen \".\"", "re_trigger_options centerprint_seen mask 16",
            std::string("alias centerprint_seen \"echo ") + centerprint_seen + "\""};
}

// A proxy message as the console shows it: in the coloured character set.
std::string highlighted(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(static_cast<unsigned char>(c) | 0x80);
    return out;
}

class Ezquake : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string why = missing_private_network(); !why.empty())
            GTEST_SKIP() << why;
        if (std::string why = missing_ezquake(); !why.empty())
            GTEST_SKIP() << why;
    }
};

} // namespace

// A client without skins/base.pcx asks the proxy for it while it signs on
// to the proxy's own world; the proxy has no such file and says so at
// once, and the client goes on into the world, where the proxy's menu
// (a centerprint, which a message trigger of the client echoes into its
// console) and clock answer it.
TEST_F(Ezquake, ProxyAloneAnswersAMissingSkinAndServesItsMenuAndClock)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("ezquake_alone_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    Virtual_Display display;
    ASSERT_TRUE(display.start());
    Ezquake_Client player;
    Ezquake_Options options;
    options.name = "lonely";
    options.base_skin = false;
    options.config_lines = centerprint_echo();
    std::string why;
    ASSERT_TRUE(player.prepare("ezquake_alone_client", options, &why)) << why;
    ASSERT_TRUE(player.start(display, proxy.port));

    std::size_t at = 0;
    ASSERT_TRUE(player.wait_for_console("Welcome to", sign_on_ms, 0, &at)) << player.console_log();
    ASSERT_TRUE(player.wait_for_console("Downloading skins/base.pcx", sign_on_ms, at, &at)) << player.console_log();
    ASSERT_TRUE(player.wait_for_console("File not found.", 5000, at, &at)) << player.console_log();
    // In the world: the menu is on.
    ASSERT_TRUE(player.wait_for_console(centerprint_seen, 10000, at, &at)) << player.console_log();

    // The menu off, the clock on, the menu on again.
    ASSERT_TRUE(player.command("say .menu"));
    sleep_ms(1500);
    ASSERT_TRUE(player.command("say .clock on"));
    ASSERT_TRUE(player.wait_for_console(highlighted("Clock enabled"), 10000, at, &at)) << player.console_log();
    ASSERT_TRUE(player.command("say .menu"));
    EXPECT_TRUE(player.wait_for_console(centerprint_seen, 10000, at, &at)) << player.console_log();
    proxy.drain();

    player.stop();
    expect_clean_console(player.console_log(), "lonely");
}
