// The scripted Quake 2 client connected straight to the scripted Quake 2
// server over real UDP on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "support/process.h"
#include "support/q2_client.h"
#include "support/q2_peers.h"
#include "support/q2_server.h"

using namespace q2test;

namespace {

bool sign_on(Server& server, Client& client)
{
    client.connect();
    return run_both(server, client, [&] { return client.in_game() && client.frames.size() >= 3; }, 5000);
}

bool has(const std::vector<std::string>& v, std::string_view s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

// The whole sign-on: handshake, "new", configstrings, baselines, precache,
// begin, frames; the server sees the userinfo, the qport and a say; the
// server's print reaches the client.
TEST(Q2Harness, SignOnAndChat)
{
    Server server;
    Client_Options co;
    co.userinfo = "\\name\\Tester\\skin\\female/athena\\rate\\25000\\fov\\100";
    co.qport = 4711;
    Client client(server.port(), co);
    ASSERT_TRUE(sign_on(server, client));

    EXPECT_EQ(client.challenge, 24680);
    ASSERT_FALSE(server.userinfos.empty());
    EXPECT_EQ(server.userinfos[0], co.userinfo);
    EXPECT_EQ(server.connect_protocol, 34);
    EXPECT_EQ(server.connect_qport, 4711);
    EXPECT_EQ(server.last_qport, 4711);
    EXPECT_EQ(server.qport_mismatches, 0);
    EXPECT_EQ(server.string_commands,
              (std::vector<std::string>{"new", "configstrings 7 0", "baselines 7 0", "begin 7"}));

    EXPECT_EQ(client.serverdata_count, 1);
    EXPECT_EQ(client.serverdata.protocol, 34);
    EXPECT_EQ(client.serverdata.servercount, 7);
    EXPECT_EQ(client.serverdata.text, "baseq2");
    EXPECT_EQ(client.serverdata.level_name, "The Edge");
    EXPECT_EQ(client.configstrings.at(0), "The Edge");
    EXPECT_EQ(client.configstrings.at(33), "maps/q2dm1.bsp");
    ASSERT_EQ(client.baselines.size(), 3u);
    EXPECT_EQ(client.baselines.at(300).effects, 0x10u);
    EXPECT_EQ(client.baselines.at(300).old_origin, (Vec3{90, 190, 290}));
    EXPECT_EQ(client.player.stats[1], 100);
    EXPECT_TRUE(client.parse_failures.empty());
    EXPECT_EQ(client.frames.front().deltaframe, -1);

    client.say("hello");
    server.print(3, "Grunt: hi there\n");
    ASSERT_TRUE(run_both(server, client, [&] {
        return has(server.string_commands, "say hello") && !client.prints.empty();
    }, 3000));
    EXPECT_EQ(client.prints[0].level, 3);
    EXPECT_EQ(client.prints[0].text, "Grunt: hi there\n");

    // Moves carry the last frame the client has; the server answers with
    // frames compressed against it.
    ASSERT_TRUE(run_both(server, client, [&] {
        return std::any_of(client.frames.begin(), client.frames.end(), [](const Frame_Seen& f) { return f.deltaframe > 0; });
    }, 3000));
    ASSERT_FALSE(server.moves.empty());
    EXPECT_GT(server.moves.back().lastframe, 100);
    EXPECT_EQ(server.moves.back().cmds[2].forward, 200);

    // Other texts the server stuffs are recorded, centerprints too.
    server.stufftext("exec Wexal2_baseq2.cfg\n");
    server.centerprint("Fight!");
    ASSERT_TRUE(run_both(server, client, [&] { return !client.centerprints.empty(); }, 3000));
    EXPECT_TRUE(has(client.stufftexts, "exec Wexal2_baseq2.cfg\n"));
    EXPECT_EQ(client.centerprints[0], "Fight!");
}

// Sequence numbers move as the netchan says: each side counts up by one
// from 1, acknowledges the peer's latest sequence, and marks reliable
// packets and acknowledgements in bit 31.
TEST(Q2Harness, SequenceNumbers)
{
    Server server;
    Client client(server.port());
    ASSERT_TRUE(sign_on(server, client));
    run_both(server, client, [] { return false; }, 300);
    // With the server quiet, the client's latest packets acknowledge the
    // last server packet it has.
    server.go_silent(true);
    run_both(server, client, [] { return false; }, 100);

    const Netchan* sc = server.netchan();
    const Netchan* cc = client.netchan();
    ASSERT_NE(sc, nullptr);
    ASSERT_NE(cc, nullptr);
    for (const std::vector<Packet_Header>* headers : {&sc->sent, &cc->sent}) {
        ASSERT_GT(headers->size(), 5u);
        for (std::size_t i = 0; i < headers->size(); ++i)
            EXPECT_EQ((*headers)[i].sequence & 0x7FFFFFFFu, i + 1);
    }
    // Loopback loses nothing: what was received is what was sent, in order.
    ASSERT_LE(cc->received.size(), sc->sent.size());
    for (std::size_t i = 0; i < cc->received.size(); ++i)
        EXPECT_EQ(cc->received[i].sequence, sc->sent[i].sequence);
    EXPECT_EQ(cc->dropped(), 0);

    // The reliable acknowledgement bit the client sends is the parity of
    // the reliable packets it has received; its acknowledge number is the
    // server's latest sequence.
    std::size_t reliable = std::count_if(cc->received.begin(), cc->received.end(),
                                         [](const Packet_Header& h) { return (h.sequence & 0x80000000u) != 0; });
    EXPECT_EQ(reliable, 3u);  // serverdata, configstrings, baselines
    EXPECT_EQ(sc->reliable_resends, 0);
    const Packet_Header& last = cc->sent.back();
    EXPECT_EQ(last.acknowledge & 0x7FFFFFFFu, cc->received.back().sequence & 0x7FFFFFFFu);
    EXPECT_EQ((last.acknowledge >> 31) != 0, reliable % 2 == 1);
    EXPECT_EQ(last.qport, 3412);

    // The server has every client packet in order, each with the qport.
    for (std::size_t i = 0; i + 1 < sc->received.size(); ++i)
        EXPECT_EQ((sc->received[i + 1].sequence & 0x7FFFFFFFu), (sc->received[i].sequence & 0x7FFFFFFFu) + 1);
}

// A lost datagram that carried reliable data is sent again; the client
// gets the serverdata exactly once and still signs on.
TEST(Q2Harness, LostReliableIsResent)
{
    Server server;
    Client client(server.port());
    client.connect();
    ASSERT_TRUE(run_both(server, client, [&] { return server.stage() == Server_Stage::connected; }, 3000));
    server.lose_outgoing(1);  // the answer to "new"
    ASSERT_TRUE(run_both(server, client, [&] { return client.in_game() && !client.frames.empty(); }, 5000));
    EXPECT_GE(server.netchan()->reliable_resends, 1);
    EXPECT_EQ(client.serverdata_count, 1);
    EXPECT_GE(client.netchan()->received.front().sequence & 0x7FFFFFFFu, 2u);
    EXPECT_EQ(std::count(server.string_commands.begin(), server.string_commands.end(), "new"), 1);
}

// A malformed server message is reported with its bytes; the messages
// before it arrive and the client carries on.
TEST(Q2Harness, MalformedMessageReported)
{
    Server server;
    Client client(server.port());
    ASSERT_TRUE(sign_on(server, client));

    Message_Builder b;
    b.print(2, "before\n").temp_entity(31).nop();
    server.send_unreliable(b.bytes());
    ASSERT_TRUE(run_both(server, client, [&] { return !client.parse_failures.empty(); }, 3000));
    const Server_Parse_Result& f = client.parse_failures[0];
    EXPECT_TRUE(f.failed);
    ASSERT_GE(f.offending.size(), 2u);
    EXPECT_EQ(f.offending[0], svc_temp_entity);
    EXPECT_EQ(f.offending[1], 31);
    ASSERT_FALSE(client.prints.empty());
    EXPECT_EQ(client.prints[0].text, "before\n");

    // A print whose text runs to the end of the datagram, without its zero.
    server.send_unreliable({svc_print, 2, 'c', 'u', 't'});
    std::size_t frames = client.frames.size();
    ASSERT_TRUE(run_both(server, client, [&] { return client.parse_failures.size() >= 2; }, 3000));
    ASSERT_TRUE(run_both(server, client, [&] { return client.frames.size() > frames + 2; }, 3000));
    EXPECT_TRUE(client.in_game());
}

// The connectionless side: exact challenge bytes, the refusals of a wrong
// protocol and a wrong challenge, and the status reply.
TEST(Q2Harness, ConnectionlessReplies)
{
    Server_Options so;
    so.status_players = {"12 50 \"Grunt\"", "3 120 \"Major\""};
    Server server(so);
    Test_Udp peer;
    struct Case {
        std::string request;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"getchallenge\n", "challenge 24680"},
        {"connect 33 1 24680 \"\\name\\a\"\n", "print\nServer is version 3.20.\n"},
        {"connect 34 1 999 \"\\name\\a\"\n", "print\nBad challenge.\n"},
        {"connect 34\n", "print\nBad connect.\n"},
        {std::string("status\0", 7),
         "print\n\\hostname\\Scripted Q2\\maxclients\\8\\gamename\\baseq2\\mapname\\q2dm1\n12 50 \"Grunt\"\n3 120 \"Major\"\n"},
        {"connect 34 77 24680 \"\\name\\b\"\n", "client_connect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        peer.send_to(server.port(), connectionless(c.request));
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (got.empty() && std::chrono::steady_clock::now() < end) {
            server.step(5);
            peer.receive(got, 5);
        }
        EXPECT_EQ(got, connectionless(c.reply));
    }
    EXPECT_EQ(server.status_replies, 1);
    EXPECT_EQ(server.connect_qport, 77);
    EXPECT_EQ(server.userinfos, std::vector<std::string>{"\\name\\b"});

    // A sequenced packet from another port with another qport is not the
    // client's.
    Test_Udp stranger;
    Netchan fake(true, 78);
    stranger.send_to(server.port(), fake.transmit({clc_stringcmd, 'n', 'e', 'w', 0}).data(), 15);
    server.run_for(50);
    EXPECT_EQ(server.foreign_datagrams, 1);
    EXPECT_TRUE(server.string_commands.empty());
}

// A map change signs the client on again; the server's disconnect and the
// client's own disconnect end the connection on both sides.
TEST(Q2Harness, MapChangeAndDisconnects)
{
    Server server;
    Client client(server.port());
    ASSERT_TRUE(sign_on(server, client));

    server.change_map("q2dm2", "Tokay's Towers");
    ASSERT_TRUE(run_both(server, client, [&] {
        return client.serverdata_count == 2 && client.in_game() && server.stage() == Server_Stage::spawned;
    }, 5000));
    EXPECT_EQ(client.serverdata.servercount, 8);
    EXPECT_EQ(client.configstrings.at(33), "maps/q2dm2.bsp");
    EXPECT_TRUE(has(server.string_commands, "begin 8"));
    EXPECT_EQ(std::count(server.string_commands.begin(), server.string_commands.end(), "new"), 2);

    server.disconnect_client();
    ASSERT_TRUE(run_both(server, client, [&] { return client.disconnects == 1; }, 3000));
    EXPECT_EQ(client.stage(), Client_Stage::disconnected);
    EXPECT_EQ(server.stage(), Server_Stage::empty);
    EXPECT_EQ(server.clients_dropped, 1);

    // The client comes back and leaves by itself.
    Client again(server.port());
    ASSERT_TRUE(sign_on(server, again));
    again.disconnect();
    ASSERT_TRUE(run_both(server, again, [&] { return server.stage() == Server_Stage::empty; }, 3000));
    EXPECT_EQ(server.clients_dropped, 2);
    EXPECT_EQ(server.string_commands.back(), "disconnect");

    // A stopped server answers nothing; a silent one neither.
    server.go_silent(true);
    Client third(server.port());
    third.connect();
    run_both(server, third, [] { return false; }, 200);
    EXPECT_EQ(third.stage(), Client_Stage::challenging);
    server.stop();
    server.run_for(10);
}
