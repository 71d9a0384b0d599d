// The built program between scripted Quake 2 clients and a real Quake 2
// server (q2pro, built by scripts/build_q2pro.sh), all on 127.0.0.1: two
// players see each other through the proxy, a rocket fight is decoded to
// the end of every packet and rebuilt byte for byte with the filters off,
// and a suicide reaches the client as the death trigger. The tests skip
// when the server has not been built.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../core/core_fixture.h"
#include "core/clients.h"
#include "quake2/game_data.h"
#include "quake2/server_messages.h"
#include "support/process.h"
#include "support/proxy_process.h"
#include "support/q2_client.h"
#include "support/q2pro.h"
#include "q2pro_session.h"

using namespace q2test;

namespace {

// Writes the datagrams as a header of byte rows, for the test corpus.
void write_stream_header(const std::string& path, const std::vector<Bytes>& datagrams)
{
    std::ofstream out(path);
    out << "// A Quake 2 server stream captured from q2pro on the generated deathmatch\n"
           "// room: the sign-on, frames of two players and a rocket fight, one datagram a\n"
           "// row, as the proxy received them (header included).\n"
           "#pragma once\n\n#include <cstdint>\n#include <vector>\n\n"
           "inline const std::vector<std::vector<std::uint8_t>> q2_q2pro_stream = {\n";
    for (const Bytes& d : datagrams) {
        out << "    {";
        for (std::size_t i = 0; i < d.size(); ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x,", d[i]);
            out << hex << ((i % 19 == 18) ? "\n     " : "");
        }
        out << "},\n";
    }
    out << "};\n";
}

} // namespace

// Two players on one proxy see each other's player entity and each other's
// chat, the server lists both, and neither meets a message it cannot parse
// or a frame it cannot merge in the whole session, from the handshake to
// the disconnect. Also when their clients chose the same qport (the
// original client draws it from the clock, 0 to 255): both come from the
// proxy's address, where the server tells players apart by qport alone.
TEST(Q2proEndToEnd, TwoPlayersSeeEachOther)
{
    SKIP_WITHOUT_Q2PRO();
    struct Case {
        const char* name;
        int a_qport, b_qport;
    };
    const std::vector<Case> cases = {
        {"qports of their own", 1001, 1002},
        {"one qport", 77, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Q2pro_Server server;
        ASSERT_TRUE(server.start()) << server.output();
        Proxy_Process proxy;
        ASSERT_TRUE(proxy.start("q2pro_two_players", Proxy_Game::quake2, {connect_option(server.port())}))
            << proxy.process.output();
        Client a(proxy.port, named("Alpha", c.a_qport));
        Client b(proxy.port, named("Bravo", c.b_qport));
        Session s{server, proxy, {&a, &b}};
        ASSERT_TRUE(both_in_game(s, a, b, server.port())) << proxy.process.output() << server.output();
        const int a_entity = a.serverdata.player_num + 1;
        const int b_entity = b.serverdata.player_num + 1;
        ASSERT_NE(a_entity, b_entity);
        EXPECT_TRUE(s.run_until([&] { return a.entities.count(b_entity) && b.entities.count(a_entity); }, 10000))
            << server.output();
        a.say("alpha is here");
        b.say("bravo is here");
        EXPECT_TRUE(s.run_until([&] { return has_print(b, "alpha is here") && has_print(a, "bravo is here"); }, 10000))
            << server.output();
        s.run_for(2000);
        EXPECT_TRUE(a.entities.count(b_entity));
        EXPECT_TRUE(b.entities.count(a_entity));
        EXPECT_TRUE(a.in_game());
        EXPECT_TRUE(b.in_game());
        const std::string status = server.query_status(1000);
        EXPECT_NE(status.find("\"Alpha\""), std::string::npos) << status;
        EXPECT_NE(status.find("\"Bravo\""), std::string::npos) << status;
        // The other player's entity is drawn with a player model.
        EXPECT_NE(a.entities[b_entity].modelindex[0], 0);
        a.disconnect();
        b.disconnect();
        s.run_for(300);
        expect_clean_session(a, "Alpha");
        expect_clean_session(b, "Bravo");
    }
}

// With cheats on, a player takes every weapon and fires rockets; every
// datagram of the server is then analysed to its end and, with the filters
// off, rebuilt into exactly the bytes received, but for the proxy's
// explosion sound named behind the server's sounds. A suicide reaches the game
// client as the death trigger.
TEST(Q2proEndToEnd, RocketFightIsRebuiltUnchanged)
{
    SKIP_WITHOUT_Q2PRO();
    Q2pro_Server server;
    ASSERT_TRUE(server.start({"+set", "cheats", "1"})) << server.output();
    Server_Tap tap(server.port());
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2pro_rockets", Proxy_Game::quake2, {connect_option(tap.port())}))
        << proxy.process.output();
    Client a(proxy.port, named("Gunner", 2001));
    Client b(proxy.port, named("Target", 2002));
    Session s{server, proxy, {&a, &b}, &tap};
    a.connect();
    ASSERT_TRUE(s.run_until([&] { return a.in_game() && a.frames.size() > 5; }, 20000))
        << proxy.process.output() << server.output();
    ASSERT_TRUE(join_through_menu(s, b, tap.port())) << proxy.process.output() << server.output();
    plain_settings(a);
    a.string_command("give all");
    a.string_command("use rocket launcher");
    s.run_for(1000);
    a.set_buttons(1);
    s.run_for(3000);
    a.set_buttons(0);
    s.run_for(500);
    a.string_command("kill");
    EXPECT_TRUE(s.run_until([&] { return has_stufftext(a, "p_death\n"); }, 5000));
    a.disconnect();
    b.disconnect();
    s.run_for(300);
    expect_clean_session(a, "Gunner");
    expect_clean_session(b, "Target");
    // Rockets flew: a rocket's trail effect was in a frame.
    EXPECT_NE(a.effects_seen & 0x10u, 0u);
    EXPECT_GT(std::count(a.codes.begin(), a.codes.end(), svc_muzzleflash), 0);

    if (const char* capture = std::getenv("WEXAL2_Q2PRO_CAPTURE"))
        write_stream_header(capture, tap.received);

    // The same datagrams through the analyser of a client without filters.
    received_packet_time = 1000;
    Client_Profile* p = add_test_client(27999, 1);
    p->menu_on = 0;
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->settings.cchat = 0;
    p->settings.clock = 0;
    current_client = 0;
    client = p;
    q2 = p->q2_data;
    int sequenced = 0;
    int unequal = 0;
    int injected = 0;
    for (const Bytes& d : tap.received) {
        if (d.size() < 8 || (d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF))
            continue;
        ++sequenced;
        Bytes copy = d;
        p->packet_length = 8;
        q2_analyse_server_data(copy.data(), static_cast<int>(copy.size()));
        int n = 0;
        const Bytes rebuilt = without_explosion_sound(Bytes(p->packet + 8, p->packet + p->packet_length), &n);
        injected += n;
        if (rebuilt != Bytes(d.begin() + 8, d.end()) && ++unequal <= 3)
            ADD_FAILURE() << "datagram " << sequenced << " of " << d.size() << " bytes rebuilt into "
                          << rebuilt.size() + 8;
        p->client_queue_length = 0;
        p->server_queue_length = 0;
    }
    EXPECT_GT(sequenced, 50);
    EXPECT_EQ(unequal, 0);
    EXPECT_GE(injected, 1);
    remove_all_clients();
}

// Two players on one proxy, one of them forcing ".enemyskin female/athena":
// the other player's skin configstring reaches him rewritten, and passes as
// the server sent it when the server forbids forced skins (bit 27 of its
// wexal2_flags). A userinfo change of the player reaches the server
// rebuilt, with the proxy's marker pair, as the server's dumpuser shows.
TEST(Q2proEndToEnd, EnemySkinIsForcedUnlessTheServerForbidsIt)
{
    SKIP_WITHOUT_Q2PRO();
    struct Case {
        const char* what;
        std::vector<std::string> server_args;
        std::string alpha_sees;
    };
    for (const Case& c : std::vector<Case>{
             {"forced", {}, "Bravo\\female/athena"},
             {"forbidden by the server", {"+sets", "wexal2_flags", "134217728"}, "Bravo\\male/grunt"},
         }) {
        SCOPED_TRACE(c.what);
        Q2pro_Server server;
        ASSERT_TRUE(server.start(c.server_args)) << server.output();
        Proxy_Process proxy;
        ASSERT_TRUE(proxy.start("q2pro_skins", Proxy_Game::quake2, {connect_option(server.port())}))
            << proxy.process.output();
        Client a(proxy.port, named("Alpha", 3001));
        Client b(proxy.port, named("Bravo", 3002));
        Session s{server, proxy, {&a, &b}};
        a.connect();
        ASSERT_TRUE(s.run_until([&] { return a.in_game() && a.frames.size() > 5; }, 20000))
            << proxy.process.output() << server.output();
        a.say(".enemyskin female/athena");
        // The proxy reads the server's status (and its flags) once the
        // player is in the game.
        ASSERT_TRUE(s.run_until([&] { return has_print(a, "restrictions:"); }, 10000)) << proxy.process.output();
        ASSERT_TRUE(join_through_menu(s, b, server.port())) << proxy.process.output() << server.output();
        const int bravo_skin = 1312 + b.serverdata.player_num;
        const int alpha_skin = 1312 + a.serverdata.player_num;
        EXPECT_TRUE(s.run_until([&] { return a.configstrings[bravo_skin] == c.alpha_sees; }, 5000))
            << a.configstrings[bravo_skin];
        // Bravo forces nothing and sees Alpha as the server names him.
        EXPECT_TRUE(s.run_until([&] { return b.configstrings[alpha_skin] == "Alpha\\male/grunt"; }, 5000))
            << b.configstrings[alpha_skin];

        a.send_userinfo("\\name\\Alphonse\\skin\\male/grunt\\rate\\25000\\msg\\1\\hand\\2\\fov\\90");
        EXPECT_TRUE(s.run_until([&] { return a.configstrings[alpha_skin] == "Alphonse\\male/grunt"; }, 5000));
        const std::size_t from = server.output().size();
        server.command("dumpuser Alphonse");
        EXPECT_TRUE(server.wait_for_output("V0.50", 5000, from)) << server.output().substr(from);
        const std::string dump = server.output().substr(from);
        // The pair stands on a line of its own: "Wexal2", blanks, "V0.50".
        const std::size_t marker = dump.find("\nWexal2 ");
        ASSERT_NE(marker, std::string::npos) << dump;
        const std::string line = dump.substr(marker + 1, dump.find('\n', marker + 1) - marker - 1);
        EXPECT_TRUE(line.ends_with("V0.50") && line.find_first_not_of(' ', 6) == line.size() - 5) << line;
        EXPECT_NE(dump.find("\nname "), std::string::npos) << dump;
        EXPECT_NE(dump.find("Alphonse\n"), std::string::npos) << dump;
        a.disconnect();
        b.disconnect();
        s.run_for(300);
        expect_clean_session(a, "Alpha");
        expect_clean_session(b, "Bravo");
    }
}

// A server running the ctf folder: the proxy tells the player the mod.
TEST(Q2proEndToEnd, CtfGameDirectoryIsReported)
{
    SKIP_WITHOUT_Q2PRO();
    Q2pro_Server server;
    ASSERT_TRUE(server.start({"+set", "game", "ctf"})) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2pro_ctf", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    Client a(proxy.port, named("Alpha", 3101));
    Session s{server, proxy, {&a}};
    a.connect();
    ASSERT_TRUE(s.run_until([&] { return a.in_game(); }, 20000)) << proxy.process.output() << server.output();
    EXPECT_EQ(a.serverdata.text, "ctf");
    EXPECT_TRUE(has_print(a, "CTF detected!"));
    EXPECT_TRUE(has_stufftext(a, "exec Wexal2_ctf.cfg\n"));
    a.disconnect();
    s.run_for(300);
}

// A say_team with macros reaches the other player with the health and
// armour the proxy tracked and the status marker with the slot byte of the
// player who asked.
TEST(Q2proEndToEnd, TeamLineArrivesExpandedWithItsStatusMarker)
{
    SKIP_WITHOUT_Q2PRO();
    Q2pro_Server server;
    ASSERT_TRUE(server.start()) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2pro_say_macros", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    Client a(proxy.port, named("Alpha", 1001));
    Client b(proxy.port, named("Bravo", 1002));
    Session s{server, proxy, {&a, &b}};
    ASSERT_TRUE(both_in_game(s, a, b, server.port())) << proxy.process.output() << server.output();
    s.run_for(500);

    a.string_command("say_team \"need %h %a %s\"");
    // The server relays the expanded line with Alpha's status marker; Bravo's
    // proxy reads the marker, shows the line without it in the chat colour
    // at level 2 and runs Bravo's "p_status" alias.
    auto in_chat_colour = [](std::string text) {
        for (char& c : text)
            if (c != '\n')
                c = static_cast<char>(c | 0x80);
        return text;
    };
    const std::string head = in_chat_colour("need ");
    auto heard = [&]() -> const Print* {
        for (const Print& p : b.prints)
            if (p.text.find(head) != std::string::npos)
                return &p;
        return nullptr;
    };
    ASSERT_TRUE(s.run_until([&] { return heard() != nullptr; }, 5000)) << server.output();
    const Print line = *heard();
    EXPECT_NE(line.text.find(in_chat_colour("Alpha")), std::string::npos) << line.text;
    EXPECT_NE(line.text.find(in_chat_colour("need 100 0 ") + "\n"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find('\x7F'), std::string::npos) << line.text;
    EXPECT_EQ(line.level, 2);
    auto status_run = [](const Client& c) {
        for (const std::string& t : c.stufftexts)
            if (t.find("p_status\n") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(s.run_until([&] { return status_run(b); }, 3000));
    EXPECT_FALSE(status_run(a));
    a.disconnect();
    b.disconnect();
    s.run_for(300);
    expect_clean_session(a, "Alpha");
    expect_clean_session(b, "Bravo");
}

// A player whose game asks for uncompressed frames only ("cl_nodelta 1",
// as while a recording starts) reaches the intermission: every frame of it
// carries the freeze again, and the proxy still sends "p_mapend" once.
TEST(Q2proEndToEnd, IntermissionEndsTheMapOnce)
{
    SKIP_WITHOUT_Q2PRO();
    Q2pro_Server server;
    ASSERT_TRUE(server.start()) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2pro_intermission", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    Client a(proxy.port, named("Alpha", 1101));
    Session s{server, proxy, {&a}};
    a.set_nodelta(true);
    a.connect();
    ASSERT_TRUE(s.run_until([&] { return a.in_game() && a.frames.size() > 5; }, 20000)) << proxy.process.output();
    const std::size_t before = a.frames.size();
    server.command("timelimit 0.01");
    ASSERT_TRUE(s.run_until([&] { return a.player.pm_type == 4; }, 10000)) << server.output();
    const std::size_t frozen_from = a.frames.size();
    s.run_for(3000);
    int uncompressed = 0;
    for (std::size_t i = frozen_from; i < a.frames.size(); ++i)
        if (a.frames[i].deltaframe == -1)
            ++uncompressed;
    EXPECT_GT(uncompressed, 10);
    EXPECT_GT(frozen_from, before);
    EXPECT_EQ(std::count(a.stufftexts.begin(), a.stufftexts.end(), std::string("p_mapend\n")), 1)
        << proxy.process.output();
    a.disconnect();
    s.run_for(300);
    expect_clean_session(a, "Alpha");
}
