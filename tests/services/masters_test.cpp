// The emulated masters without sockets: packets given as bytes, the answers
// and log lines compared byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/udp.h"
#include "services/ip_lists.h"
#include "services/masters.h"

using namespace std::string_literals;

namespace {

const std::string ff = "\xff\xff\xff\xff";

sockaddr_in address(u8 a, u8 b, u8 c, u8 d, u16 port)
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    const u8 parts[4] = {a, b, c, d};
    std::memcpy(&s.sin_addr.s_addr, parts, 4);
    s.sin_port = htons(port);
    return s;
}

// Log lines go to a scratch file through the verbose channel.
class Log_Capture {
public:
    Log_Capture()
    {
        file_ = std::tmpfile();
        saved_ = console_out;
        console_out = file_;
        verbose_print = &std::fprintf;
    }
    ~Log_Capture()
    {
        console_out = saved_;
        verbose_print = &fprintf_dummy;
        std::fclose(file_);
    }
    std::string take()
    {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char chunk[512];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
            text.append(chunk, n);
        std::fclose(file_);
        file_ = std::tmpfile();
        console_out = file_;
        return text;
    }

private:
    FILE* file_ = nullptr;
    FILE* saved_ = nullptr;
};

// The rows of one master as its thread would hold them.
struct Rows {
    Master_List* list = static_cast<Master_List*>(std::calloc(master_rows_step, sizeof(Master_List)));
    std::atomic<i32> count{0};
    Master_Rows rows{&list, master_rows_step, &count};
    ~Rows() { std::free(list); }
};

constexpr u32 now = 1'000'000;

// Feeds one packet (a NUL is put behind it as the thread does) and returns
// the answer.
std::string handle(const Master_Rules& m, Rows& r, const std::string& packet, const sockaddr_in& from,
                   u32 at = now, Master_Step* step = nullptr)
{
    std::vector<u8> data(packet.begin(), packet.end());
    data.push_back(0);
    u8 out[master_packet_max];
    Message_Writer answer(out, sizeof out);
    Master_Step s = master_handle_packet(m, r.rows, data.data(), packet.size(), from, at, answer);
    if (step != nullptr)
        *step = s;
    return std::string(reinterpret_cast<const char*>(out), answer.size());
}


// The answer a real server of the game gives the master's query (Tribes
// echoes the key of the query).
std::string server_answer(const Master_Rules& m, const std::string& query)
{
    if (&m == &master_rules(Master_Game::qw))
        return ff + "n\\hostname\\x\n";
    if (&m == &master_rules(Master_Game::hl))
        return ff + "I\x30x\0"s;
    if (&m == &master_rules(Master_Game::u))
        return "\\gamename\\unreal\\final\\";
    if (&m == &master_rules(Master_Game::t))
        return "a"s + query.substr(1, 2) + "b";
    return ff + "print\n\\hostname\\x\n";
}

// A heartbeat, and the server's answers where the master asks for them: to
// each query's own socket from the address asked (QuakeWorld "n", Quake 2
// and Kingpin "print", ...), or for Quake 3 "infoResponse" with the
// challenge asked for: what a real server does.
std::string beat(const Master_Rules& m, Rows& r, const std::string& packet, const sockaddr_in& from, u32 at = now)
{
    Master_Step step{};
    const std::string query = handle(m, r, packet, from, at, &step);
    if (step == Master_Step::verify) {
        const Master_Check& c = r.rows.checks[static_cast<std::size_t>(r.rows.new_check)];
        const std::string reply = server_answer(m, query);
        // Both queries, each from its own socket, are answered.
        for (int q = 0; q < master_check_queries; ++q) {
            u8 out[master_packet_max];
            Message_Writer again(out, sizeof out);
            master_check_answer(m, r.rows, r.rows.new_check, reinterpret_cast<const u8*>(reply.data()),
                                reply.size(), c.asked, at, again, q);
        }
        return "";
    }
    if (query.rfind(ff + "getinfo ", 0) == 0)
        return handle(m, r, ff + "infoResponse\n\\challenge\\" + query.substr(12) + "\\hostname\\x", from, at);
    return query;
}
// The server every list below holds: 10.0.0.1:27500.
const std::string entry = "\x0a\x00\x00\x01\x6b\x6c"s;
const std::string tribes_entry = "\x06\x0a\x00\x00\x01\x6c\x6b"s;

std::string tribes_template()
{
    // Packet 1 of 1, then the count of the fixed entries.
    std::string t = "\x10\x06\x01\x01\x02\x00\x00\x66\x00\x3f"s;
    for (int i = 0; i < 63; ++i)
        t += "\x06\x00\x00\x00\x00\x00\x00"s;
    return t;
}

} // namespace

// Each master's packet forms: what it answers, what it logs, what it counts.
// Every list holds one live server, not the one silent past the time-out nor
// the freed row.
TEST(Masters, PacketFormsOfEveryGame)
{
    struct Case {
        Master_Game game;
        std::string packet;
        std::string answer;
        std::string log;  // the event text behind "% -15s : %05d : "
        int registered;   // rows after the packet (3 before)
        int served;
        bool head_only = false;  // the answer begins with `answer`, three bytes in all
    };
    const std::string ack = ff + "ack";
    const std::string d_list = ff + "d\n" + entry;
    const std::string servers = ff + "servers " + entry;
    const Case cases[] = {
        // QuakeWorld
        // A new server's heartbeat is answered with the master's status
        // query; an answer that was not asked for lists nobody.
        {Master_Game::qw, "a\n\x00\x01"s, ff + "status\n", "", 3, 0},
        {Master_Game::qw, ff + "n\\hostname\\x\n", "", "", 3, 0},
        {Master_Game::qw, "c\n", d_list, "QW Serverlist request\n", 3, 1},
        {Master_Game::qw, "c", "", "", 3, 0},
        {Master_Game::qw, ff + "c\n", "", "", 3, 0},
        {Master_Game::qw, "C\n", "", "QW Shutdown\n", 3, 0},
        {Master_Game::qw, "k", "", "QW Startup\n", 3, 0},
        {Master_Game::qw, "k\0xyz"s, "", "QW Startup\n", 3, 0},
        {Master_Game::qw, "kx", "", "", 3, 0},
        // Quake 2
        {Master_Game::q2, ff + "heartbeat\n\\hostname\\x\n", ff + "status\n", "", 3, 0},
        {Master_Game::q2, ff + "print\n\\hostname\\x\n", "", "", 3, 0},
        {Master_Game::q2, "heartbeat\n", "", "", 3, 0},
        {Master_Game::q2, ff + "ping", ack, "Q2 Ping\n", 3, 0},
        {Master_Game::q2, ff + "shutdown", "", "Q2 Shutdown/Map change\n", 3, 0},
        {Master_Game::q2, "query", servers, "Q2 Serverlist request\n", 3, 1},
        {Master_Game::q2, "c\n", d_list, "Q2 Serverlist request\n", 3, 1},
        {Master_Game::q2, ff + "query", "", "", 3, 0},
        // Kingpin: as Quake 2, but a shutdown is not even logged
        // A new server is asked before it is listed, in every game.
        {Master_Game::kp, ff + "heartbeat\n", ff + "status\n", "", 3, 0},
        {Master_Game::kp, ff + "ping", ack, "KP Ping\n", 3, 0},
        {Master_Game::kp, ff + "shutdown", "", "", 3, 0},
        {Master_Game::kp, "query", servers, "KP Serverlist request\n", 3, 1},
        {Master_Game::kp, "c\n", d_list, "KP Serverlist request\n", 3, 1},
        // Quake 3 Arena: the list behind the connectionless header, ended by EOT
        {Master_Game::q3, ff + "heartbeat QuakeArena-1\n",
         ff + "getinfo " + std::to_string(address_challenge(address(192, 168, 1, 9, 27001))), "", 3, 0},
        {Master_Game::q3, ff + "infoResponse\n\\challenge\\1\\hostname\\x", "", "", 3, 0},
        {Master_Game::q3, ff + "getservers 68 empty full", ff + "getserversResponse\\" + entry + "\\EOT\0\0\0"s,
         "Q3A Serverlist request\n", 3, 1},
        {Master_Game::q3, "c\n", entry, "Q3A Serverlist request\n", 3, 1},
        {Master_Game::q3, "getservers 68", "", "", 3, 0},
        // Another master's answer is no request: two masters would answer
        // each other for ever.
        {Master_Game::q3, ff + "getserversResponse\\" + entry + "\\EOT\0\0\0"s, "", "", 3, 0},
        // Half-Life
        {Master_Game::hl, "q\x01", ff + "TSource Engine Query\0"s, "", 3, 0},
        {Master_Game::hl, "b\x01\x0a", ff + "TSource Engine Query\0"s, "", 3, 0},
        {Master_Game::hl, "q\x02", "", "", 3, 0},
        {Master_Game::hl, "query", servers, "HL Serverlist request\n", 3, 1},
        {Master_Game::hl, "c\n", d_list, "HL Serverlist request\n", 3, 1},
        // Unreal
        {Master_Game::u, "\\heartbeat\\7778\\gamename\\unreal", "\\status\\", "", 3, 0},
        {Master_Game::u, "\\ab\\ping\\", ack, "UR Ping\n", 3, 0},
        {Master_Game::u, "\\ab\\shutdown\\", "", "UR Shutdown/Map change\n", 3, 0},
        {Master_Game::u, "\\ping", "", "", 3, 0},
        {Master_Game::u, "query", servers, "UR Serverlist request\n", 3, 1},
        {Master_Game::u, "c\n", d_list, "UR Serverlist request\n", 3, 1},
        // Tribes
        // (The Tribes query ends in a key of its own: its first byte only.)
        {Master_Game::t, "\x10\x05\x00\x00"s, "`", "", 3, 0, true},
        {Master_Game::t, "\x10\x03\xff\xff\x00\x00"s, tribes_template() + tribes_entry,
         "Tribes Serverlist request\n", 3, 1},
        {Master_Game::t, "\x05", "", "", 3, 0},
    };
    Log_Capture log;
    // The browser is on this host: it gets the lists whole.
    const u32 saved_host_ip = host_ip;
    host_ip = address(192, 168, 1, 9, 0).sin_addr.s_addr;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.packet));
        const Master_Rules& m = master_rules(c.game);
        m.served->store(0);
        Rows r;
        // The live server, one silent past the time-out, one freed row.
        for (u8 i = 1; i <= 3; ++i)
            ASSERT_EQ(master_add_server(r.rows, address(10, 0, 0, i, 27500), now, "X"), Heartbeat_Result::recorded);
        r.list[0].heartbeat_time = now - 10;
        r.list[1].heartbeat_time = now - 906;
        r.list[2].heartbeat_time = 0;
        log.take();

        const std::string answer = handle(m, r, c.packet, address(192, 168, 1, 9, 27001));
        if (c.head_only)
            EXPECT_TRUE(answer.size() == 3 && answer.starts_with(c.answer)) << testing::PrintToString(answer);
        else
            EXPECT_EQ(answer, c.answer);
        std::string expected_log = c.log.empty() ? "" : "192.168.1.9     : 27001 : " + c.log;
        EXPECT_EQ(log.take(), expected_log);
        EXPECT_EQ(r.count.load(), c.registered);
        EXPECT_EQ(m.served->load(), c.served);
    }
    host_ip = saved_host_ip;
}

// A known server logs "Heartbeat"; a silent one drops out of the lists but
// keeps its row; a QuakeWorld shutdown frees the row; a new server takes a
// free row, and a timed-out one only once the rows are at their cap.
TEST(Masters, HeartbeatRowsAndTimeOut)
{
    Log_Capture log;
    const Master_Rules& qw = master_rules(Master_Game::qw);
    Rows r;
    const sockaddr_in a = address(10, 0, 0, 1, 27500);
    const sockaddr_in b = address(10, 0, 0, 2, 27500);
    const sockaddr_in same_ip_other_port = address(10, 0, 0, 1, 27501);
    const sockaddr_in browser = address(10, 0, 0, 9, 1000);
    // The browser is on this host: it gets the lists whole.
    const u32 saved_host_ip = host_ip;
    host_ip = browser.sin_addr.s_addr;
    const std::string list_a = ff + "d\n" + entry;
    const std::string empty = ff + "d\n";

    beat(qw, r, "a\n", a, now);
    EXPECT_EQ(log.take(), "10.0.0.1        : 27500 : QW Heartbeat (new)\n");
    beat(qw, r, "a\n", a, now + 100);
    EXPECT_EQ(log.take(), "10.0.0.1        : 27500 : QW Heartbeat\n");
    EXPECT_EQ(handle(qw, r, "c\n", browser, now + 100 + 905), list_a);
    EXPECT_EQ(handle(qw, r, "c\n", browser, now + 100 + 906), empty);
    // Back after the time-out: the same row.
    beat(qw, r, "a\n", a, now + 5000);
    EXPECT_EQ(log.take().find("QW Heartbeat\n") != std::string::npos, true);
    EXPECT_EQ(r.count.load(), 1);
    EXPECT_EQ(handle(qw, r, "c\n", browser, now + 5000), list_a);

    // Another port on the same address is another server.
    beat(qw, r, "a\n", same_ip_other_port, now + 5000);
    EXPECT_EQ(r.count.load(), 2);
    // "C\n" from elsewhere may be anyone's: the server is asked, and its
    // row is freed once it has not answered; the sender's row only, and
    // the next new server takes it.
    Master_Step step{};
    EXPECT_EQ(handle(qw, r, "C\n", a, now + 5001, &step), ff + "status\n");
    EXPECT_EQ(step, Master_Step::verify);
    EXPECT_EQ(handle(qw, r, "c\n", browser, now + 5001), ff + "d\n" + entry + "\x0a\x00\x00\x01\x6b\x6d"s);
    master_expire_checks(r.rows, now + 5001 + master_check_seconds);
    EXPECT_EQ(handle(qw, r, "c\n", browser, now + 5001), ff + "d\n" + entry + "\x0a\x00\x00\x01\x6b\x6d"s);
    master_expire_checks(r.rows, now + 5002 + master_check_seconds);
    EXPECT_EQ(handle(qw, r, "c\n", browser, now + 5001), ff + "d\n" + "\x0a\x00\x00\x01\x6b\x6d"s);
    beat(qw, r, "a\n", b, now + 5002);
    EXPECT_EQ(r.count.load(), 2);
    EXPECT_EQ(r.list[0].addr.sin_addr.s_addr, b.sin_addr.s_addr);

    // Rows silent past the time-out stay their servers' while the rows may
    // still grow: a new server gets a row of its own.
    beat(qw, r, "a\n", a, now + 9000);
    EXPECT_EQ(r.count.load(), 3);
    EXPECT_EQ(r.list[0].addr.sin_addr.s_addr, b.sin_addr.s_addr);
    EXPECT_EQ(r.list[2].addr.sin_addr.s_addr, a.sin_addr.s_addr);
    EXPECT_EQ(r.list[2].addr.sin_port, a.sin_port);
    EXPECT_EQ(handle(qw, r, "c\n", browser, now + 9000), list_a);
    beat(qw, r, "a\n", b, now + 9001);
    EXPECT_EQ(log.take().find("QW Heartbeat\n") != std::string::npos, true);
    host_ip = saved_host_ip;
}

// The 101st server grows the rows to 200 and keeps the earlier ones; spoofed
// heartbeats from ever new addresses stop at master_max_rows live rows.
TEST(Masters, RowsGrowByHundredUpToTheCap)
{
    Rows r;
    for (int i = 0; i < 101; ++i)
        ASSERT_EQ(master_add_server(r.rows, address(10, 1, static_cast<u8>(i / 250), static_cast<u8>(i % 250), 27500),
                                    now, "QW"),
                  Heartbeat_Result::recorded);
    EXPECT_EQ(r.rows.capacity, 200);
    EXPECT_EQ(r.count.load(), 101);
    for (int i = 0; i < 101; ++i) {
        const u8* ip = reinterpret_cast<const u8*>(&r.list[i].addr.sin_addr.s_addr);
        ASSERT_EQ(ip[3], i % 250);
        ASSERT_EQ(r.list[i].heartbeat_time, now);
    }
    for (int i = 101; i < master_max_rows; ++i)
        ASSERT_EQ(master_add_server(r.rows, address(10, 2, static_cast<u8>(i / 250), static_cast<u8>(i % 250), 1),
                                    now, "QW"),
                  Heartbeat_Result::recorded);
    EXPECT_EQ(master_add_server(r.rows, address(10, 3, 0, 0, 1), now, "QW"), Heartbeat_Result::table_full);
    EXPECT_EQ(r.count.load(), master_max_rows);
    EXPECT_EQ(r.rows.capacity, master_max_rows);
    // Once they have timed out, a new server gets a row again.
    EXPECT_EQ(master_add_server(r.rows, address(10, 3, 0, 0, 1), now + 1000, "QW"), Heartbeat_Result::recorded);
    EXPECT_EQ(r.count.load(), master_max_rows);
}

// With the master firewall on, a banned sender gets no row and no answer;
// allowed senders and the firewall off record as usual.
TEST(Masters, FirewallRefusesBannedHeartbeats)
{
    ASSERT_TRUE(interprete_ip("10.1.*"));
    ASSERT_TRUE(add_ip(new_ip_list_entry, &ip_ban_list, &ip_ban_list_number));
    const Master_Rules& q2 = master_rules(Master_Game::q2);
    const std::string heartbeat = ff + "heartbeat\n";

    master_firewalling = 1;
    Rows r;
    // A refused heartbeat gets no text back: the refusal would go to
    // whatever address a forger names.
    EXPECT_EQ(handle(q2, r, heartbeat, address(10, 1, 2, 3, 27910)), "");
    EXPECT_EQ(r.count.load(), 0);
    EXPECT_EQ(beat(q2, r, heartbeat, address(10, 2, 2, 3, 27910)), "");
    EXPECT_EQ(r.count.load(), 1);
    master_firewalling = 0;
    EXPECT_EQ(beat(q2, r, heartbeat, address(10, 1, 2, 3, 27910)), "");
    EXPECT_EQ(r.count.load(), 2);
    cleanup_iplist(&ip_ban_list, &ip_ban_list_number);
}

// With more live servers than one answer can carry, every layout is cut at
// the last entry that fits into 4095 bytes and nothing is written behind.
TEST(Masters, ListsAreCutAtTheSizeLimit)
{
    struct Case {
        List_Form form;
        std::size_t prefix, entry_size, suffix;
    };
    const Case cases[] = {
        {List_Form::d_list, 6, 6, 0},   {List_Form::servers_list, 12, 6, 0}, {List_Form::q3_getservers, 23, 7, 6},
        {List_Form::q3_bare, 0, 6, 0},  {List_Form::tribes, 451, 7, 0},
    };
    Rows r;
    for (int i = 0; i < master_max_rows; ++i)
        ASSERT_EQ(master_add_server(r.rows, address(10, 4, static_cast<u8>(i / 250), static_cast<u8>(i % 250), 9),
                                    now, "Q2"),
                  Heartbeat_Result::recorded);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.form));
        std::vector<u8> out(master_packet_max + 16, 0xAA);
        Message_Writer w(out.data(), master_packet_max);
        master_write_list(w, r.list, r.count.load(), now, c.form);
        std::size_t fit = (master_packet_max - c.prefix - c.suffix) / c.entry_size;
        EXPECT_EQ(w.size(), c.prefix + fit * c.entry_size + c.suffix);
        EXPECT_GT(w.size() + c.entry_size, master_packet_max - c.suffix);
        EXPECT_FALSE(w.overflowed());
        for (std::size_t i = master_packet_max; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xAA);
        if (c.form == List_Form::q3_getservers) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()) + w.size() - 7, 7), "\\EOT\0\0\0"s);
        }
        // The last entry listed is the fit-th server.
        std::size_t last = c.prefix + (fit - 1) * c.entry_size + (c.form == List_Form::tribes ? 1 : 0);
        EXPECT_EQ(out[last + 2], (fit - 1) / 250);
        EXPECT_EQ(out[last + 3], (fit - 1) % 250);
    }
}

// An empty Quake 3 list is the header, the backslash and the end mark.
TEST(Masters, EmptyQuake3List)
{
    u8 out[master_packet_max];
    Message_Writer w(out, sizeof out);
    master_write_list(w, nullptr, 0, now, List_Form::q3_getservers);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), w.size()), ff + "getserversResponse\\EOT\0\0\0"s);
}

// The heartbeat of a new server in each game.
struct Game_Heartbeat {
    Master_Game game;
    std::string packet;
};
const Game_Heartbeat game_heartbeats[] = {
    {Master_Game::qw, "a\n"},
    {Master_Game::q2, ff + "heartbeat\n"},
    {Master_Game::kp, ff + "heartbeat\n"},
    {Master_Game::q3, ff + "heartbeat\n"},
    {Master_Game::hl, "q\x01"},
    {Master_Game::u, "\\heartbeat\\7778\\gamename\\unreal\\"},
    {Master_Game::t, "\x10\x05\x00\x00"s},
};

// Forged heartbeats (a sender that never answers the master's query) take
// no row, however many addresses they come from, and bring no more queries
// than the master's budget; a real server that answers is listed. One
// address lists at most master_rows_per_address servers and is asked about
// master_queries_per_minute new ones a minute; a Quake 3 answer must carry
// the challenge the master gave.
TEST(Masters, HeartbeatsAreLimitedAndNewServersVerified)
{
    for (const Game_Heartbeat& g : game_heartbeats) {
        SCOPED_TRACE(static_cast<int>(g.game));
        const Master_Rules& m = master_rules(g.game);
        const std::string& heartbeat = g.packet;
        Rows r;
        // 2,000 new sources get the share that is not kept; the same
        // sources beating again are heard from before and get the kept
        // share as well, no more.
        int queries = 0;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 2000; ++i)
                queries += handle(m, r, heartbeat,
                                  address(10, 9, static_cast<u8>(i / 250), static_cast<u8>(i % 250), 27500))
                               .empty()
                               ? 0
                               : 1;
            EXPECT_EQ(queries, static_cast<int>(round == 0 ? master_queries_burst - master_kept_queries_burst
                                                           : master_queries_burst));
        }
        EXPECT_EQ(r.count.load(), 0);
        // A second later the master asks again, about a real server too.
        beat(m, r, heartbeat, address(10, 0, 0, 1, 27500), now + 1);
        EXPECT_EQ(r.count.load(), 1);
        // Known and live: the next heartbeat refreshes without a query.
        EXPECT_EQ(handle(m, r, heartbeat, address(10, 0, 0, 1, 27500), now + 120), "");
        EXPECT_EQ(r.list[0].heartbeat_time, now + 120);

        // Five servers on one address: four are listed.
        for (u16 port = 1; port <= 5; ++port)
            beat(m, r, heartbeat, address(10, 0, 0, 2, port), now + 60 * port);
        EXPECT_EQ(r.count.load(), 5);
        // Heartbeats forged from other ports of an address spend nothing of
        // the server at its own port: each port is asked on its own, the
        // server's port after them too, and none of them is listed unasked.
        for (int i = 0; i < 6; ++i)
            EXPECT_FALSE(handle(m, r, heartbeat, address(10, 0, 0, 3, static_cast<u16>(100 + i)), now + 600).empty())
                << i;
        // The server itself, beating each second: asked at once, then
        // master_queries_per_minute times at the most in its first minute
        // and as often again as its budget fills.
        int asked = 0;
        for (u32 t = 0; t < 60; ++t) {
            const bool query = !handle(m, r, heartbeat, address(10, 0, 0, 3, 27500), now + 600 + t).empty();
            EXPECT_TRUE(query || t > 0);
            asked += query ? 1 : 0;
        }
        EXPECT_GE(asked, static_cast<int>(master_queries_per_minute));
        EXPECT_LE(asked, 2 * static_cast<int>(master_queries_per_minute));
        EXPECT_EQ(r.count.load(), 5);
    }
    // A Quake 3 answer with another challenge lists nobody.
    const Master_Rules& q3 = master_rules(Master_Game::q3);
    Rows r;
    const sockaddr_in server = address(10, 0, 0, 4, 27960);
    const std::string query = handle(q3, r, ff + "heartbeat QuakeArena-1\n", server);
    ASSERT_EQ(query, ff + "getinfo " + std::to_string(address_challenge(server)));
    const std::string wrong = std::to_string(static_cast<u32>(address_challenge(server)) ^ 1u);
    handle(q3, r, ff + "infoResponse\n\\challenge\\" + wrong + "\\hostname\\x", server);
    handle(q3, r, ff + "infoResponse\n\\hostname\\x", server);
    EXPECT_EQ(r.count.load(), 0);
    handle(q3, r, ff + "infoResponse\n\\hostname\\x\\challenge\\" + query.substr(12), server);
    EXPECT_EQ(r.count.load(), 1);
}

// A server waiting for the master's query is asked once however many
// heartbeats it sends, and two addresses of one /24 do not reset each
// other's limit; when every place waits, newcomers are not asked and no
// waiting server is pushed out.
TEST(Masters, OneQueryPerWaitingServerAndNoneIsPushedOut)
{
    const Master_Rules& qw = master_rules(Master_Game::qw);
    {
        Rows r;
        int queries = 0;
        for (int i = 0; i < 1000; ++i)
            for (u8 host : {1, 2})
                queries += handle(qw, r, "a\n", address(10, 7, 7, host, 27500),
                                  now + i * master_check_seconds / 1000)
                               .empty()
                               ? 0
                               : 1;
        // One each: while its query waits a server is not asked again.
        EXPECT_EQ(queries, 2);
        // Past that, a few a minute: the address's own limit, which the
        // other address of its /24 never resets.
        for (u32 second = master_check_seconds + 1; second < 60; ++second)
            for (int i = 0; i < 20; ++i)
                for (u8 host : {1, 2})
                    queries += handle(qw, r, "a\n", address(10, 7, 7, host, 27500), now + second).empty() ? 0 : 1;
        EXPECT_GT(queries, 2);
        EXPECT_LE(queries, 2 * 2 * static_cast<int>(master_queries_per_minute));
    }
    Rows r;
    std::vector<sockaddr_in> waiting;
    // Each beats twice: the second heartbeat of one not asked at the first
    // takes the share kept for servers heard from before.
    for (u32 second = 0; second <= master_check_seconds; ++second)
        for (int i = 0; i < 60; ++i)
            for (int beat_again = 0; beat_again < 2; ++beat_again) {
                const sockaddr_in a = address(10, 8, static_cast<u8>(second), static_cast<u8>(i), 27500);
                if (!handle(qw, r, "a\n", a, now + second).empty())
                    waiting.push_back(a);
            }
    EXPECT_EQ(waiting.size(), static_cast<std::size_t>(master_checks));
    // The first one asked still counts when its answer comes last.
    int check = -1;
    for (int i = 0; i < master_checks; ++i)
        if (r.rows.checks[static_cast<std::size_t>(i)].addr.sin_addr.s_addr == waiting.front().sin_addr.s_addr)
            check = i;
    ASSERT_GE(check, 0);
    const std::string reply = ff + "n\\hostname\\x\n";
    u8 out[master_packet_max];
    Message_Writer again(out, sizeof out);
    EXPECT_EQ(master_check_answer(qw, r.rows, check, reinterpret_cast<const u8*>(reply.data()), reply.size(),
                                  waiting.front(), now + master_check_seconds, again, 0),
              Check_Step::first_of_two);
    EXPECT_EQ(r.count.load(), 0);
    EXPECT_EQ(master_check_answer(qw, r.rows, check, reinterpret_cast<const u8*>(reply.data()), reply.size(),
                                  waiting.front(), now + master_check_seconds, again, 1),
              Check_Step::listed);
    EXPECT_EQ(r.count.load(), 1);
}

// Only the game's answers to both queries from the address and port asked
// list a server, and only while the check waits; anything from another
// source voids the check; Half-Life's challenge is asked again once.
TEST(Masters, CheckAnswersFromTheAddressAsked)
{
    struct Case {
        const char* name;
        Master_Game game;
        std::string heartbeat;
        std::string reply;       // "" for the game's usual answer
        int from_port_change;    // the answer's port against the one asked
        int from_host_change;
        u32 delay;
        Check_Step step;
    };
    const Case cases[] = {
        {"qw answer", Master_Game::qw, "a\n", "", 0, 0, 0, Check_Step::listed},
        {"qw answer late", Master_Game::qw, "a\n", "", 0, 0, master_check_seconds + 1, Check_Step::not_it},
        {"qw from another port", Master_Game::qw, "a\n", "", 1, 0, 0, Check_Step::voided},
        {"qw from another host", Master_Game::qw, "a\n", "", 0, 1, 0, Check_Step::voided},
        {"qw not a status", Master_Game::qw, "a\n", ff + "print\nx", 0, 0, 0, Check_Step::not_it},
        {"q2 answer", Master_Game::q2, ff + "heartbeat\n", "", 0, 0, 0, Check_Step::listed},
        {"q2 a qw answer", Master_Game::q2, ff + "heartbeat\n", ff + "n\\x", 0, 0, 0, Check_Step::not_it},
        {"kp answer", Master_Game::kp, ff + "heartbeat\n", "", 0, 0, 0, Check_Step::listed},
        {"hl answer", Master_Game::hl, "q\x01", "", 0, 0, 0, Check_Step::listed},
        {"hl old answer", Master_Game::hl, "q\x01", ff + "m127.0.0.1:27015\0"s, 0, 0, 0, Check_Step::listed},
        {"hl challenge", Master_Game::hl, "q\x01", ff + "A\x01\x02\x03\x04"s, 0, 0, 0, Check_Step::ask_again},
        {"unreal answer", Master_Game::u, "\\heartbeat\\7778\\gamename\\unreal\\", "", 0, 0, 0, Check_Step::listed},
        {"unreal from the heartbeat's port", Master_Game::u, "\\heartbeat\\7778\\gamename\\unreal\\", "",
         27001 - 7778, 0, 0, Check_Step::voided},
        {"tribes answer", Master_Game::t, "\x10\x05\x00\x00"s, "", 0, 0, 0, Check_Step::listed},
        {"tribes another key", Master_Game::t, "\x10\x05\x00\x00"s, "other key", 0, 0, 0, Check_Step::not_it},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Master_Rules& m = master_rules(c.game);
        Rows r;
        Master_Step step{};
        const sockaddr_in server = address(10, 6, 0, 1, 27001);
        const std::string query = handle(m, r, c.heartbeat, server, now, &step);
        ASSERT_EQ(step, Master_Step::verify);
        const Master_Check& check = r.rows.checks[static_cast<std::size_t>(r.rows.new_check)];
        EXPECT_EQ(check.asked.sin_port, c.game == Master_Game::u ? htons(7778) : server.sin_port);
        sockaddr_in from = check.asked;
        from.sin_port = htons(static_cast<u16>(ntohs(from.sin_port) + c.from_port_change));
        from.sin_addr.s_addr = htonl(ntohl(from.sin_addr.s_addr) + static_cast<u32>(c.from_host_change));
        std::string reply = c.reply.empty() ? server_answer(m, query) : c.reply;
        if (c.reply == "other key")
            reply = "a"s + static_cast<char>(query[1] ^ 1) + query[2] + "b";
        u8 out[master_packet_max];
        Message_Writer again(out, sizeof out);
        // The first query's answer; a server is listed only at the second.
        EXPECT_EQ(master_check_answer(m, r.rows, r.rows.new_check, reinterpret_cast<const u8*>(reply.data()),
                                      reply.size(), from, now + c.delay, again, 0),
                  c.step == Check_Step::listed ? Check_Step::first_of_two : c.step);
        EXPECT_EQ(r.count.load(), 0);
        std::string second = reply;
        if (c.step == Check_Step::ask_again) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), again.size()),
                      ff + "TSource Engine Query\0\x01\x02\x03\x04"s);
            // The answer to the query asked again counts.
            second = ff + "I\x30x\0"s;
            EXPECT_EQ(master_check_answer(m, r.rows, r.rows.new_check, reinterpret_cast<const u8*>(second.data()),
                                          second.size(), from, now, again, 0),
                      Check_Step::first_of_two);
        }
        // The same answer to the second query: listed when the first was a
        // sound answer, and never once the check is void.
        const bool sound = c.step == Check_Step::listed || c.step == Check_Step::ask_again;
        EXPECT_EQ(master_check_answer(m, r.rows, r.rows.new_check, reinterpret_cast<const u8*>(second.data()),
                                      second.size(), from, now + c.delay, again, 1),
                  sound ? Check_Step::listed : Check_Step::not_it);
        EXPECT_EQ(r.count.load(), sound ? 1 : 0);
    }

    // One query answered twice lists nobody; a datagram from elsewhere to
    // a query's socket voids the check, and the server's answers after it
    // list nobody.
    const Master_Rules& qw = master_rules(Master_Game::qw);
    const std::string reply = ff + "n\\hostname\\x\n";
    const auto* bytes = reinterpret_cast<const u8*>(reply.data());
    u8 out[master_packet_max];
    Message_Writer again(out, sizeof out);
    for (const bool sweep : {false, true}) {
        SCOPED_TRACE(sweep);
        Rows r;
        const sockaddr_in server = address(10, 6, 0, 2, 27500);
        Master_Step step{};
        handle(qw, r, "a\n", server, now, &step);
        ASSERT_EQ(step, Master_Step::verify);
        const int check = r.rows.new_check;
        if (sweep)
            EXPECT_EQ(master_check_answer(qw, r.rows, check, bytes, reply.size(), address(10, 6, 0, 3, 27500), now,
                                          again, 1),
                      Check_Step::voided);
        else
            EXPECT_EQ(master_check_answer(qw, r.rows, check, bytes, reply.size(), server, now, again, 0),
                      Check_Step::first_of_two);
        EXPECT_EQ(master_check_answer(qw, r.rows, check, bytes, reply.size(), server, now, again, 0),
                  sweep ? Check_Step::not_it : Check_Step::first_of_two);
        EXPECT_EQ(r.count.load(), 0);
        EXPECT_EQ(master_check_answer(qw, r.rows, check, bytes, reply.size(), server, now, again, 1),
                  sweep ? Check_Step::not_it : Check_Step::listed);
        EXPECT_EQ(r.count.load(), sweep ? 0 : 1);
    }
    // Something at a socket that asks nobody voids the checks of its source
    // only.
    Rows r;
    const sockaddr_in forged = address(10, 6, 0, 4, 27500), other = address(10, 6, 0, 5, 27500);
    handle(qw, r, "a\n", forged, now);
    const int forged_check = r.rows.new_check;
    handle(qw, r, "a\n", other, now);
    const int other_check = r.rows.new_check;
    master_void_checks(r.rows, forged.sin_addr.s_addr, now);
    for (int q = 0; q < master_check_queries; ++q) {
        EXPECT_EQ(master_check_answer(qw, r.rows, forged_check, bytes, reply.size(), forged, now, again, q),
                  Check_Step::not_it);
        master_check_answer(qw, r.rows, other_check, bytes, reply.size(), other, now, again, q);
    }
    EXPECT_EQ(r.count.load(), 1);
    EXPECT_EQ(r.list[0].addr.sin_addr.s_addr, other.sin_addr.s_addr);
}

// List answers: a source that has not shown it receives (a browser
// elsewhere, or a forger naming a victim) gets the whole list, but its
// address no more than two a minute and all such sources together a few
// KiB a second; a source on this host or a listed server has a larger
// budget; each address has a budget of answer bytes that no other address
// spends, and all answers one more.
TEST(Masters, ListAnswersAreCutAndBudgeted)
{
    const Master_Rules& qw = master_rules(Master_Game::qw);
    Rows r;
    for (int i = 0; i < master_max_rows; ++i)
        ASSERT_EQ(master_add_server(r.rows, address(10, 4, static_cast<u8>(i / 250), static_cast<u8>(i % 250), 9),
                                    now, "QW"),
                  Heartbeat_Result::recorded);
    const sockaddr_in stranger = address(192, 0, 2, 1, 5000);
    const sockaddr_in server = address(10, 4, 0, 3, 27000);  // a listed server's address
    // A stranger gets the whole list twice, then nothing more that minute,
    // however often its address is named.
    EXPECT_EQ(handle(qw, r, "c\n", stranger).size(), 4092u);
    EXPECT_EQ(handle(qw, r, "c\n", stranger).size(), 4092u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(handle(qw, r, "c\n", stranger), "") << i;
    EXPECT_EQ(handle(qw, r, "c\n", stranger, now + 10), "");
    // A browser asking once a minute is always answered.
    for (int minute = 1; minute <= 3; ++minute)
        EXPECT_EQ(handle(qw, r, "c\n", stranger, now + 60 * minute).size(), 4092u) << minute;
    // The Tribes template goes to a stranger within the same budget.
    {
        Rows t;
        Master_Step step{};
        EXPECT_FALSE(handle(master_rules(Master_Game::t), t, "\x10\x03\xff\xff\x00\x00"s, stranger, now, &step).empty());
        EXPECT_EQ(step, Master_Step::answer);
    }
    // Many strangers at once: all of them together get no more than the
    // budget of such sources.
    {
        std::size_t bytes = 0;
        int answers = 0;
        for (int i = 0; i < 200; ++i) {
            const std::string a = handle(qw, r, "c\n", address(198, 51, 100, static_cast<u8>(i), 5000), now + 300);
            bytes += a.size();
            answers += a.empty() ? 0 : 1;
        }
        EXPECT_GE(answers, 1);
        EXPECT_LT(answers, 200);
        EXPECT_LE(bytes, master_unshown_global_burst);
    }
    // A listed server's address gets the list whole, within its budget:
    // 16 KiB at once, then 1 KiB a second.
    std::size_t bytes = 0;
    int answers = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string a = handle(qw, r, "c\n", server);
        bytes += a.size();
        answers += a.empty() ? 0 : 1;
    }
    EXPECT_EQ(answers, static_cast<int>(master_list_address_burst / 4092));
    EXPECT_LE(bytes, master_list_address_burst);
    EXPECT_EQ(handle(qw, r, "c\n", server, now + 3), "");
    EXPECT_EQ(handle(qw, r, "c\n", server, now + 4).size(), 4092u);
    // The budget is the address's own: another listed address is served,
    // until all answers together reach the master's budget.
    answers = 0;
    bytes = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string a = handle(qw, r, "c\n", address(10, 4, 0, static_cast<u8>(10 + i), 27000), now + 4);
        bytes += a.size();
        answers += a.empty() ? 0 : 1;
    }
    EXPECT_GE(answers, 1);
    EXPECT_LT(answers, 200);
    EXPECT_LE(bytes, master_list_global_burst);
    // A browser asking once a minute is always answered, whatever another
    // address asks.
    for (int minute = 1; minute <= 5; ++minute) {
        for (int i = 0; i < 50; ++i)
            handle(qw, r, "c\n", address(10, 4, 0, 200, 27000), now + 60 * minute);
        EXPECT_EQ(handle(qw, r, "c\n", server, now + 60 * minute).size(), 4092u) << minute;
    }
}

// A QuakeWorld shutdown from this host frees the row at once; from
// elsewhere (a forger naming a listed server) it asks the server, and the
// row is freed only when the server does not answer; a shutdown for a
// server that is not listed asks nobody.
TEST(Masters, ShutdownFromElsewhereAsksTheServer)
{
    enum class Then : u8 { nothing, server_answers, other_source_answers };
    struct Case {
        const char* name;
        bool from_this_host;
        Then then;
        bool freed;
    };
    const Case cases[] = {
        {"from this host", true, Then::nothing, true},
        {"from elsewhere, no answer", false, Then::nothing, true},
        {"from elsewhere, the server answers", false, Then::server_answers, false},
        {"from elsewhere, another source answers", false, Then::other_source_answers, false},
    };
    const Master_Rules& qw = master_rules(Master_Game::qw);
    const std::string reply = ff + "n\\hostname\\x\n";
    const u32 saved_host_ip = host_ip;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rows r;
        const sockaddr_in server = address(10, 5, 0, 1, 27500);
        host_ip = c.from_this_host ? server.sin_addr.s_addr : saved_host_ip;
        beat(qw, r, "a\n", server, now);
        ASSERT_EQ(r.count.load(), 1);
        Master_Step step{};
        const std::string query = handle(qw, r, "C\n", server, now + 10, &step);
        EXPECT_EQ(step, c.from_this_host ? Master_Step::go_on : Master_Step::verify);
        EXPECT_EQ(query, c.from_this_host ? "" : ff + "status\n");
        u8 out[master_packet_max];
        Message_Writer again(out, sizeof out);
        const auto* bytes = reinterpret_cast<const u8*>(reply.data());
        if (c.then == Then::server_answers) {
            EXPECT_EQ(master_check_answer(qw, r.rows, r.rows.new_check, bytes, reply.size(), server, now + 10, again),
                      Check_Step::kept);
        }
        if (c.then == Then::other_source_answers) {
            EXPECT_EQ(master_check_answer(qw, r.rows, r.rows.new_check, bytes, reply.size(),
                                          address(10, 5, 0, 2, 27500), now + 10, again),
                      Check_Step::voided);
        }
        // A second shutdown while the first is asked about asks nothing more.
        if (!c.from_this_host && c.then == Then::nothing) {
            EXPECT_EQ(handle(qw, r, "C\n", server, now + 11), "");
        }
        master_expire_checks(r.rows, now + 11 + master_check_seconds);
        EXPECT_EQ(r.list[0].heartbeat_time == 0, c.freed);
    }
    host_ip = saved_host_ip;
    // Not listed: nothing asked.
    Rows r;
    Master_Step step{};
    EXPECT_EQ(handle(qw, r, "C\n", address(10, 5, 0, 3, 27500), now, &step), "");
    EXPECT_EQ(step, Master_Step::go_on);
}
