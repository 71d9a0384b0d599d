// The local server scan: the display line, the recording of QuakeWorld and
// Quake 2 answers into their lists, the answer time, the broadcast address
// and the scan commands and the menu's list.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>

#include <ctime>
#include <string>
#include <vector>

#include "commands/command_fixture.h"
#include "core/startup.h"
#include "core/udp.h"
#include "menu/menu_navigation.h"
#include "menu/menu_render.h"
#include "services/forwarding.h"
#include "services/local_scan.h"
#include "support/process.h"

namespace {

// An answer as it comes off the socket, with the NUL put behind it.
void record(const std::string& bytes, const sockaddr_in& from)
{
    std::vector<u8> data(bytes.begin(), bytes.end());
    data.push_back(0);
    add_server_info(data.data(), static_cast<int>(bytes.size()), from);
}

std::vector<std::string> rows_of(int game)
{
    std::vector<std::string> texts;
    Local_Server row{};
    for (int i = 0; local_server_copy(game, i, &row); ++i)
        texts.emplace_back(row.text);
    return texts;
}

std::string padded(const std::string& name) { return name + std::string(28 - name.size(), ' '); }

const std::string qw_three_players = "\xff\xff\xff\xffn\\maxclients\\8\\hostname\\My Server\\deathmatch\\1\n"
                                     "1 12 34 25 \"alpha\" \"\" 4 4\n"
                                     "2 0 12 30 \"beta\" \"\" 13 13\n"
                                     "3 7 48 28 \"gamma\" \"\" 0 0\n";

} // namespace

TEST(LocalScan, DisplayLineCutsAndPadsItsFields)
{
    struct Case {
        const char* what;
        std::string name;
        int players;
        std::string limit;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"short name padded", "My Server", 3, "8", padded("My Server") + " 3/8 "},
        {"40 characters cut to 28", std::string(40, 'x'), 0, "16", std::string(28, 'x') + " 0/16 "},
        {"two-digit count", "box", 12, "32", padded("box") + "12/32 "},
        {"empty name", "", 0, "4", std::string(28, ' ') + " 0/4 "},
        // A hostile player limit stays inside the row.
        {"4000-byte limit", "big", 1, std::string(4000, '9'), padded("big") + " 1/99999999 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char text[local_server_text_size];
        local_server_line(text, c.name, c.players, c.limit);
        EXPECT_EQ(std::string(text), c.line);
    }
}

TEST(LocalScan, AnswersAreRecordedInTheirGamesList)
{
    clear_local_servers();
    struct Case {
        const char* what;
        std::string answer;
        sockaddr_in from;
        std::vector<std::string> qw, q2;
    };
    const sockaddr_in a = ipv4_address("10.0.0.5", 27500);
    const sockaddr_in b = ipv4_address("10.0.0.6", 27910);
    const sockaddr_in c = ipv4_address("10.0.0.5", 27501);
    const std::vector<Case> cases = {
        {"QuakeWorld, three players", qw_three_players, a, {padded("My Server") + " 3/8 "}, {}},
        // The same server again: its line is replaced, not added.
        {"same server twice",
         "\xff\xff\xff\xffn\\hostname\\My Server\\maxclients\\8\n1 1 1 1 \"a\" \"\" 0 0\n", a,
         {padded("My Server") + " 1/8 "}, {}},
        {"Quake 2, no players", "\xff\xff\xff\xffprint\n\\hostname\\Q2 Box\\maxclients\\4\n", b,
         {padded("My Server") + " 1/8 "}, {padded("Q2 Box") + " 0/4 "}},
        // The last player line has no newline behind it.
        {"no trailing newline",
         "\xff\xff\xff\xffn\\hostname\\Other\\maxclients\\16\n1 1 1 1 \"a\"\n2 2 2 2 \"b\"", c,
         {padded("My Server") + " 1/8 ", padded("Other") + " 2/16 "}, {padded("Q2 Box") + " 0/4 "}},
        {"no player limit", "\xff\xff\xff\xffn\\hostname\\Nameless\n", ipv4_address("10.0.0.7", 27500),
         {padded("My Server") + " 1/8 ", padded("Other") + " 2/16 "}, {padded("Q2 Box") + " 0/4 "}},
        {"no host name", "\xff\xff\xff\xffprint\n\\maxclients\\4\n", ipv4_address("10.0.0.7", 27910),
         {padded("My Server") + " 1/8 ", padded("Other") + " 2/16 "}, {padded("Q2 Box") + " 0/4 "}},
        {"not an answer", "\xff\xff\xff\xffstatus\n\\hostname\\x\\maxclients\\4\n", ipv4_address("10.0.0.8", 1),
         {padded("My Server") + " 1/8 ", padded("Other") + " 2/16 "}, {padded("Q2 Box") + " 0/4 "}},
        {"no 0xFF header", "n\\hostname\\x\\maxclients\\4\n", ipv4_address("10.0.0.8", 2),
         {padded("My Server") + " 1/8 ", padded("Other") + " 2/16 "}, {padded("Q2 Box") + " 0/4 "}},
        // The host name ends at the next backslash or newline, the player
        // limit too; a 4000-byte limit does not overrun the row.
        {"hostile limit", "\xff\xff\xff\xffprint\n\\maxclients\\" + std::string(4000, '7') + "\\hostname\\Huge\n",
         ipv4_address("10.0.0.9", 27910),
         {padded("My Server") + " 1/8 ", padded("Other") + " 2/16 "},
         {padded("Q2 Box") + " 0/4 ", padded("Huge") + " 0/77777777 "}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        record(k.answer, k.from);
        EXPECT_EQ(rows_of(0), k.qw);
        EXPECT_EQ(rows_of(1), k.q2);
    }
    Local_Server row{};
    ASSERT_TRUE(local_server_copy(1, 0, &row));
    EXPECT_EQ(row.addr.sin_addr.s_addr, b.sin_addr.s_addr);
    EXPECT_EQ(row.addr.sin_port, b.sin_port);
    EXPECT_FALSE(local_server_copy(1, 2, &row));
    EXPECT_FALSE(local_server_copy(1, -1, &row));
    clear_local_servers();
    EXPECT_EQ(local_server_count(0), 0);
    EXPECT_EQ(local_server_count(1), 0);
}

TEST(LocalScan, ListsHoldAtMost999Servers)
{
    clear_local_servers();
    const std::string answer = "\xff\xff\xff\xffn\\hostname\\s\\maxclients\\8\n";
    for (int i = 0; i < 1005; ++i)
        record(answer, ipv4_address("10.1.0.1", 20000 + i));
    EXPECT_EQ(local_server_count(0), 999);
    Local_Server row{};
    ASSERT_TRUE(local_server_copy(0, 998, &row));
    EXPECT_EQ(ntohs(row.addr.sin_port), 20998);
    clear_local_servers();
}

// Answers are taken while a sweep runs and for a few seconds after a sweep
// or a refresh; a datagram at any other time fills no list.
TEST(LocalScan, AnswersAreTakenOnlyAfterAQuery)
{
    clear_local_servers();
    const std::string text = "\xff\xff\xff\xffn\\hostname\\late\\maxclients\\8\n";
    std::vector<u8> data(text.begin(), text.end());
    data.push_back(0);
    const int n = static_cast<int>(text.size());
    const u32 end = 50000;
    scan_answers_until = end;
    sl_in_progress = 0;
    struct Case {
        u32 now;
        bool sweeping;
        bool taken;
    };
    const std::vector<Case> cases = {{end - 5, false, true}, {end, false, true}, {end + 1, false, false},
                                     {end + 100, false, false}, {end + 100, true, true}};
    int port = 27500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        sl_in_progress = c.sweeping ? 1 : 0;
        const int before = local_server_count(0);
        EXPECT_EQ(take_scan_answer(data.data(), n, ipv4_address("10.2.0.1", port++), c.now), c.taken);
        EXPECT_EQ(local_server_count(0), before + (c.taken ? 1 : 0));
    }
    sl_in_progress = 0;
    clear_local_servers();
}

// The menu's refresh sends the 12-byte status query to the one server and
// keeps the answer time open for its reply.
TEST(LocalScan, RefreshQueriesOneServerAndAwaitsItsAnswer)
{
    world_ip = inet_addr("127.0.0.1");
    broadcast_socket = get_and_bind_socket(0, &scan_local_addr, 16384);
    ASSERT_NE(broadcast_socket, no_socket);
    sl_in_progress = 0;
    scan_answers_until = 0;
    Test_Udp server;
    const u32 now = static_cast<u32>(std::time(nullptr));
    refresh_local_server(ipv4_address("127.0.0.1", server.port()));
    std::string got;
    int from_port = 0;
    ASSERT_TRUE(server.receive(got, 3000, &from_port));
    EXPECT_EQ(got, std::string("\xff\xff\xff\xffstatus\n\0", 12));
    EXPECT_EQ(from_port, ntohs(scan_local_addr.sin_port));
    EXPECT_GE(scan_answers_until.load(), now + local_scan_answer_seconds);
    closesocket(broadcast_socket);
    broadcast_socket = no_socket;
    world_ip = 0;
}

// The broadcast address is that of the first interface which is up, not the
// loopback, not point-to-point and can broadcast, as the system's interface
// list names it; without one the default stays. Nothing is sent.
TEST(LocalScan, BroadcastAddressIsTheFirstSuitableInterfaces)
{
    u32 expected = 0xFFFFFFFFu;
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        const unsigned flags = i->ifa_flags;
        if (!(flags & IFF_UP) || (flags & IFF_LOOPBACK) || (flags & IFF_POINTOPOINT) || !(flags & IFF_BROADCAST) ||
            i->ifa_broadaddr == nullptr)
            continue;
        expected = reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr;
        break;
    }
    freeifaddrs(list);

    const socket_t s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(s, no_socket);
    broadcast_addr = sockaddr_in{};
    broadcast_addr.sin_family = AF_INET;
    broadcast_addr.sin_addr.s_addr = 0xFFFFFFFFu;
    get_broadcast_addr(s);
    closesocket(s);
    EXPECT_EQ(broadcast_addr.sin_addr.s_addr, expected)
        << ip_to_text(broadcast_addr.sin_addr.s_addr) << " vs " << ip_to_text(expected);
    EXPECT_EQ(broadcast_addr.sin_family, AF_INET);
}

TEST_F(Command_Test, ScanCommandsStartAScanAndListTheClientsGame)
{
    clear_local_servers();
    first->settings.echo = 1;
    sl_start_scan = 0;
    sl_in_progress = 1;
    run_command(42, nullptr);
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"local scan is already in progress\n"});
    EXPECT_EQ(sl_start_scan, 0);
    sl_in_progress = 0;
    clear_queues(first);
    run_command(42, nullptr);
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"local scan initialised\n"});
    EXPECT_EQ(sl_start_scan, 1);
    sl_start_scan = 0;

    record(qw_three_players, ipv4_address("10.0.0.5", 27500));
    record("\xff\xff\xff\xffprint\n\\hostname\\Q2 Box\\maxclients\\4\n", ipv4_address("10.0.0.6", 27910));
    // A QuakeWorld client sees the QuakeWorld list only.
    clear_queues(first);
    run_command(43, nullptr);
    EXPECT_EQ(proxy_messages(first),
              (std::vector<std::string>{padded("My Server") + " 3/8 \n", "Server listed: 1\n"}));
    Client_Profile* q2_client = add_test_client(27002, 1);
    q2_client->settings.echo = 1;
    q2_client->menu_on = 0;
    serve(q2_client);
    run_command(43, nullptr);
    EXPECT_EQ(proxy_messages(q2_client),
              (std::vector<std::string>{padded("Q2 Box") + " 0/4 \n", "Server listed: 1\n"}));

    // The menu's list shows the same lists, by the client's game: one row,
    // highlighted as the cursor's and filled to the menu's 35 columns.
    const auto plain = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
        return text;
    };
    EXPECT_EQ(plain(generate_scan_local_list()), padded("Q2 Box") + " 0/4   \n");
    Local_Server row{};
    EXPECT_TRUE(local_server_copy(q2_client->game, 0, &row));
    EXPECT_EQ(ntohs(row.addr.sin_port), 27910);
    EXPECT_FALSE(local_server_copy(q2_client->game, 1, &row));
    serve(first);
    EXPECT_EQ(plain(generate_scan_local_list()), padded("My Server") + " 3/8   \n");
    // A running scan keeps the menu's list from being used.
    clear_queues(first);
    sl_in_progress = 1;
    menu_scan_local_select();
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"new serverscan is in progress\ntry again ...\n"});
    sl_in_progress = 0;

    clear_local_servers();
    clear_queues(first);
    run_command(43, nullptr);
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"Server listed: 0\n"});
}

TEST_F(Command_Test, ForwardingTargetIsShownAndSetByCommand)
{
    sockaddr_in start{};
    start.sin_family = AF_INET;
    start.sin_addr.s_addr = inet_addr("10.0.0.1");
    start.sin_port = htons(27500);
    fw_set_target(start);
    first->settings.echo = 1;
    struct Case {
        const char* argument;
        std::string shown;
        const char* ip;
        int port;
    };
    const std::vector<Case> cases = {
        {nullptr, "forwarding to 10.0.0.1:27500\n", "10.0.0.1", 27500},
        {"10.0.0.2", "new forwarding IP set to 10.0.0.2:27500\n", "10.0.0.2", 27500},
        {"10.0.0.3:27910", "new forwarding IP set to 10.0.0.3:27910\n", "10.0.0.3", 27910},
        {"no.such.host", "illegal IP Address\n", "10.0.0.3", 27910},
        {nullptr, "forwarding to 10.0.0.3:27910\n", "10.0.0.3", 27910},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument != nullptr ? c.argument : "none");
        clear_queues(first);
        run_command(48, c.argument);
        EXPECT_EQ(proxy_messages(first), std::vector<std::string>{c.shown});
        EXPECT_EQ(fw_target().sin_addr.s_addr, inet_addr(c.ip));
        EXPECT_EQ(ntohs(fw_target().sin_port), c.port);
    }
}
