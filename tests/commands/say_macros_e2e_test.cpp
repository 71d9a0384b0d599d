// The say macros end to end: two scripted QuakeWorld players of one team
// relayed by the built proxy to a real mvdsv with ktx; the team line of one
// reaches the other with its macros expanded and its marker bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commands/dot_e2e.h"

namespace {

// The first print of the client that holds the text.
// Whether the client was made to run the alias: a stufftext line that is
// the alias name alone (the welcome's "alias ..." lines only define it).
bool ran_alias(const Qw_Client& c, const std::string& alias)
{
    for (const std::string& t : c.stufftexts())
        if (t == alias + "\n" || t.find("\n" + alias + "\n") != std::string::npos || t.rfind(alias + "\n", 0) == 0)
            return true;
    return false;
}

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
    // The server tells two players of one address apart by their qport.
    asking_options.qport = 1001;
    hearing_options.qport = 1002;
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
    asking.run_for(500);  // the command leaves with the client's next packets
    // The line as the server relays it to the team carries the health of the
    // spawned player (ktx gives more than 100 before a match), no armour and
    // the status marker with the slot byte of the asking player. The hearing
    // player's proxy reads the marker: it shows the line without it, all in
    // the chat colour at level 2, and runs the player's "f_status" alias.
    const std::string head = coloured("(asking): need ");
    ASSERT_TRUE(hearing.run_until([&] { return !team_line(hearing, head).empty(); }, 5000))
        << all_prints(hearing) << "\n---asking\n" << all_prints(asking) << "\n---server\n" << server.output();
    const std::string line = team_line(hearing, head);
    std::size_t at = line.find(head) + head.size();
    std::size_t digits = 0;
    while (at + digits < line.size() && line[at + digits] >= static_cast<char>('0' | 0x80)
           && line[at + digits] <= static_cast<char>('9' | 0x80))
        ++digits;
    ASSERT_GT(digits, 0u) << line;
    EXPECT_EQ(line.substr(at + digits), coloured(" 0 ") + "\n") << line;
    for (const Qw_Print& p : hearing.prints()) {
        if (p.text == line) {
            EXPECT_EQ(p.level, 2) << line;
        }
    }
    ASSERT_TRUE(hearing.run_until([&] { return ran_alias(hearing, "f_status"); }, 3000)) << line;
    // The sender's own proxy shows his line too, without the status request:
    // the marker names his own slot. (His welcome defines the alias, so only
    // a run of it counts.)
    EXPECT_FALSE(ran_alias(asking, "f_status"));
    // The macro text never reached the server.
    EXPECT_EQ(server.output().find("%h", mark), std::string::npos) << server.output().substr(mark);
    EXPECT_FALSE(asking.parse_failed()) << asking.failure();
    EXPECT_FALSE(hearing.parse_failed()) << hearing.failure();
}
