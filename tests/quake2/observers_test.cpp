// Quake 2 observers, driven in-process over real UDP sockets on 127.0.0.1:
// the sign-on command sequence and its bursts, the observed client found by
// its full id, the frame copy and its relay to two observers (each with its
// own numbering, acknowledgement and texts), the map change and the ways an
// observation ends, and the .observe, .observestop and .follow answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_filter.h"
#include "commands/dispatcher.h"
#include "core/config.h"
#include "core/main_loop.h"
#include "core/queues.h"
#include "core/udp.h"
#include "q2_fixture.h"
#include "quake2/observers.h"
#include "support/process.h"

using namespace q2test;

namespace {

class Q2Observers : public ::testing::Test {
protected:
    void SetUp() override
    {
        received_packet_time = 5000;
        q2_proxy = 1;
        q2_port = static_cast<u16>(free_udp_port());
        ASSERT_TRUE(proxy_setup());
        server = std::make_unique<Test_Udp>();
        player = std::make_unique<Test_Udp>();
        t = add_test_client(player->port(), 1);
        t->menu_on = 0;
        t->server_socket = get_and_bind_socket(0, &t->server_socket_addr, 8192);
        t->server_addr = loopback(server->port());
        t->state = CLIENT_CONNECTED_TO_SERVER;
        serve(t);
        Message_Builder b;
        b.serverdata(34, 77, 0, "baseq2", 2, "room").configstring(33, "maps/room.bsp");
        for (int i = 0; i < 30; ++i)
            b.configstring(1568 + i, std::string(100, static_cast<char>('a' + i)));
        analyse_for_player(b.bytes());
        Message_Builder alone;
        alone.configstring(1700, std::string(1200, 'L'));
        for (int i = 1; i <= 60; ++i) {
            Entity_State e;
            e.number = i;
            e.modelindex[0] = 1;
            e.origin = {8 * i, 0, 0};
            alone.spawnbaseline(e);
        }
        analyse_for_player(alone.bytes());
        t->in_game = 1;
    }
    void TearDown() override
    {
        remove_all_clients();
        proxy_close();
    }

    void serve(Client_Profile* c)
    {
        current_client = c->table_index;
        client = c;
        q2 = c->q2_data;
        client_state = c->state;
        received_game = 1;
    }
    void analyse_for_player(const Bytes& payload)
    {
        Bytes d(8, 0);
        d.insert(d.end(), payload.begin(), payload.end());
        t->packet_length = 8;
        q2_analyse_server_data(d.data(), static_cast<int>(d.size()));
        t->client_queue_length = 0;
    }

    // An observer on the proxy alone, with a socket of its own.
    Client_Profile* add_observer(std::unique_ptr<Test_Udp>& socket, bool observing)
    {
        socket = std::make_unique<Test_Udp>();
        Client_Profile* o = add_test_client(socket->port(), 1);
        o->menu_on = 0;
        o->state = CLIENT_CONNECTED;
        o->qport = 5;  // as its connect said
        if (observing) {
            o->state = CLIENT_OBSERVING;
            o->observe_id = t->client_id;
            o->q2_data->observe_time = received_packet_time;
        }
        return o;
    }

    // A datagram as the receive queue hands it out, from a port of 127.0.0.1.
    void deliver(const Bytes& bytes, int from_port, bool from_server)
    {
        Receive_Buffer& s = receive_buffers[0];
        s.from = loopback(from_port);
        std::memcpy(s.data, bytes.data(), bytes.size());
        s.length = static_cast<i32>(bytes.size());
        received_data = s.data;
        received_bytes = static_cast<u16>(bytes.size());
        received_client = from_server ? t->table_index : find_client_by_address(s.from);
        received_game = 1;
        received_from_server = from_server ? 1 : 0;
        proxy_handle_datagram(&s);
    }
    void from_server(u32 sequence, const Bytes& payload)
    {
        Bytes d(8, 0);
        Message_Writer w(d.data(), 8);
        w.write_long(static_cast<i32>(sequence));
        w.write_long(0);
        d.insert(d.end(), payload.begin(), payload.end());
        deliver(d, server->port(), true);
    }
    void from_observer(Test_Udp& socket, u32 sequence, const Bytes& payload)
    {
        Bytes d(10, 0);
        Message_Writer w(d.data(), 10);
        w.write_long(static_cast<i32>(sequence));
        w.write_long(0);
        w.write_short(5);
        d.insert(d.end(), payload.begin(), payload.end());
        deliver(d, socket.port(), false);
    }

    struct Datagram {
        u32 sequence = 0;
        u32 ack = 0;
        Server_Parse_Result messages;
        std::size_t size = 0;
    };
    static std::vector<Datagram> received(Test_Udp& socket)
    {
        std::vector<Datagram> out;
        Bytes data;
        int from = 0;
        while (socket.receive(data, 200, &from)) {
            Message_Reader r(data.data(), data.size());
            Datagram d;
            d.sequence = static_cast<u32>(r.read_long());
            d.ack = static_cast<u32>(r.read_long());
            d.messages = parse_server_messages(data.data() + 8, data.size() - 8);
            d.size = data.size();
            out.push_back(std::move(d));
        }
        return out;
    }
    static std::vector<std::string> texts(const Datagram& d, int code)
    {
        std::vector<std::string> out;
        for (const Server_Message& m : d.messages.messages)
            if (m.code == code) {
                std::string plain = m.text;
                for (char& c : plain)
                    c = static_cast<char>(c & 0x7F);
                out.push_back(plain);
            }
        return out;
    }

    // What a client was told last, read without the coloured set's bit 7:
    // the newest line of its menu's chat lines while its menu is on (where
    // the proxy's prints go then), else its last queued print.
    static std::string last_told(Client_Profile* c)
    {
        std::string text;
        if (c->menu_on == 1) {
            for (const Menu_Status_Line& line : c->chat_lines)
                if (line.text != nullptr)
                    text = line.text;
        } else {
            for (const Bytes& r : queue_records(c->client_queue, c->client_queue_length))
                if (!r.empty() && r[0] == svc_print)
                    text = record_text(r, 2);
        }
        for (char& ch : text)
            ch = static_cast<char>(ch & 0x7F);
        return text;
    }
    static void forget_chat_lines(Client_Profile* c)
    {
        for (Menu_Status_Line& line : c->chat_lines)
            own_free(&line.text);
    }

    std::unique_ptr<Test_Udp> server;
    std::unique_ptr<Test_Udp> player;
    Client_Profile* t = nullptr;
};

// The sign-on the observer's game client walks through, answered one
// command at a time: serverdata, configstrings in bursts of at most 1149
// counted bytes (one longer than a burst goes alone, and the exchange moves
// on), baselines, then "precache 42". A second sign-on command in the same
// packet is not answered, an init waits while the player is out of the
// game, and a player gone sends the observer back.
TEST_F(Q2Observers, SignOnCommandSequence)
{
    std::unique_ptr<Test_Udp> socket;
    Client_Profile* o = add_observer(socket, false);
    serve(o);
    start_observing(t);
    std::vector<std::string> commands;
    std::map<int, std::string> configstrings;
    std::vector<int> baselines;
    int serverdata = 0;
    // A begin of the map the client was loading before does not end the
    // sign-on.
    char early[] = "begin 7";
    analyse_console_command(early);
    EXPECT_EQ(o->state, CLIENT_START_OBSERVING);
    t->in_game = 0;
    char init[] = "observer_init";
    analyse_console_command(init);
    EXPECT_STREQ(o->q2_data->observer_command, "cmd observer_init\n");
    t->in_game = 1;
    for (int round = 0; round < 40; ++round) {
        const std::string command = o->q2_data->observer_command;
        commands.push_back(command);
        if (command.rfind("cmd ", 0) != 0)
            break;
        std::string text = command.substr(4, command.size() - 5);
        o->q2_data->observer_busy = 0;
        o->client_queue_length = 0;
        analyse_console_command(text.data());
        // Answered once per packet.
        char again[] = "observer_cs 0";
        analyse_console_command(again);
        int counted = 0;
        int strings = 0;
        for (const Bytes& r : queue_records(o->client_queue, o->client_queue_length)) {
            const Server_Parse_Result m = parse_server_messages(r);
            ASSERT_FALSE(m.failed) << m.reason;
            for (const Server_Message& msg : m.messages) {
                if (msg.code == svc_serverdata)
                    ++serverdata;
                if (msg.code == svc_configstring) {
                    EXPECT_EQ(configstrings.count(msg.index), 0u);
                    configstrings[msg.index] = msg.text;
                    counted += static_cast<int>(msg.text.size()) + 4;
                    ++strings;
                }
                if (msg.code == svc_spawnbaseline)
                    baselines.push_back(msg.index);
            }
        }
        EXPECT_TRUE(counted <= observer_burst_bytes || strings == 1) << command << " sent " << counted;
    }
    EXPECT_EQ(serverdata, 1);
    EXPECT_EQ(commands.at(0), "cmd observer_init\n");
    EXPECT_EQ(commands.at(1), "cmd observer_start\n");
    EXPECT_EQ(commands.at(2), "cmd observer_cs 0\n");
    EXPECT_EQ(commands.back(), "precache 42\n");
    // 31 strings of about 100 bytes and one of 1200: four rounds, the long
    // one alone.
    const long cs_rounds = std::count_if(commands.begin(), commands.end(),
                                         [](const std::string& c) { return c.rfind("cmd observer_cs", 0) == 0; });
    EXPECT_EQ(cs_rounds, 4);
    EXPECT_EQ(configstrings.size(), 32u);
    EXPECT_EQ(configstrings[1700], std::string(1200, 'L'));
    EXPECT_EQ(baselines.size(), 60u);

    // "begin" ends the sign-on.
    char begin[] = "begin 42";
    analyse_console_command(begin);
    EXPECT_EQ(o->state, CLIENT_OBSERVING);

    // The player gone: back to the proxy.
    start_observing(t);
    o->observe_id = t->client_id + 1000;
    o->q2_data->observer_busy = 0;
    o->client_queue_length = 0;
    analyse_console_command(init);
    EXPECT_EQ(o->state, CLIENT_CONNECTED);
    EXPECT_EQ(last_told(o), "client to observe not found!\n");
}

// An observer of client 257 does not watch client 1, whose id has the
// same lowest byte.
TEST_F(Q2Observers, ObservedClientIsFoundByItsFullId)
{
    set_client_id(t, 1);
    std::unique_ptr<Test_Udp> s1, s2;
    Client_Profile* other = add_observer(s1, false);
    set_client_id(other, 257);
    Client_Profile* o = add_observer(s2, true);
    o->observe_id = 257;
    serve(t);
    EXPECT_FALSE(check_for_observers());
    serve(other);
    EXPECT_TRUE(check_for_observers());
}

// Two observers get every server packet of the player as a frame that
// needs nothing before it: each in its own numbering, with its own
// acknowledgement (the reliable parity of its own packets, again in every
// frame) and only its own texts; the player's server stufftexts stay with
// him. An entity the frame removes is gone, one that enters is there.
TEST_F(Q2Observers, FramesReachEachObserverInItsOwnNumbering)
{
    std::unique_ptr<Test_Udp> s1, s2;
    Client_Profile* o1 = add_observer(s1, true);
    Client_Profile* o2 = add_observer(s2, true);
    o1->outgoing_sequence = 100;
    o2->outgoing_sequence = 500;
    // Observer 1 has sent one reliable packet.
    from_observer(*s1, 0x80000000u | 7, Message_Builder().clc_stringcmd("say .echo").bytes());
    from_observer(*s1, 8, {});
    print_to_client(o2, "for two\n", 2);

    auto frame = [&](int serverframe, int deltaframe, std::vector<int> moved, std::vector<int> removed) {
        Message_Builder b;
        b.stufftext("alias evil \"quit\"\n").print(2, "hello\n").frame(serverframe, deltaframe);
        Player_State ps;
        ps.flags = PS_M_ORIGIN;
        ps.origin = {1, 2, 3};
        b.playerinfo(ps);
        std::vector<Entity_Update> updates;
        for (int n : moved) {
            Entity_Update u;
            u.bits = U_ORIGIN1;
            u.state.number = n;
            u.state.origin = {8 * n + serverframe, 0, 0};
            updates.push_back(u);
        }
        for (int n : removed) {
            Entity_Update u;
            u.bits = U_REMOVE;
            u.state.number = n;
            updates.push_back(u);
        }
        b.packetentities(updates);
        return b.bytes();
    };
    from_server(1, frame(10, -1, {1, 2}, {}));
    from_server(2, frame(11, 10, {3}, {2}));
    const std::vector<Datagram> one = received(*s1);
    const std::vector<Datagram> two = received(*s2);
    ASSERT_EQ(one.size(), 2u);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(one[0].sequence & 0x7FFFFFFFu, 101u);
    EXPECT_EQ(one[1].sequence & 0x7FFFFFFFu, 102u);
    EXPECT_EQ(two[0].sequence & 0x7FFFFFFFu, 501u);
    EXPECT_EQ(two[1].sequence & 0x7FFFFFFFu, 502u);
    for (const Datagram& d : one) {
        EXPECT_EQ(d.ack, 0x80000000u | 8);
        EXPECT_FALSE(d.messages.failed) << d.messages.reason;
    }
    EXPECT_EQ(texts(two[0], svc_print), (std::vector<std::string>{"hello\n", "for two\n"}));
    EXPECT_NE(two[0].sequence & 0x80000000u, 0u);
    EXPECT_EQ(texts(two[1], svc_print), (std::vector<std::string>{"hello\n"}));
    for (const Datagram& d : two) {
        EXPECT_TRUE(texts(d, svc_stufftext).empty());
        std::vector<int> listed;
        for (const Server_Message& m : d.messages.messages) {
            if (m.code == svc_frame) {
                EXPECT_EQ(m.deltaframe, -1);
            }
            if (m.code == svc_playerinfo) {
                EXPECT_EQ(m.player.pm_type, 4);
                EXPECT_EQ(m.player.origin, (Vec3{1, 2, 3}));
            }
            if (m.code == svc_packetentities)
                for (const Entity_Update& u : m.entities)
                    listed.push_back(u.state.number);
        }
        const std::vector<int> expected = &d == &two[0] ? std::vector<int>{1, 2} : std::vector<int>{1, 3};
        EXPECT_EQ(listed, expected);
    }
    // The player's own packet went to him alone, with his server's texts
    // and none of an observer's: the observers' packets are built after his
    // has gone, in the same room.
    Bytes data;
    int port = 0;
    ASSERT_TRUE(player->receive(data, 200, &port));
    const std::string bytes(data.begin(), data.end());
    EXPECT_NE(bytes.find("alias evil \"quit\"\n"), std::string::npos);
    EXPECT_NE(bytes.find("hello\n"), std::string::npos);
    EXPECT_EQ(bytes.find("for two"), std::string::npos);
}

// Every datagram to an observer stays below the 1400 bytes a stock game
// client reads: a frame copy that grew past it (every entity written
// against its baseline) is split between messages, the frame with its
// player state and entities in one datagram, whose entity list is cut when
// it alone would pass the limit. Each datagram has the next sequence
// number; the observer's queued texts come through, with the reliable bit
// only on the datagram that carries them. A print the player gets joined
// reaches the observer as the server sent it.
TEST_F(Q2Observers, EveryDatagramStaysWithinTheGamesLimit)
{
    // Entities 61 to 120 join the baselines, so a frame can hold 120.
    Message_Builder more;
    for (int i = 61; i <= 120; ++i) {
        Entity_State e;
        e.number = i;
        e.modelindex[0] = 1;
        e.origin = {8 * i, 0, 0};
        more.spawnbaseline(e);
    }
    analyse_for_player(more.bytes());

    // An entity that differs from its baseline in every field.
    auto heavy = [](int n) {
        Entity_State base;
        base.number = n;
        base.modelindex[0] = 1;
        base.origin = {8 * n, 0, 0};
        Entity_State e = base;
        e.modelindex = {1, 2, 3, 4};
        e.frame = 300;
        e.skinnum = 0x10000;
        e.effects = 0x10000;
        e.renderfx = 0x10000;
        e.origin = {8 * n + 5, 77, 99};
        e.angles = {10, 20, 30};
        e.old_origin = {1, 2, 3};
        e.sound = 5;
        e.solid = 0x1234;
        return Entity_Update{entity_bits(e, base), e};
    };
    struct Case {
        const char* what;
        std::vector<std::string> prints;  // level 2, before the frame
        int entities;                     // 1 to n, each heavy
        bool text_queued;
        bool whole_list;                  // every entity reaches the observer
    };
    const std::vector<Case> cases = {
        {"prints and a frame", {std::string(500, 'a') + "\n", std::string(500, 'b') + "\n", "hel", "lo\n"}, 10, true, true},
        {"a frame alone past the limit", {}, 60, false, false},
        {"a full frame and a text behind it", {std::string(200, 'c') + "\n"}, 60, true, false},
        {"a small frame, no text", {}, 3, false, true},
    };
    std::unique_ptr<Test_Udp> s1;
    Client_Profile* o = add_observer(s1, true);
    u32 sequence = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        o->client_queue_length = 0;
        if (c.text_queued)
            print_to_client(o, "for you\n", 2);
        Message_Builder b;
        for (const std::string& text : c.prints)
            b.print(2, text);
        b.frame(static_cast<int>(sequence) + 10, -1);
        Player_State ps;
        ps.flags = PS_M_ORIGIN;
        ps.origin = {1, 2, 3};
        b.playerinfo(ps);
        std::vector<Entity_Update> updates;
        for (int n = 1; n <= c.entities; ++n)
            updates.push_back(heavy(n));
        b.packetentities(updates);
        const u32 before = o->outgoing_sequence;
        from_server(sequence++, b.bytes());
        const std::vector<Datagram> got = received(*s1);
        ASSERT_FALSE(got.empty());
        std::vector<std::string> prints;
        std::vector<int> listed;
        int frames = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Datagram& d = got[i];
            EXPECT_LT(d.size, 1400u);
            EXPECT_FALSE(d.messages.failed) << d.messages.reason;
            EXPECT_EQ(d.sequence & 0x7FFFFFFFu, before + 1 + i);
            const std::vector<std::string> texts_here = texts(d, svc_print);
            const bool carries_text = std::find(texts_here.begin(), texts_here.end(), "for you\n") != texts_here.end();
            EXPECT_EQ((d.sequence & 0x80000000u) != 0, carries_text) << "datagram " << i;
            prints.insert(prints.end(), texts_here.begin(), texts_here.end());
            bool frame_here = false;
            for (const Server_Message& m : d.messages.messages) {
                if (m.code == svc_frame) {
                    ++frames;
                    frame_here = true;
                }
                if (m.code == svc_playerinfo || m.code == svc_packetentities) {
                    EXPECT_TRUE(frame_here);  // read with the frame before it
                }
                if (m.code == svc_packetentities)
                    for (const Entity_Update& u : m.entities) {
                        listed.push_back(u.state.number);
                        // Against its baseline: every field but the model it shares.
                        Entity_State expected_state = heavy(u.state.number).state;
                        expected_state.modelindex[0] = 0;
                        EXPECT_EQ(u.state, expected_state);
                    }
            }
        }
        EXPECT_EQ(o->outgoing_sequence, before + got.size());
        EXPECT_EQ(frames, 1);
        std::vector<std::string> expected = c.prints;
        if (c.text_queued)
            expected.push_back("for you\n");
        EXPECT_EQ(prints, expected);
        EXPECT_EQ(o->client_queue_length, 0);
        // The list is the frame's entities in order, cut at its end only.
        ASSERT_FALSE(listed.empty());
        for (std::size_t i = 0; i < listed.size(); ++i)
            EXPECT_EQ(listed[i], static_cast<int>(i) + 1);
        if (c.whole_list)
            EXPECT_EQ(listed.size(), static_cast<std::size_t>(c.entities));
        else
            EXPECT_LT(listed.size(), static_cast<std::size_t>(c.entities));
    }
}

// The reliable bit marks a datagram that carries queued texts, and only
// such a datagram: a queue that holds a packet break first gives one frame
// without texts and unmarked, then the texts in the next, marked.
TEST_F(Q2Observers, ReliableBitOnlyWithQueuedTexts)
{
    std::unique_ptr<Test_Udp> s1;
    Client_Profile* o = add_observer(s1, true);
    add_to_client(o, nullptr, 0);
    print_to_client(o, "later\n", 2);
    struct Step {
        bool reliable;
        std::vector<std::string> prints;
    };
    const Step steps[] = {{false, {}}, {true, {"later\n"}}, {false, {}}};
    u32 sequence = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(sequence);
        Message_Builder b;
        b.frame(static_cast<int>(sequence) + 10, -1);
        Player_State ps;
        b.playerinfo(ps).packetentities({});
        from_server(sequence++, b.bytes());
        const std::vector<Datagram> got = received(*s1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ((got[0].sequence & 0x80000000u) != 0, step.reliable);
        EXPECT_EQ(texts(got[0], svc_print), step.prints);
    }
}

// An observer whose player leaves his server reads why before the proxy's
// menu takes him back: "Observed Player left the Server" comes after
// "cmd new" and before the packet breaks and "cmd say .menu_startup". (An
// observer that is another proxy gets it as a print in its queue; a game
// client with the menu on reads it among the menu's chat lines.)
TEST_F(Q2Observers, LeftTheServerIsToldBeforeTheMenuReturns)
{
    std::unique_ptr<Test_Udp> s1;
    Client_Profile* o = add_observer(s1, true);
    o->menu_on = 1;
    o->client_is_proxy = 1;
    t->state = CLIENT_DISCONNECTING_SERVER;
    from_server(1, Message_Builder().print(2, "bye\n").bytes());
    EXPECT_EQ(o->state, CLIENT_CONNECTED);
    std::vector<std::string> said;
    for (const Bytes& r : queue_records(o->client_queue, o->client_queue_length)) {
        if (r.empty()) {
            said.push_back("<break>");
            continue;
        }
        std::string text = record_text(r, r[0] == svc_print ? 2 : 1);
        for (char& c : text)
            c = static_cast<char>(c & 0x7F);
        said.push_back(text);
    }
    const std::vector<std::string> expected = {"cmd new\n", "Observed Player left the Server\n", "<break>", "<break>",
                                               "<break>", "<break>", "<break>", "cmd say .menu_startup\n"};
    EXPECT_EQ(said, expected);
}

// The server changes the map ("changing" without a reconnect message): the
// observers sign on again. The player leaves his server: they go back to
// the proxy. An observer without frames for more than ten seconds is sent
// back when its next packet comes.
TEST_F(Q2Observers, MapChangeLeavingAndTimeout)
{
    std::unique_ptr<Test_Udp> s1;
    Client_Profile* o = add_observer(s1, true);
    from_server(1, Message_Builder().stufftext("changing map=room2\n").bytes());
    EXPECT_EQ(o->state, CLIENT_START_OBSERVING);
    EXPECT_STREQ(o->q2_data->observer_command, "cmd observer_init\n");
    EXPECT_EQ(t->in_game, 0);
    std::vector<std::string> said;
    for (const Bytes& r : queue_records(o->client_queue, o->client_queue_length))
        said.push_back(record_text(r, r[0] == svc_print ? 2 : 1));
    EXPECT_NE(std::find(said.begin(), said.end(), "cmd new\n"), said.end());

    o->state = CLIENT_OBSERVING;
    o->client_queue_length = 0;
    t->state = CLIENT_DISCONNECTING_SERVER;
    from_server(2, Message_Builder().print(2, "bye\n").bytes());
    EXPECT_EQ(o->state, CLIENT_CONNECTED);
    said.clear();
    for (const Bytes& r : queue_records(o->client_queue, o->client_queue_length))
        if (!r.empty())
            said.push_back(record_text(r, r[0] == svc_print ? 2 : 1));
    ASSERT_GE(said.size(), 2u);
    for (char& c : said[said.size() - 2])
        c = static_cast<char>(c & 0x7F);
    // The notice, then the proxy's world again (the menu setting is on).
    EXPECT_EQ(said[said.size() - 2], "Observed Player left the Server\n");
    EXPECT_EQ(said.back(), "cmd say .menu_startup\n");

    o->state = CLIENT_OBSERVING;
    o->client_queue_length = 0;
    o->q2_data->observe_time = received_packet_time - 11;
    from_observer(*s1, 20, {});
    EXPECT_EQ(o->state, CLIENT_CONNECTED);
    EXPECT_EQ(last_told(o), "Observed Player is timing out!\n");

    // With the menu on, the observer back at the proxy is asked for the
    // menu map by "cmd", which the game forwards before it has a world.
    o->state = CLIENT_OBSERVING;
    o->menu_on = 1;
    o->client_queue_length = 0;
    o->q2_data->observe_time = received_packet_time - 11;
    from_observer(*s1, 21, {});
    EXPECT_EQ(o->state, CLIENT_CONNECTED);
    said.clear();
    for (const Bytes& r : queue_records(o->client_queue, o->client_queue_length))
        if (!r.empty())
            said.push_back(record_text(r, 1));
    EXPECT_NE(std::find(said.begin(), said.end(), "cmd say .menu_startup\n"), said.end());
}

// A player in the proxy's world with its menu observes another player; his
// menu goes off with the observed player's world. Every way the observation
// ends (he stops it, during the sign-on or while frames flow; the observed
// player leaves his server or is gone; no frame for eleven seconds) has his
// client ask for a new world and then brings the proxy's menu map, with his
// menu on again: without it, his client would wait for a world that never
// comes. With the proxy's menu off there is no menu map to bring.
TEST_F(Q2Observers, EveryEndOfAnObservationBringsBackTheProxysWorld)
{
    struct Way {
        const char* name;
        bool signed_on;  // the sign-on ended with "begin"
        std::function<void(Client_Profile*, Test_Udp&)> end;
    };
    u32 sequence = 1;
    const std::vector<Way> ways = {
        {".observestop while observing", true, [&](Client_Profile*, Test_Udp&) { execute_command(61, nullptr); }},
        {".observestop during the sign-on", false, [&](Client_Profile*, Test_Udp&) { execute_command(61, nullptr); }},
        {"the observed player is gone", false,
         [&](Client_Profile* o, Test_Udp&) {
             o->observe_id = static_cast<u8>(t->client_id + 100);
             char init[] = "observer_init";
             analyse_console_command(init);
         }},
        {"no frame for eleven seconds", true,
         [&](Client_Profile* o, Test_Udp& socket) {
             o->q2_data->observe_time = received_packet_time - 11;
             from_observer(socket, sequence++, {});
         }},
        {"the observed player leaves his server", true,
         [&](Client_Profile*, Test_Udp&) {
             t->state = CLIENT_DISCONNECTING_SERVER;
             from_server(sequence++, Message_Builder().print(2, "bye\n").bytes());
             t->state = CLIENT_CONNECTED_TO_SERVER;
         }},
    };
    for (const u8 menu_setting : {u8{1}, u8{0}}) {
        proxy_menu = menu_setting;
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.name) + (menu_setting == 1 ? ", menu on" : ", menu off"));
            std::unique_ptr<Test_Udp> socket;
            Client_Profile* o = add_observer(socket, false);
            o->menu_on = menu_setting;
            o->in_menu_map = 1;
            o->in_game = 1;
            serve(o);
            start_observing(t);
            if (way.signed_on) {
                // The sign-on's last command, "precache 42", answered.
                std::snprintf(o->q2_data->observer_command, sizeof o->q2_data->observer_command, "%s",
                              observer_last_command);
                char begin[] = "begin 42";
                analyse_console_command(begin);
                EXPECT_EQ(o->state, CLIENT_OBSERVING);
                EXPECT_EQ(o->menu_on, 0);
                o->q2_data->observe_time = received_packet_time;
            }
            o->client_queue_length = 0;
            way.end(o, *socket);
            serve(o);
            EXPECT_EQ(o->state, CLIENT_CONNECTED);
            EXPECT_EQ(o->in_game, 0);
            std::vector<std::string> stuffed;
            for (const Bytes& r : queue_records(o->client_queue, o->client_queue_length))
                if (!r.empty() && r[0] == svc_stufftext)
                    stuffed.push_back(record_text(r, 1));
            const auto asks = std::find(stuffed.begin(), stuffed.end(), "cmd new\n");
            EXPECT_NE(asks, stuffed.end());
            const bool menu_map = std::find(asks, stuffed.end(), "cmd say .menu_startup\n") != stuffed.end();
            EXPECT_EQ(menu_map, menu_setting == 1);
            EXPECT_EQ(o->menu_on, menu_setting);
        }
    }
    proxy_menu = 1;
}

// The refusals of .observe and .follow in their order, a start, and
// .observestop.
TEST_F(Q2Observers, ObserveFollowAndStopAnswer)
{
    std::unique_ptr<Test_Udp> s1, s2;
    Client_Profile* o = add_observer(s1, false);
    Client_Profile* idle = add_observer(s2, false);
    o->settings.echo = 1;
    auto run = [&](int id, const std::string& argument) {
        serve(o);
        o->client_queue_length = 0;
        forget_chat_lines(o);
        std::string copy = argument;
        execute_command(id, argument.empty() ? nullptr : copy.data());
        return last_told(o);
    };
    const std::string own = std::to_string(o->client_id);
    const std::string player_id = std::to_string(t->client_id);
    const std::string idle_id = std::to_string(idle->client_id);
    EXPECT_EQ(run(60, ""), "SYNTAX: .observe cid\nget the client id by using the\n.listclients command");
    EXPECT_EQ(run(60, own), "you can not follow yourself!\n");
    EXPECT_EQ(run(60, "999"), "unknown client id!\n");
    EXPECT_EQ(run(60, idle_id), "client is not connected to a server ...\n");
    t->in_game = 0;
    EXPECT_EQ(run(60, player_id), "client is changing the map\ntry again later!\n");
    t->in_game = 1;
    EXPECT_EQ(run(61, ""), "you are not observing a client!\n");
    EXPECT_EQ(run(60, player_id), "");
    EXPECT_EQ(o->state, CLIENT_START_OBSERVING);
    EXPECT_EQ(o->observe_id, t->client_id);
    EXPECT_EQ(run(61, ""), "observing stopped\n");
    EXPECT_EQ(o->state, CLIENT_CONNECTED);
    EXPECT_EQ(run(59, idle_id), "client is not connected to a server ...\n");
    EXPECT_EQ(run(59, player_id), "");
    EXPECT_EQ(o->state, CLIENT_CONNECTING_SERVER);
    EXPECT_EQ(o->server_addr.sin_port, t->server_addr.sin_port);
    o->state = CLIENT_CONNECTED_TO_SERVER;
    EXPECT_EQ(run(60, player_id), "first disconnect from your current connection!\n");
}

} // namespace
