// The scripted QuakeWorld client on its own: its parser fed with datagrams
// given as bytes, and its handshake and netchan against a fake server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/message.h"
#include "support/process.h"
#include "support/qw_checksum.h"
#include "support/qw_client.h"

namespace {

// A server datagram: sequence, acknowledge, then the message bytes.
std::vector<std::uint8_t> server_packet(std::uint32_t sequence, std::uint32_t ack, std::string_view messages)
{
    std::vector<std::uint8_t> out(8 + messages.size());
    Message_Writer w(out.data(), out.size());
    w.write_long(static_cast<std::int32_t>(sequence));
    w.write_long(static_cast<std::int32_t>(ack));
    w.write_data(messages.data(), messages.size());
    return out;
}

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s.push_back(static_cast<char>(b));
    return s;
}
std::string text(std::string_view t) { return std::string(t) + std::string(1, '\0'); }

} // namespace

TEST(QwClientParser, ReadsEveryKindOfServerMessage)
{
    std::string m;
    m += bytes({1});                                      // nop
    m += bytes({8, 2}) + text("hello\n");                 // print
    m += bytes({3, 6, 25});                               // updatestat
    m += bytes({38, 15, 1, 0, 0, 0});                     // updatestatlong
    m += bytes({6, 0x0B, 0xC0, 200, 3, 9, 1, 0, 2, 0, 3, 0}); // sound with volume and attenuation
    m += bytes({6, 0x0B, 0x00, 9, 1, 0, 2, 0, 3, 0});     // sound without
    m += bytes({10, 1, 2, 3});                            // setangle
    m += bytes({12, 0}) + text("m");                      // lightstyle
    m += bytes({14, 0, 5, 0});                            // updatefrags
    m += bytes({16, 1, 0});                               // stopsound
    m += bytes({19, 1, 2, 0, 0, 0, 0, 0, 0});             // damage
    m += bytes({20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});    // spawnstatic
    m += bytes({22, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); // spawnbaseline
    m += bytes({23, 2, 7, 0, 0, 0, 0, 0, 0});             // temp_entity gunshot
    m += bytes({23, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); // lightning
    m += bytes({23, 3, 0, 0, 0, 0, 0, 0});                // explosion
    m += bytes({24, 0, 26}) + text("center");             // setpause, centerprint
    m += bytes({27, 28, 29, 0, 0, 0, 0, 0, 0, 1, 255, 0}); // killedmonster, foundsecret, spawnstaticsound
    m += bytes({31}) + text("the end");                   // finale
    m += bytes({32, 2, 33, 34, 35, 36, 0, 20, 0, 37, 0, 0, 0, 0, 0, 39, 1, 0}); // cdtrack .. muzzleflash
    m += bytes({40, 3, 7, 0, 0, 0}) + text("\\name\\other"); // updateuserinfo
    m += bytes({41, 0xFF, 0xFF, 0});                      // download: no such file
    m += bytes({41, 3, 0, 50, 'a', 'b', 'c'});            // download: three bytes
    // playerinfo: msec, a command with angle 1 and impulse, model, dead
    m += bytes({42, 1, 0x23, 0x02, 0, 0, 0, 0, 0, 0, 5, 13, 0x41, 0, 1, 7, 13, 3});
    m += bytes({43, 2, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}); // nails
    m += bytes({44, 3});                                  // chokecount
    m += bytes({45, 0}) + text("maps/box.bsp") + text("progs/player.mdl") + bytes({0, 0}); // modellist
    m += bytes({46, 0}) + text("misc/null.wav") + bytes({0, 0});                           // soundlist
    // packetentities: entity 1 with more bits (model, origin x), entity 2 removed
    m += bytes({47, 0x01, 0x82, 0x04, 9, 16, 0, 0x02, 0x40, 0, 0});
    m += bytes({48, 1, 0x05, 0x20, 3, 0, 0});             // deltapacketentities: entity 5, frame
    m += bytes({49, 0, 0, 0x16, 0x44, 50, 0, 0, 0x80, 0x3F}); // maxspeed, entgravity
    m += bytes({51, 3}) + text("team") + text("red");     // setinfo
    m += bytes({52}) + text("hostname") + text("box server"); // serverinfo
    m += bytes({53, 3, 0, 30, 1, 2, 3, 4, 5, 6, 7, 8, 9}); // updatepl, intermission
    m += bytes({9}) + text("echo hi\n");                  // stufftext
    m += bytes({11, 28, 0, 0, 0, 5, 0, 0, 0}) + text("ktx") + bytes({0x81}) + text("The Box") +
         std::string(40, '\0'); // serverdata last: it resets the lists

    Qw_Client c(1);
    auto p = server_packet(1, 0, m);
    EXPECT_TRUE(c.parse_packet(p.data(), p.size())) << c.failure();
    EXPECT_FALSE(c.parse_failed());
    ASSERT_EQ(c.prints().size(), 1u);
    EXPECT_EQ(c.prints()[0].level, 2);
    EXPECT_EQ(c.prints()[0].text, "hello\n");
    ASSERT_EQ(c.centerprints().size(), 1u);
    EXPECT_EQ(c.centerprints()[0], "center");
    ASSERT_EQ(c.stufftexts().size(), 1u);
    EXPECT_EQ(c.stufftexts()[0], "echo hi\n");
    EXPECT_EQ(c.userinfos().at(3), "\\name\\other");
    EXPECT_EQ(c.serverinfo().at("hostname"), "box server");
    EXPECT_EQ(c.gamedir(), "ktx");
    EXPECT_EQ(c.level_name(), "The Box");
    EXPECT_EQ(c.player_number(), 1);
    EXPECT_EQ(c.servercount(), 5);
    EXPECT_EQ(c.code_count(6), 2);
    EXPECT_EQ(c.code_count(23), 3);
    EXPECT_EQ(c.code_count(41), 2);
    for (int code : {1, 3, 8, 9, 10, 11, 12, 14, 16, 19, 20, 22, 24, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37,
                     38, 39, 40, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53})
        EXPECT_EQ(c.code_count(code), 1) << "code " << code;
    // The lists answered as a stock client does, the serverdata with the sound list.
    ASSERT_GE(c.commands_sent().size(), 3u);
    // The model list came first in this packet, then the sound list.
    EXPECT_EQ(c.commands_sent()[0], "prespawn 0 0 0");
    EXPECT_EQ(c.commands_sent()[1], "modellist 0 0");
    EXPECT_EQ(c.commands_sent().back(), "soundlist 5 0");
}

TEST(QwClientParser, FailsOnWhatItCannotReadAndKeepsTheBytes)
{
    struct Row {
        const char* what;
        std::string messages;
        std::size_t failure_at; // offset of the bad message in the messages
        const char* failure;
    };
    const Row rows[] = {
        {"unknown code after valid ones", bytes({1, 8, 2}) + text("x") + bytes({4, 1, 2}), 5, "unknown message code 4"},
        {"code 0", bytes({0}), 0, "unknown message code 0"},
        {"code 54", bytes({1, 54, 0}), 1, "unknown message code 54"},
        {"print without its end", bytes({8, 2, 'a', 'b'}), 0, "cannot read print"},
        {"temp entity type 14", bytes({23, 14, 0, 0, 0, 0, 0, 0}), 0, "cannot read temp_entity"},
        {"explosion cut short", bytes({23, 3, 0, 0, 0}), 0, "cannot read temp_entity"},
        {"fixed length cut short", bytes({1, 14, 0, 5}), 1, "cannot read updatefrags"},
        {"playerinfo for slot 40", bytes({42, 40, 0, 0, 0, 0, 0, 0, 0, 0}), 0, "cannot read playerinfo"},
        {"playerinfo command cut", bytes({42, 1, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x41, 0}), 0, "cannot read playerinfo"},
        {"entities without the end", bytes({47, 0x01, 0x02, 0x04, 9}), 0, "cannot read packetentities"},
        {"nails beyond the end", bytes({43, 3, 1, 2, 3, 4, 5, 6}), 0, "cannot read nails"},
        {"download beyond the end", bytes({41, 9, 0, 10, 'a'}), 0, "cannot read download"},
        {"model list without next", bytes({45, 0}) + text("a.mdl") + bytes({0}), 0, "cannot read modellist"},
        {"userinfo for slot 32", bytes({40, 32, 0, 0, 0, 0}) + text(""), 0, "cannot read updateuserinfo"},
        {"serverdata of protocol 27", bytes({11, 27, 0, 0, 0, 1, 0, 0, 0}) + text("qw") + bytes({0}) + text("m") +
                                          std::string(40, '\0'), 0, "serverdata for protocol 27"},
    };
    for (const Row& r : rows) {
        Qw_Client c(1);
        auto p = server_packet(1, 0, r.messages);
        EXPECT_FALSE(c.parse_packet(p.data(), p.size())) << r.what;
        EXPECT_TRUE(c.parse_failed()) << r.what;
        EXPECT_EQ(c.failure().rfind(r.failure, 0), 0u) << r.what << ": " << c.failure();
        std::vector<std::uint8_t> expected(p.begin() + 8 + static_cast<long>(r.failure_at), p.end());
        EXPECT_EQ(c.failure_bytes(), expected) << r.what;
    }
}

TEST(QwClientParser, DropsStaleAndDuplicatedPackets)
{
    Qw_Client c(1);
    auto first = server_packet(5, 0, bytes({8, 2}) + text("five"));
    auto old = server_packet(4, 0, bytes({8, 2}) + text("four"));
    auto again = server_packet(5, 0, bytes({8, 2}) + text("five again"));
    auto next = server_packet(6, 0, bytes({8, 2}) + text("six"));
    for (auto* p : {&first, &old, &again, &next})
        c.parse_packet(p->data(), p->size());
    ASSERT_EQ(c.prints().size(), 2u);
    EXPECT_EQ(c.prints()[0].text, "five");
    EXPECT_EQ(c.prints()[1].text, "six");
    EXPECT_EQ(c.packets_received(), 2);
}

namespace {

// A client datagram as the fake server sees it.
struct Client_Packet {
    std::uint32_t sequence = 0, ack = 0;
    int qport = 0;
    std::vector<std::uint8_t> payload;
    bool reliable() const { return sequence >> 31; }
    bool acks_reliable() const { return ack >> 31; }
    bool holds(std::string_view s) const
    {
        return std::search(payload.begin(), payload.end(), s.begin(), s.end()) != payload.end();
    }
};

} // namespace

TEST(QwClientNetchan, HandshakeQportReliableResendAndMoveChecksum)
{
    Test_Udp server;
    std::vector<std::string> connects;
    std::vector<Client_Packet> packets;
    int client_port = 0;
    auto serve = [&] {
        std::vector<std::uint8_t> d;
        int from = 0;
        while (server.receive(d, 0, &from)) {
            client_port = from;
            if (d.size() >= 4 && d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF) {
                std::string t(d.begin() + 4, d.end());
                if (t == "getchallenge\n")
                    server.send_to(from, connectionless("c4242\n"));
                else if (t.rfind("connect ", 0) == 0) {
                    connects.push_back(t);
                    server.send_to(from, connectionless("j"));
                }
                continue;
            }
            Message_Reader r(d.data(), d.size());
            Client_Packet p;
            p.sequence = static_cast<std::uint32_t>(r.read_long());
            p.ack = static_cast<std::uint32_t>(r.read_long());
            p.qport = r.read_ushort();
            p.payload.assign(d.begin() + static_cast<long>(r.position()), d.end());
            if (!r.bad())
                packets.push_back(p);
        }
    };
    Qw_Client_Options options;
    options.qport = 12345;
    options.idle = serve;
    Qw_Client c(server.port(), options);
    ASSERT_TRUE(c.connect(3000));
    ASSERT_EQ(connects.size(), 1u);
    // One line, no extension announcements after the userinfo.
    EXPECT_EQ(connects[0].rfind("connect 28 12345 4242 \"\\name\\tester\\", 0), 0u) << connects[0];
    EXPECT_EQ(connects[0].find('\n'), connects[0].size() - 1) << connects[0];

    // "new" goes out reliably; the server acknowledges later packets without
    // having it (reliable bit of its acknowledge not flipped): it comes again.
    ASSERT_TRUE(c.run_until([&] { return packets.size() >= 3; }, 2000));
    const std::string cmd_new = bytes({4}) + text("new");
    EXPECT_TRUE(packets[0].reliable());
    EXPECT_TRUE(packets[0].holds(cmd_new));
    EXPECT_FALSE(packets[1].reliable());
    EXPECT_FALSE(packets[1].holds(cmd_new));
    // Packets the client sent before it read a server packet do not answer
    // it: the answer to server packet n is the first one acknowledging n.
    auto answering = [&](std::uint32_t server_sequence) {
        for (std::size_t i = 0; i < packets.size(); ++i)
            if ((packets[i].ack & 0x7FFFFFFF) == server_sequence)
                return i;
        return packets.size();
    };
    auto answers = [&](std::uint32_t server_sequence) {
        std::size_t n = 0;
        for (const Client_Packet& p : packets)
            n += (p.ack & 0x7FFFFFFF) == server_sequence;
        return n;
    };
    auto lost = server_packet(1, packets.back().sequence, "");
    server.send_to(client_port, lost.data(), lost.size());
    ASSERT_TRUE(c.run_until([&] { return answers(1) >= 1; }, 2000));
    const std::size_t resend = answering(1);
    EXPECT_TRUE(packets[resend].reliable());
    EXPECT_TRUE(packets[resend].holds(cmd_new));
    // Now acknowledged (bit flipped), and a reliable server packet: the
    // client stops resending and flips its own acknowledge bit.
    auto got = server_packet(0x80000002u, packets[resend].sequence | 0x80000000u, bytes({1}));
    server.send_to(client_port, got.data(), got.size());
    ASSERT_TRUE(c.run_until([&] { return answers(2) >= 3; }, 2000));
    for (std::size_t i = answering(2); i < packets.size(); ++i) {
        EXPECT_FALSE(packets[i].reliable()) << i;
        EXPECT_TRUE(packets[i].acks_reliable()) << i;
        EXPECT_EQ(packets[i].ack & 0x7FFFFFFF, 2u) << i;
    }

    // Every packet: the qport, rising sequences, and a move at its end whose
    // checksum the server would accept.
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const Client_Packet& p = packets[i];
        EXPECT_EQ(p.qport, 12345);
        if (i > 0) {
            EXPECT_EQ(p.sequence & 0x7FFFFFFF, (packets[i - 1].sequence & 0x7FFFFFFF) + 1);
        }
        ASSERT_GE(p.payload.size(), 9u);
        const std::uint8_t* move = p.payload.data() + p.payload.size() - 9;
        EXPECT_EQ(move[0], 3);
        EXPECT_EQ(move[1], qw_move_checksum(move + 2, 7, p.sequence & 0x7FFFFFFF)) << i;
    }
}
