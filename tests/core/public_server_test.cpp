// The proxy's own answers to status, info, ping, "k" and rcon on its game
// ports, and the heartbeats of a public proxy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/config.h"
#include "core/public_server.h"
#include "core/udp.h"
#include "core_fixture.h"
#include "support/process.h"

namespace {

std::string built(int length) { return std::string(buffer, static_cast<std::size_t>(length)); }

std::string date_text() { return Proxy_Date; }

// The three listening sockets of the proxy on 127.0.0.1.
struct Listening {
    int qw = free_udp_port(), q2 = free_udp_port(), q3 = free_udp_port();
    bool bound = false;
    Listening()
    {
        reset_config();
        world_ip = htonl(0x7F000001);
        qw_proxy = q2_proxy = q3_proxy = 1;
        qw_port = static_cast<u16>(qw);
        q2_port = static_cast<u16>(q2);
        q3_port = static_cast<u16>(q3);
        bound = proxy_setup();
    }
    ~Listening()
    {
        remove_all_clients();
        proxy_close();
    }
    int port(int game) const { return game == 0 ? qw : game == 1 ? q2 : q3; }
};

// Hands the datagram from `from` to the main loop as a refill would. A
// stray datagram of another test on one of the listening ports (they are
// picked from a shared range) is passed over, not taken for it.
void offer(Test_Udp& from, int port, const std::string& bytes)
{
    from.send_to(port, bytes);
    for (int tries = 0; tries < 50; ++tries) {
        Receive_Buffer* slot = udp_receive();
        if (slot == nullptr)
            continue;
        if (ntohs(slot->from.sin_port) == from.port()) {
            proxy_handle_datagram(slot);
            return;
        }
    }
    FAIL() << "the datagram did not reach the proxy";
}

} // namespace

TEST(PublicServer, StatusAndHeartbeatTextsPerGame)
{
    struct Case {
        const char* name;
        const char* ident;
        const char* add;
        int (*build)();
        std::string expected;
    };
    const std::string os = OS_Ident;
    const std::string date = date_text();
    const std::string q2_head = "\\needpass\\0\\maxspectators\\0\\gamedate\\" + date +
                                "\\gamename\\Proxy\\maxclients\\255\\protocol\\34\\cheats\\0\\timelimit\\0\\dmflags\\16"
                                "\\deathmatch\\1\\version\\V0.50 " + os + "\\hostname\\Wexal2";
    const std::string qw_head = "n\\fraglimit\\666\\timelimit\\0\\teamplay\\0\\samelevel\\0\\maxclients\\255"
                                "\\maxspectators\\8\\hostname\\Wexal2 ";
    const std::string qw_tail = "\\deathmatch\\1\\spawn\\0\\watervis\\0\\*version\\2.33\\*progs\\21450\\map\\start"
                                "\\ProxyVersion\\V0.50 " + os;
    const std::vector<Case> cases = {
        {"qw plain", nullptr, nullptr, build_qw_status, qw_head + "public Proxy" + qw_tail + "\n"},
        {"qw ident and add", "Ivan's", " rocks", build_qw_status, qw_head + "Ivan's" + qw_tail + " rocks\n"},
        {"q2 plain", nullptr, nullptr, build_q2_status, "print\n\\mapname\\Wexal2" + q2_head + " public Proxy\n"},
        {"q2 ident and add", "Ivan's", "+", build_q2_status, "print\n\\mapname\\Wexal2" + q2_head + " Ivan's+\n"},
        {"q2 heartbeat", nullptr, nullptr, build_q2_heartbeat,
         "heartbeat\n\\mapname\\base1" + q2_head + ": public Proxy\n"},
        {"q2 heartbeat ident and add", "Ivan's", " 24/7", build_q2_heartbeat,
         "heartbeat\n\\mapname\\base1" + q2_head + ": Ivan's 24/7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_config();
        if (c.ident != nullptr)
            proxy_public_ident = own_strdup(c.ident);
        if (c.add != nullptr)
            proxy_public_add = own_strdup(c.add);
        EXPECT_EQ(built(c.build()), connectionless(c.expected) + '\0');
    }
    reset_config();
}

TEST(PublicServer, InfoLineIsThirtyNineCharactersWithTheCountRightAligned)
{
    struct Case {
        const char* ident;
        u8 clients;
        u8 max;
        std::string line;
    };
    const std::string name = "\xD7" "exal\xB2";
    const std::vector<Case> cases = {
        {nullptr, 1, 255, "info\n" + name + ": public Proxy" + std::string(8, ' ') + "1/255\n"},
        {"Ivan", 0, 8, "info\n" + name + ": Ivan" + std::string(18, ' ') + "0/8\n"},
        // A long host name is cut by the count.
        {"0123456789012345678901234567890123456789", 12, 255, "info\n" + name + ": 012345678901234567 12/255\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        reset_config();
        if (c.ident != nullptr)
            proxy_public_ident = own_strdup(c.ident);
        PROXY_MAX_CLIENTS = c.max;
        connected_clients = c.clients;
        const int length = build_q2_info();
        EXPECT_EQ(length, 44);
        EXPECT_EQ(c.line.size(), 39u);
        EXPECT_EQ(built(length), connectionless(c.line) + '\0');
        connected_clients = 0;
    }
    reset_config();
}

// Each query on each game port: the reply (none for "-") and whether the
// sender became a client.
TEST(PublicServer, QueriesAnsweredPerGameAndNoClientForThem)
{
    Listening proxy;
    ASSERT_TRUE(proxy.bound);
    struct Case {
        int game;
        u8 is_public;
        std::string query;
        std::string reply;  // "-": none
    };
    const std::vector<Case> cases = {
        {0, 0, connectionless("ping"), "\xff\xff\xff\xff" "ack"},
        {0, 0, connectionless("k"), "l"},
        {0, 0, connectionless("rcon secret quit"), connectionless("nBad rcon_password.\n") + '\0'},
        {0, 0, connectionless("status\n"), "status"},
        {1, 0, connectionless("ping"), "\xff\xff\xff\xff" "ack"},
        {1, 0, connectionless("info 34"), "-"},
        {1, 1, connectionless("info 34"), "info"},
        {1, 0, connectionless("status"), "status"},
        // Quake 3 queries are never answered, and no client comes of them.
        {2, 1, connectionless("getstatus"), "-"},
        {2, 1, connectionless("getinfo xxx"), "-"},
        {2, 1, connectionless("status"), "-"},
        {2, 1, connectionless("info 68"), "-"},
        {2, 1, connectionless("ping"), "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.game) + " " + c.query.substr(4));
        proxy_public = c.is_public;
        Test_Udp stranger;
        offer(stranger, proxy.port(c.game), c.query);
        std::string got;
        const bool answered = stranger.receive(got, c.reply == "-" ? 200 : 2000);
        if (c.reply == "-")
            EXPECT_FALSE(answered) << got;
        else if (c.reply == "status")
            EXPECT_TRUE(answered && got.find(c.game == 0 ? "\\ProxyVersion\\V0.50" : "\\protocol\\34") != std::string::npos)
                << got;
        else if (c.reply == "info")
            EXPECT_TRUE(answered && got.size() == 44 && got.compare(4, 5, "info\n") == 0) << got;
        else
            EXPECT_EQ(got, c.reply);
        EXPECT_EQ(connected_clients, 0);
    }
}

// A client's rcon goes on to its state handler; a stranger's gets the
// refusal only. Queries of a client relaying to a server are answered too.
TEST(PublicServer, RconOfAClientIsNotAnsweredAsAQuery)
{
    Listening proxy;
    ASSERT_TRUE(proxy.bound);
    Test_Udp game;
    offer(game, proxy.qw, qw_connect_request(game.port()));
    ASSERT_EQ(connected_clients, 1);
    std::string got;
    ASSERT_TRUE(game.receive(got, 2000));  // the acceptance
    offer(game, proxy.qw, connectionless("rcon secret quit"));
    EXPECT_FALSE(game.receive(got, 200)) << got;
    clients[0]->state = CLIENT_CONNECTED_TO_SERVER;
    offer(game, proxy.qw, connectionless("ping"));
    ASSERT_TRUE(game.receive(got, 2000));
    EXPECT_EQ(got, "\xff\xff\xff\xff" "ack");
}

TEST(PublicServer, HeartbeatTimingRule)
{
    struct Case {
        u8 is_public;
        u32 now;
        u32 last;
        bool due;
    };
    const u32 t = 1000000;
    const std::vector<Case> cases = {
        {1, t, 0, true},            // the first run after start-up
        {1, t, t - 299, false},
        {1, t, t - 300, true},
        {1, t, t, false},
        {0, t, 0, false},           // a proxy that is not public never sends
        {2, t, 0, false},
        {1, 5, 0xFFFFFE00u, true},  // unsigned difference across the wrap
        {1, 5, 0xFFFFFFF0u, false},
    };
    for (const Case& c : cases) {
        reset_config();
        proxy_public = c.is_public;
        last_heartbeat = c.last;
        EXPECT_EQ(heartbeat_due(c.now), c.due) << c.now << " " << c.last;
    }
    reset_config();
    last_heartbeat = 0;
}

// Rows in use get the heartbeat of their game, the others none, and a game
// whose first row is unused sends none at all.
TEST(PublicServer, HeartbeatsGoToTheRowsInUse)
{
    Listening proxy;
    ASSERT_TRUE(proxy.bound);
    Test_Udp qw_master1, qw_master3, q2_master2;
    auto row = [](int port) { return loopback(port); };
    qw_hb_addr[0] = row(qw_master1.port());
    qw_hb_addr[2] = row(qw_master3.port());
    q2_hb_addr[1] = row(q2_master2.port());  // the first Quake 2 row is unused
    proxy_public = 1;
    last_heartbeat = 0;
    received_packet_time = 1000000;
    heartbeat_step(received_packet_time);
    EXPECT_EQ(last_heartbeat, received_packet_time);
    std::string got;
    int from = 0;
    ASSERT_TRUE(qw_master1.receive(got, 2000, &from));
    EXPECT_EQ(got, "a\n28\n0\n");
    EXPECT_EQ(from, proxy.qw);
    ASSERT_TRUE(qw_master3.receive(got, 2000));
    EXPECT_EQ(got, "a\n28\n0\n");
    EXPECT_FALSE(q2_master2.receive(got, 200));
    // Not again within 300 seconds; the Quake 2 rows once the first is set.
    q2_hb_addr[0] = row(q2_master2.port());
    heartbeat_step(received_packet_time + 299);
    EXPECT_FALSE(qw_master1.receive(got, 200));
    heartbeat_step(received_packet_time + 300);
    ASSERT_TRUE(qw_master1.receive(got, 2000));
    ASSERT_TRUE(q2_master2.receive(got, 2000, &from));
    EXPECT_EQ(from, proxy.q2);
    EXPECT_EQ(got.compare(0, 14, "\xff\xff\xff\xff" "heartbeat\n"), 0);
    EXPECT_EQ(got.back(), '\0');
    ASSERT_TRUE(q2_master2.receive(got, 2000));  // rows 1 and 2 are one master here
    last_heartbeat = 0;
}
