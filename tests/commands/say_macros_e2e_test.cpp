// The say macros end to end: two scripted QuakeWorld players of one team
// relayed by the built proxy to a real mvdsv with ktx; the team line of one
// reaches the other with its macros expanded and its marker bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commands/dot_e2e.h"

namespace {

// The first team chat line of the client that holds the text.
std::string team_line(const Qw_Client& c, const std::string& text)
{
    for (const Qw_Print& p : c.prints())
        if (p.text.find(text) != std::string::npos)
            return p.text;
    return {};
}

} // namespace

TEST(SayMacrosEndToEnd, TeamLineArrivesExpandedWithItsStatusMarker)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    Mvdsv_Options server_options;
    server_options.config_lines = {"teamplay 2"};
    ASSERT_TRUE(server.start("say_macros_server", server_options)) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("say_macros_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    std::function<void()> idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client_Options asking_options;
    asking_options.name = "asking";
    asking_options.extra_userinfo = "\\team\\red";
    asking_options.idle = idle;
    Qw_Client_Options hearing_options = asking_options;
    hearing_options.name = "hearing";
    Qw_Client asking(proxy.port, asking_options);
    Qw_Client hearing(proxy.port, hearing_options);
    ASSERT_TRUE(joins_proxy(asking)) << asking.rejection() << all_prints(asking);
    ASSERT_TRUE(joins_proxy(hearing)) << hearing.rejection() << all_prints(hearing);
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    for (Qw_Client* c : {&asking, &hearing}) {
        const int before = begins(*c);
        c->send_command("say .connect " + address);
        ASSERT_TRUE(enters_world(*c, before, 10000)) << c->failure() << "\n" << all_prints(*c);
    }
    // Both in the game: the asking player's stats have come.
    asking.run_for(500);
    hearing.run_for(200);

    const std::size_t mark = server.output().size();
    asking.send_command("say_team \"need %h %a %s\"");
    // The line as the server relays it to the team: the health and armour
    // of the freshly spawned player, the status marker with its slot byte.
    const std::string expanded = "need 100 0 \x7F\xF9";
    ASSERT_TRUE(hearing.run_until([&] { return !team_line(hearing, expanded).empty(); }, 5000))
        << all_prints(hearing) << server.output().substr(mark);
    const std::string line = team_line(hearing, expanded);
    const std::size_t at = line.find(expanded) + expanded.size();
    ASSERT_LT(at, line.size()) << line;
    const unsigned char slot_byte = static_cast<unsigned char>(line[at]);
    EXPECT_GE(slot_byte, 0x41) << line;
    EXPECT_LE(slot_byte, 0x41 + 31) << line;
    EXPECT_EQ(line.substr(at + 1), "\n") << line;
    EXPECT_NE(line.find("asking"), std::string::npos) << line;
    // The macro text never reached the server.
    EXPECT_EQ(server.output().find("%h", mark), std::string::npos) << server.output().substr(mark);
    EXPECT_FALSE(asking.parse_failed()) << asking.failure();
    EXPECT_FALSE(hearing.parse_failed()) << hearing.failure();
}
