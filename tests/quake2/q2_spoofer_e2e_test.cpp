// The built program between a scripted Quake 2 player on a remote address
// (10.0.0.2, in a network namespace of the test's own) and a real q2pro
// server, under a blind forger: a raw socket writes datagrams with the
// player's address, or the server's, as their source, and never reads what
// goes back there. Forged disconnects, ".connect"s and handshakes from the
// player's address, and a server datagram sprayed to every port the proxy
// may have opened towards the server, change nothing: the player plays on.
// The tests skip where the server is not built or no namespace can be made.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "q2pro_session.h"
#include "support/private_net.h"
#include "support/process.h"
#include "support/proxy_process.h"
#include "support/q2_client.h"
#include "support/q2pro.h"

using namespace q2test;

namespace {

constexpr const char* player_address = "10.0.0.2";
constexpr int player_qport = 3412;

std::string le32(std::uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A client packet: sequence and acknowledge words, the qport, one string
// command.
std::string client_packet(std::uint32_t sequence, int qport, const std::string& command)
{
    Message_Builder b;
    b.clc_stringcmd(command);
    const Bytes m = b.bytes();
    return le32(sequence) + le32(0) + static_cast<char>(qport & 0xFF) + static_cast<char>((qport >> 8) & 0xFF) +
           std::string(m.begin(), m.end());
}

// Datagrams that reached a socket since it was last read.
int waiting(Test_Udp& socket)
{
    int n = 0;
    std::string got;
    while (socket.receive(got, 0))
        ++n;
    return n;
}

// The ports the system hands out to sockets bound to port 0.
std::pair<int, int> ephemeral_ports()
{
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int first = 32768, last = 60999;
    in >> first >> last;
    return {first, last};
}

struct Relayed_Game {
    Private_Network net;
    Udp_Forger forger;
    Q2pro_Server server;
    Proxy_Process proxy;
    std::unique_ptr<Client> player;
    std::unique_ptr<Session> session;

    // The server, the proxy alone and the player signed on to it.
    ::testing::AssertionResult start(const std::string& name)
    {
        if (!forger.ready())
            return ::testing::AssertionFailure() << "no raw socket";
        if (!server.start())
            return ::testing::AssertionFailure() << server.output();
        if (!proxy.start(name, Proxy_Game::quake2))
            return ::testing::AssertionFailure() << proxy.process.output();
        Client_Options o = named("Victim", player_qport);
        o.address = player_address;
        player = std::make_unique<Client>(proxy.port, o);
        session = std::make_unique<Session>(Session{server, proxy, {player.get()}});
        player->connect();
        if (!session->run_until([&] { return player->netchan() != nullptr && player->netchan()->incoming_sequence() >= 3; },
                                10000))
            return ::testing::AssertionFailure() << "no sign-on\n" << proxy.process.output();
        return ::testing::AssertionSuccess();
    }
    // The player's own ".connect" to the server, and his game there.
    ::testing::AssertionResult enter_server()
    {
        player->say(".connect 127.0.0.1:" + std::to_string(server.port()));
        if (!session->run_until(
                [&] { return player->in_game() && player->configstrings[33] == "maps/room.bsp" && player->frames.size() > 5; },
                20000))
            return ::testing::AssertionFailure() << proxy.process.output() << server.output();
        return plays_on(500);
    }
    // A forged datagram from the player's address to the proxy.
    void forge(const std::string& datagram)
    {
        EXPECT_TRUE(forger.send(player_address, player->port(), "127.0.0.1", proxy.port, datagram));
    }
    // The number the player's next packet carries.
    std::uint32_t next_number() const { return player->netchan()->outgoing_sequence(); }
    // Whether the server acknowledges one of the player's own packets
    // numbered from `from` on (a few of them, within his next 40): his
    // stream goes on whatever came from his address meanwhile.
    ::testing::AssertionResult acknowledges_his_packets_from(std::uint32_t from)
    {
        auto his_own_acknowledged = [&] {
            const std::uint32_t ack = player->netchan()->incoming_acknowledged() & 0x7FFFFFFFu;
            return ack >= from + 3 && ack < next_number();
        };
        session->run_until([&] { return his_own_acknowledged() || next_number() >= from + 40; }, 5000);
        if (!his_own_acknowledged())
            return ::testing::AssertionFailure() << "acknowledged " << player->netchan()->incoming_acknowledged()
                                                 << " of his " << from << " to " << next_number();
        return ::testing::AssertionSuccess();
    }
    // Whether the player still gets the server's game a while later.
    ::testing::AssertionResult plays_on(int ms)
    {
        const std::size_t frames = player->frames.size();
        session->run_for(ms);
        if (!player->in_game() || player->frames.size() < frames + 3)
            return ::testing::AssertionFailure() << "frames " << frames << " -> " << player->frames.size();
        return ::testing::AssertionSuccess();
    }
};

} // namespace

// A relayed player's address is all a forger needs to send from it: with
// another qport, or with his qport and a number his stream is not at
// (behind, far ahead, or a few hundred ahead of the packet he has just
// sent), a "disconnect" drops nobody, a ".connect" sends him nowhere, a
// "say" reaches no one, and his next packets are taken as before; nor does
// a forged "getchallenge" and "connect" open a new connection at the
// server.
TEST(Q2SpooferEndToEnd, ForgedPacketsFromARelayedPlayersAddressDoNothing)
{
    SKIP_WITHOUT_Q2PRO();
    Relayed_Game g;
    if (!g.net.missing().empty())
        GTEST_SKIP() << g.net.missing();
    ASSERT_TRUE(g.start("q2_spoof_relayed"));
    Test_Udp bait;
    ASSERT_TRUE(g.enter_server());

    const std::string to_bait = "say .connect 127.0.0.1:" + std::to_string(bait.port());
    struct Forgery {
        const char* what;
        int qport;
        std::int64_t ahead;  // of the player's next number
        std::string command;
    };
    const std::vector<Forgery> forgeries = {
        {"another qport, a disconnect", player_qport + 1, 0, "disconnect"},
        {"another qport, a .connect", player_qport ^ 0x5555, 0, to_bait},
        {"his qport far ahead, a disconnect", player_qport, 1 << 30, "disconnect"},
        {"his qport far ahead, a .connect", player_qport, 100000, to_bait},
        {"his qport a few hundred ahead, right behind his last packet", player_qport, 250, "say FORGED ahead"},
        {"his qport behind, a disconnect", player_qport, -3, "disconnect"},
        {"his qport behind, a .connect", player_qport, -2, to_bait},
    };
    for (const Forgery& f : forgeries) {
        const std::size_t mark = g.server.output().size();
        const std::uint32_t next = g.next_number();
        g.forge(client_packet(static_cast<std::uint32_t>(next + f.ahead), f.qport, f.command));
        EXPECT_TRUE(g.acknowledges_his_packets_from(next)) << f.what;
        EXPECT_TRUE(g.plays_on(800)) << f.what;
        EXPECT_EQ(waiting(bait), 0) << f.what;
        const std::string said = g.server.output().substr(mark);
        EXPECT_EQ(said.find("Victim disconnected"), std::string::npos) << f.what << said;
        EXPECT_EQ(said.find("dropped"), std::string::npos) << f.what << said;
        EXPECT_EQ(said.find("FORGED"), std::string::npos) << f.what << said;
    }

    // A forged handshake: the proxy answers the challenge request itself
    // (to the player, whom the forger cannot read), and a connect without
    // that challenge goes nowhere.
    const std::size_t mark = g.server.output().size();
    g.forge(connectionless("getchallenge\n"));
    g.session->run_for(200);
    g.forge(connectionless("connect 34 " + std::to_string(player_qport) + " 12345 \"\\name\\Spoof\\rate\\25000\"\n"));
    EXPECT_TRUE(g.plays_on(1500));
    const std::string said = g.server.output().substr(mark);
    EXPECT_EQ(said.find("reconnected"), std::string::npos) << said;
    EXPECT_EQ(said.find("Spoof"), std::string::npos) << said;
    EXPECT_EQ(said.find("dropped"), std::string::npos) << said;
    g.player->disconnect();
    g.session->run_for(300);
}

// With the proxy alone, a forged ".connect" from the player's address has
// the proxy ask no server for a challenge; the player's own does.
TEST(Q2SpooferEndToEnd, AForgedConnectWithTheProxyAloneQueriesNoServer)
{
    SKIP_WITHOUT_Q2PRO();
    Relayed_Game g;
    if (!g.net.missing().empty())
        GTEST_SKIP() << g.net.missing();
    ASSERT_TRUE(g.start("q2_spoof_alone"));
    Test_Udp bait;
    const std::string to_bait = "say .connect 127.0.0.1:" + std::to_string(bait.port());
    g.forge(client_packet(g.next_number(), player_qport + 7, to_bait));
    g.forge(client_packet(g.next_number() + 50000, player_qport, to_bait));
    g.forge(client_packet(g.next_number() - 1, player_qport, to_bait));
    g.session->run_for(2000);
    EXPECT_EQ(waiting(bait), 0);
    g.player->say(".connect 127.0.0.1:" + std::to_string(bait.port()));
    std::string got;
    bool asked = false;
    for (int i = 0; i < 30 && !asked; ++i) {
        g.session->run_for(100);
        asked = bait.receive(got, 0) && got == connectionless("getchallenge\n");
    }
    EXPECT_TRUE(asked);
}

// One server datagram, forged from the server's address (every master
// lists it), sprayed to every port the system hands out for the proxy's
// sockets towards servers, with a number far ahead of the server's: the
// relayed player never sees its text and his game goes on.
TEST(Q2SpooferEndToEnd, AForgedServerDatagramSprayedToEveryPortReachesNoPlayer)
{
    SKIP_WITHOUT_Q2PRO();
    Relayed_Game g;
    if (!g.net.missing().empty())
        GTEST_SKIP() << g.net.missing();
    ASSERT_TRUE(g.start("q2_spoof_server"));
    ASSERT_TRUE(g.enter_server());

    Message_Builder print;
    print.print(2, "FORGED by the spray\n");
    const Bytes text = print.bytes();
    const auto [first, last] = ephemeral_ports();
    for (std::uint32_t sequence : {0x40000000u, 5000u, 0xC0000010u}) {
        const std::string datagram = le32(sequence) + le32(0) + std::string(text.begin(), text.end());
        int sent = 0;
        for (int port = first; port <= last; ++port)
            sent += g.forger.send("127.0.0.1", g.server.port(), "127.0.0.1", port, datagram) ? 1 : 0;
        EXPECT_EQ(sent, last - first + 1);
        EXPECT_TRUE(g.plays_on(1000)) << sequence;
    }
    EXPECT_FALSE(has_print(*g.player, "FORGED"));
    EXPECT_LT(g.player->netchan()->incoming_sequence() & 0x7FFFFFFFu, 1000000u);
    g.player->disconnect();
    g.session->run_for(300);
}

// A player with the proxy alone goes without a word (his game ended): a
// forger who knows his address and port keeps sending from there, with
// another qport, numbers behind his and far ahead, and new handshakes
// without the challenge. None of it is his, and 31 seconds after his last
// packet his place is free.
TEST(Q2SpooferEndToEnd, ForgedDatagramsKeepNoDepartedPlayersPlace)
{
    if (!Q2pro_Server::available())
        GTEST_SKIP() << "the q2pro dedicated server is not built";
    Relayed_Game g;
    if (!g.net.missing().empty())
        GTEST_SKIP() << g.net.missing();
    ASSERT_TRUE(g.start("q2_spoof_departed"));
    const std::uint32_t next = g.next_number();
    const int port = g.player->port();
    g.session.reset();
    g.player.reset();
    auto connected = [&](int count) {
        const std::size_t mark = g.proxy.process.output().size();
        g.proxy.process.write_input("s\n");
        return g.proxy.process.wait_for_output("]connected Clients  : " + std::to_string(count) + "\n", 3000, mark);
    };
    ASSERT_TRUE(connected(1)) << g.proxy.process.output();
    const std::string forged[] = {
        client_packet(next, player_qport + 1, "say hello"),
        client_packet(next - 2, player_qport, "say hello"),
        client_packet(next + 0x40000000u, player_qport, "say hello"),
        "\xFF\xFF\xFF\xFFgetchallenge\n",
        "\xFF\xFF\xFF\xFF" "connect 34 " + std::to_string(player_qport) + " 1 \"\\name\\Victim\"\n",
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(34);
    while (std::chrono::steady_clock::now() < until) {
        for (const std::string& d : forged)
            EXPECT_TRUE(g.forger.send(player_address, port, "127.0.0.1", g.proxy.port, d));
        g.proxy.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(connected(0)) << g.proxy.process.output();
}
