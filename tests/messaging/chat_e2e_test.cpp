// End-to-end against mvdsv and ktx: two scripted QuakeWorld clients on one
// team through one proxy. A say_team with the hide-own marker is hidden on
// the sender and shown rebuilt at level 2 with the talk sound on the other;
// a sound marker with a plain name is played and one with "../x" is not; a
// version query is answered once per player though asked twice.
#include <gtest/gtest.h>

#include <string>

#include "commands/dot_e2e.h"

namespace {

bool has_stuff(const Qw_Client& c, const std::string& text)
{
    for (const std::string& s : c.stufftexts())
        if (s.find(text) != std::string::npos)
            return true;
    return false;
}

// Every print a client saw, bytes with bit 7 shown as '~' and the plain
// character, for failure messages.
std::string prints_of(const Qw_Client& c)
{
    std::string out;
    for (const Qw_Print& p : c.prints()) {
        out += std::to_string(p.level) + ": ";
        for (char ch : p.text) {
            const unsigned char u = static_cast<unsigned char>(ch);
            if (u >= 0x80)
                out += '~';
            if ((u & 0x7F) >= 0x20 || ch == '\n')
                out += static_cast<char>(u & 0x7F);
            else
                out += "<" + std::to_string(u) + ">";
        }
    }
    return out;
}

TEST(ChatE2E, TeamMarkersSoundsAndQueriesThroughOneProxy)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("chat_markers", {{"teamplay 2"}})) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("chat_markers_proxy", Proxy_Game::quakeworld, {connect_option(server.port())}))
        << proxy.process.output();

    Qw_Client* a_ptr = nullptr;
    Qw_Client* b_ptr = nullptr;
    bool inside = false;
    // Each client's poll loop keeps the other one and the peers going.
    auto idle_for = [&](Qw_Client** other) {
        return [&, other] {
            server.pump();
            proxy.drain();
            if (!inside && *other != nullptr) {
                inside = true;
                (*other)->step();
                inside = false;
            }
        };
    };
    Qw_Client_Options oa;
    oa.name = "alice";
    oa.qport = 31001;
    oa.extra_userinfo = "\\team\\red";
    oa.idle = idle_for(&b_ptr);
    Qw_Client_Options ob;
    ob.name = "bobby";
    ob.qport = 31002;
    ob.extra_userinfo = "\\team\\red";
    ob.idle = idle_for(&a_ptr);
    Qw_Client alice(proxy.port, oa);
    Qw_Client bobby(proxy.port, ob);
    ASSERT_TRUE(alice.join(20000)) << "connected " << alice.connected() << " packets " << alice.packets_received() << " " << alice.rejection() << alice.failure() << proxy.process.output() << server.output();
    a_ptr = &alice;
    ASSERT_TRUE(joins_proxy(bobby)) << bobby.rejection() << proxy.process.output();
    b_ptr = &bobby;
    // Only the first client is sent on by the command line: the second
    // asks for the server itself.
    const int before = begins(bobby);
    bobby.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(enters_world(bobby, before, 20000)) << bobby.failure() << proxy.process.output();
    alice.run_for(1000);

    const int slot = alice.player_number();
    ASSERT_GE(slot, 0);
    const std::string hide = std::string("\x7f\xfc") + static_cast<char>(0x41 + slot);
    const std::size_t alice_prints = alice.prints().size();
    alice.send_command("say_team \"hidden here" + hide + "\"");
    const std::string shown = coloured("(alice): hidden here\n");
    ASSERT_TRUE(bobby.run_until(
        [&] {
            for (const Qw_Print& p : bobby.prints())
                if (p.text == shown)
                    return true;
            return false;
        },
        8000))
        << prints_of(bobby) << server.output();
    for (const Qw_Print& p : bobby.prints()) {
        if (p.text == shown) {
            EXPECT_EQ(p.level, 2);
        }
    }
    EXPECT_TRUE(has_stuff(bobby, "play misc/talk.wav\n"));
    alice.run_for(1000);
    for (std::size_t i = alice_prints; i < alice.prints().size(); ++i)
        EXPECT_EQ(alice.prints()[i].text.find("hidden here"), std::string::npos) << "shown to the sender";

    // Sounds: a plain name is played, a path out of the sound folder never.
    alice.send_command("say_team \"\x7f\xfe../x\"");
    alice.send_command("say_team \"\x7f\xfemisc/yes.wav\"");
    EXPECT_TRUE(bobby.run_until([&] { return has_stuff(bobby, "play misc/yes.wav\n"); }, 8000)) << server.output();
    EXPECT_FALSE(has_stuff(bobby, "../x"));

    // A version query asked twice within seconds: each player's proxy
    // answers once.
    alice.run_for(2000);  // past the flood guard's window
    const std::size_t from = server.output().size();
    alice.send_command("say \"f_version\"");
    alice.run_for(2000);
    alice.send_command("say \"f_version\"");
    const std::string answer = std::string("Wexal2 V0.50 Linux");
    EXPECT_TRUE(alice.run_until([&] { return count_of(server.output().substr(from), answer) >= 2; }, 8000))
        << server.output().substr(from);
    alice.run_for(3000);
    const std::string said = server.output().substr(from);
    EXPECT_EQ(count_of(said, "alice: " + answer), 1u) << said;
    EXPECT_EQ(count_of(said, "bobby: " + answer), 1u) << said;
    // Nobody's address went out with it.
    EXPECT_EQ(count_of(said, "127.0.0.1"), 0u) << said;

    EXPECT_FALSE(alice.parse_failed()) << alice.failure();
    EXPECT_FALSE(bobby.parse_failed()) << bobby.failure();
    a_ptr = b_ptr = nullptr;
    alice.disconnect();
    bobby.disconnect();
}

} // namespace
