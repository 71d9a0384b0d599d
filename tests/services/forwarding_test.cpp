// The forwarding proxy's rows: taking, time-outs, the client limit, the
// server check, fresh sockets for new clients, the locality of forwarded
// clients, and the thread relaying real datagrams on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/clients.h"
#include "core/config.h"
#include "core/core_fixture.h"
#include "core/udp.h"
#include "services/forwarding.h"
#include "services/ip_lists.h"
#include "support/process.h"

namespace {

struct Forwarding_Test : ::testing::Test {
    void SetUp() override
    {
        reset_config();
        world_ip = inet_addr("127.0.0.1");
        fw_set_target(ipv4_address("127.0.0.1", 27500));
        fw_reset_rows();
    }
    void TearDown() override
    {
        fw_reset_rows();
        world_ip = 0;
    }
};

// A row's socket has no datagram waiting.
bool row_socket_empty(int row)
{
    u8 data[64];
    sockaddr_in from{};
    return socket_receive(fw_clients[static_cast<std::size_t>(row)].socket, data, sizeof data, &from) < 1;
}

} // namespace

TEST_F(Forwarding_Test, RowRulesTimeOutLimitAndReturn)
{
    fw_maxclients = 2;
    fw_client_timeout = 15;
    const sockaddr_in a = ipv4_address("127.0.0.1", 30001), b = ipv4_address("127.0.0.1", 30002), c = ipv4_address("127.0.0.1", 30003);
    const u32 t = 1000;
    // Each step: who sends at when (none: only the per-second check runs),
    // the row the datagram goes out on (-1 dropped), and the rows active after.
    struct Step {
        const char* what;
        const sockaddr_in* sender;
        u32 now;
        int row;
        std::vector<int> active;
    };
    const std::vector<Step> steps = {
        {"first client takes row 0", &a, t, 0, {0}},
        {"second client takes row 1", &b, t, 1, {0, 1}},
        {"third client refused at the limit", &c, t + 1, -1, {0, 1}},
        {"known client keeps its row", &b, t + 5, 1, {0, 1}},
        // a is silent from t: at t + 15 it stays, at t + 16 it is dropped.
        {"silent exactly the time-out", nullptr, t + 15, -2, {0, 1}},
        {"one second more", nullptr, t + 16, -2, {1}},
        {"third client takes the freed row", &c, t + 16, 0, {0, 1}},
        // b sent last at t + 5 and only the server talks to it meanwhile.
        {"server-only traffic keeps no row", nullptr, t + 21, -2, {0}},
        // b comes back: the first free row is 1 now.
        {"returning client takes the first free row", &b, t + 22, 1, {0, 1}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.sender != nullptr) {
            EXPECT_EQ(fw_client_datagram(*s.sender, s.now), s.row);
        } else {
            // Datagrams from the server of an active row change nothing.
            for (int i = 0; i < fw_rows; ++i) {
                if (fw_clients[static_cast<std::size_t>(i)].active) {
                    EXPECT_TRUE(fw_server_datagram(i, ipv4_address("127.0.0.1", 27500)));
                }
            }
            fw_expire_rows(s.now);
        }
        std::vector<int> active;
        for (int i = 0; i < fw_rows; ++i)
            if (fw_clients[static_cast<std::size_t>(i)].active)
                active.push_back(i);
        EXPECT_EQ(active, s.active);
        EXPECT_EQ(fw_current_clients, s.active.size());
    }
    EXPECT_EQ(fw_row_of(c), 0);
    EXPECT_EQ(fw_row_of(b), 1);
    EXPECT_EQ(fw_row_of(a), -1);
}

// With every row taken, a row whose client sent one datagram and nothing
// since gives way to a new sender once that datagram is old enough; the
// longest waiting of them goes first, and a client that sends again keeps
// its row until its time-out.
TEST_F(Forwarding_Test, SingleDatagramRowsGiveWayWhenAllAreTaken)
{
    fw_maxclients = 2;
    fw_client_timeout = 45;
    const sockaddr_in a = ipv4_address("127.0.0.1", 30001), b = ipv4_address("127.0.0.1", 30002),
                      c = ipv4_address("127.0.0.1", 30003), d = ipv4_address("127.0.0.1", 30004),
                      e = ipv4_address("127.0.0.1", 30005);
    const u32 t = 1000;
    const u32 wait = fw_single_datagram_seconds;
    struct Step {
        const char* what;
        const sockaddr_in* sender;
        u32 now;
        int row;
        std::vector<const sockaddr_in*> rows;  // the client of rows 0 and 1 after
    };
    const std::vector<Step> steps = {
        {"a takes row 0", &a, t, 0, {&a, nullptr}},
        {"b takes row 1", &b, t + 1, 1, {&a, &b}},
        {"c refused while a's datagram is young", &c, t + wait - 1, -1, {&a, &b}},
        {"a row of one old datagram gives way", &c, t + wait, 0, {&c, &b}},
        {"a, sending again, is a new sender", &a, t + wait, -1, {&c, &b}},
        {"b sends again", &b, t + wait + 1, 1, {&c, &b}},
        {"c's old row gives way, b's quiet one stays", &d, t + 40, 0, {&d, &b}},
        {"the young row of d stays", &e, t + 40 + wait - 1, -1, {&d, &b}},
        {"and gives way when old enough", &e, t + 40 + wait, 0, {&e, &b}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(fw_client_datagram(*s.sender, s.now), s.row);
        for (int i = 0; i < 2; ++i) {
            const FW_Client& row = fw_clients[static_cast<std::size_t>(i)];
            EXPECT_EQ(row.active != 0, s.rows[static_cast<std::size_t>(i)] != nullptr) << i;
            if (row.active && s.rows[static_cast<std::size_t>(i)] != nullptr) {
                EXPECT_EQ(row.client_addr.sin_port, s.rows[static_cast<std::size_t>(i)]->sin_port) << i;
            }
        }
        EXPECT_EQ(fw_current_clients, s.rows[1] != nullptr ? 2u : 1u);
    }
}

// The rules of a full table, step by step on the steady clock: a sender
// that comes again (not too soon) takes the row of the client quiet
// longest once that row is past its grace, unless that row's client came
// again as often when it took it; a client that sends as game clients do
// keeps its row against a quieter one, not against a sender when no other
// row can give way; a note of a sender is forgotten after a while.
TEST_F(Forwarding_Test, QuietRowsGiveWayToASenderThatComesAgain)
{
    fw_maxclients = 2;
    fw_client_timeout = 45;
    const sockaddr_in a = ipv4_address("10.0.0.1", 30001), b = ipv4_address("10.0.0.2", 30002),
                      p = ipv4_address("10.0.0.3", 30003), q = ipv4_address("10.0.0.4", 30004),
                      r = ipv4_address("10.0.0.5", 30005);
    const u64 t = 1000000;
    const u64 grace = fw_row_grace_ms, spacing = fw_knock_spacing_ms,
              memory = fw_knock_memory_ms;
    struct Step {
        const char* what;
        const sockaddr_in* sender;
        u64 at;  // after t
        int row;
        std::vector<const sockaddr_in*> rows;  // the client of rows 0 and 1 after
    };
    const std::vector<Step> steps = {
        {"a takes row 0", &a, 0, 0, {&a, nullptr}},
        {"and sends again at once", &a, 10, 0, {&a, nullptr}},
        {"b takes row 1", &b, 0, 1, {&a, &b}},
        {"b again", &b, 20, 1, {&a, &b}},
        {"p is turned away and noted", &p, 100, -1, {&a, &b}},
        {"p again too soon counts for nothing", &p, 100 + spacing - 1, -1, {&a, &b}},
        {"p comes again, but the rows are in their grace", &p, grace - spacing, -1, {&a, &b}},
        // a's last datagram is older than b's: a is quiet longest.
        {"past the grace p takes the row quiet longest", &p, grace, 0, {&p, &b}},
        {"a, coming back, is noted as a stranger", &a, grace + 10, -1, {&p, &b}},
        {"b sends as a handshaking client does", &b, grace + 100, 1, {&p, &b}},
        {"once a second", &b, grace + 1100, 1, {&p, &b}},
        {"p sends as well", &p, grace + 600, 0, {&p, &b}},
        {"and again", &p, grace + 1200, 0, {&p, &b}},
        // Datagrams close together count as one moment of traffic: a burst
        // makes no busy row.
        {"and in a burst", &p, grace + 1201, 0, {&p, &b}},
        {"b a third time", &b, grace + 2100, 1, {&p, &b}},
        // a comes again: both rows are busy, and neither client has shown
        // that it reads what the server sends it; the row of the one that
        // came fewer times gives way all the same.
        {"a busy row gives way when no quiet one can", &a, grace + 2200, 1, {&p, &a}},
        {"a sends again", &a, grace + 2250, 1, {&p, &a}},
        {"p a third time", &p, grace + 2300, 0, {&p, &a}},
        {"r noted", &r, grace + 3000, -1, {&p, &a}},
        // q is noted, then waits longer than the notes last.
        {"q noted", &q, grace + 3200, -1, {&p, &a}},
        {"q, back after its note is gone, is noted anew", &q, grace + 3201 + memory, -1, {&p, &a}},
        // p took its row coming again twice, a once: q, coming again once,
        // takes neither; once more, it takes a's.
        {"q, come again once, takes no row of those who came as often", &q, grace + 3201 + memory + spacing, -1,
         {&p, &a}},
        {"coming once more, it takes the row of one who came fewer times", &q,
         grace + 3201 + memory + 2 * spacing, 1, {&p, &q}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(fw_client_datagram_ms(*s.sender, t + s.at), s.row);
        for (int i = 0; i < 2; ++i) {
            const FW_Client& row = fw_clients[static_cast<std::size_t>(i)];
            const sockaddr_in* want = s.rows[static_cast<std::size_t>(i)];
            EXPECT_EQ(row.active != 0, want != nullptr) << i;
            if (row.active && want != nullptr) {
                EXPECT_EQ(row.client_addr.sin_addr.s_addr, want->sin_addr.s_addr) << i;
            }
        }
    }
}

namespace {

const std::string ff = "\xff\xff\xff\xff";

} // namespace

// The game's own handshake through a row: the server's challenge answer to
// the row, and the client's connect that carries its number back, prove
// the row. With every row taken a proven row keeps its client whatever
// comes, the unproven ones give way (a quiet one before one whose client
// is busy), and a row taken by a new client is unproven again.
TEST_F(Forwarding_Test, ProvenRowsKeepTheirClients)
{
    fw_maxclients = 3;
    fw_client_timeout = 45;
    const sockaddr_in a = ipv4_address("10.0.0.1", 30001), b = ipv4_address("10.0.0.2", 30002),
                      c = ipv4_address("10.0.0.3", 30003), f = ipv4_address("10.0.0.9", 30009),
                      g = ipv4_address("10.0.0.10", 30010);
    const u64 t = 1000000;
    const u64 spacing = fw_knock_spacing_ms;
    static_assert(fw_row_grace_ms <= 2000 && fw_busy_window_ms >= 2200);
    // What happens at a step: a client's datagram (the row it goes out on,
    // -1 dropped), or the server's datagram to a row.
    struct Step {
        const char* what;
        const sockaddr_in* sender;  // null: from the server of row
        int row;
        u64 at;                     // after t
        std::string datagram;
        std::vector<const sockaddr_in*> rows;  // the clients of rows 0 to 2 after
        std::vector<int> proven;               // 1 for a proven row
    };
    const std::string getchallenge = ff + "getchallenge\n";
    const std::vector<Step> steps = {
        {"a asks for a challenge", &a, 0, 0, getchallenge, {&a, nullptr, nullptr}, {0, 0, 0}},
        {"a's connect before any answer proves nothing", &a, 0, 5, ff + "connect 28 7 -224681066 \"\\name\\a\"\n",
         {&a, nullptr, nullptr}, {0, 0, 0}},
        {"the QuakeWorld server answers, its extensions behind the number", nullptr, 0, 10,
         ff + "c-224681066" + std::string(1, '\0') + "FTEX@", {&a, nullptr, nullptr}, {0, 0, 0}},
        {"a connect with another number proves nothing", &a, 0, 20, ff + "connect 28 7 -224681067 \"\\name\\a\"\n",
         {&a, nullptr, nullptr}, {0, 0, 0}},
        {"a's connect carries it back", &a, 0, 30, ff + "connect 28 7 -224681066 \"\\name\\a\"\n",
         {&a, nullptr, nullptr}, {1, 0, 0}},
        {"b asks", &b, 1, 40, getchallenge, {&a, &b, nullptr}, {1, 0, 0}},
        {"the Quake 2 server answers b", nullptr, 1, 50, ff + "challenge 31337 p=34,35,36", {&a, &b, nullptr},
         {1, 0, 0}},
        {"a Quake 2 connect with that number, but on another row, proves nothing", &a, 0, 55,
         ff + "connect 34 1 31337 \"\\name\\a\"\n", {&a, &b, nullptr}, {1, 0, 0}},
        {"b's connect carries a number of its own", &b, 1, 60, ff + "connect 34 1 31338 \"\\name\\b\"\n",
         {&a, &b, nullptr}, {1, 0, 0}},
        {"c takes the last row and plays", &c, 2, 70, "move", {&a, &b, &c}, {1, 0, 0}},
        {"", &c, 2, 400, "move", {&a, &b, &c}, {1, 0, 0}},
        {"", &c, 2, 800, "move", {&a, &b, &c}, {1, 0, 0}},
        {"", &c, 2, 1200, "move", {&a, &b, &c}, {1, 0, 0}},
        {"b sends once more", &b, 1, 1900, "move", {&a, &b, &c}, {1, 0, 0}},
        // f is turned away and comes again as a player's client does. a is
        // quiet longest, but proven; c is quieter than b, but busy.
        {"f noted", &f, -1, 2000, getchallenge, {&a, &b, &c}, {1, 0, 0}},
        {"f takes the unproven row that is not busy", &f, 1, 2000 + spacing + 100, getchallenge, {&a, &f, &c},
         {1, 0, 0}},
        // f's row is in its grace: c's, busy as it is, is the only one that
        // can give way.
        {"g noted", &g, -1, 2700, getchallenge, {&a, &f, &c}, {1, 0, 0}},
        {"a busy unproven row gives way when no other can", &g, 2, 2700 + spacing + 100, getchallenge, {&a, &f, &g},
         {1, 0, 0}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const auto* bytes = reinterpret_cast<const u8*>(s.datagram.data());
        const int length = static_cast<int>(s.datagram.size());
        if (s.sender != nullptr) {
            const int row = fw_client_datagram_ms(*s.sender, t + s.at);
            EXPECT_EQ(row, s.row);
            if (row >= 0)
                fw_note_client_datagram(row, bytes, length);
        } else {
            ASSERT_TRUE(fw_server_datagram(s.row, ipv4_address("127.0.0.1", 27500)));
            fw_note_server_datagram(s.row, bytes, length);
        }
        for (int i = 0; i < 3; ++i) {
            const FW_Client& row = fw_clients[static_cast<std::size_t>(i)];
            const sockaddr_in* want = s.rows[static_cast<std::size_t>(i)];
            EXPECT_EQ(row.active != 0, want != nullptr) << i;
            if (row.active && want != nullptr) {
                EXPECT_EQ(row.client_addr.sin_addr.s_addr, want->sin_addr.s_addr) << i;
            }
            EXPECT_EQ(row.proven, s.proven[static_cast<std::size_t>(i)]) << i;
        }
    }
    // Many senders coming again and again never take a's row, quiet as it
    // is: it goes only at its time-out, and the row taken after it is
    // unproven.
    for (int round = 1; round <= 30; ++round)
        for (u32 n = 0; n < 8; ++n)
            fw_client_datagram_ms(ipv4_address(("10.0.1." + std::to_string(n + 1)).c_str(), 40000),
                                  t + 20000 + static_cast<u64>(round) * 1000);
    EXPECT_EQ(fw_row_of(a), 0);
    EXPECT_TRUE(fw_clients[0].proven);
    fw_expire_rows(static_cast<u32>((t + 30) / 1000) + 46);
    EXPECT_EQ(fw_row_of(a), -1);
    ASSERT_EQ(fw_client_datagram_ms(a, t + 47000), 0);
    EXPECT_FALSE(fw_clients[0].proven);
    EXPECT_FALSE(fw_clients[0].challenge_seen);
}

namespace {

// A game client as the forwarder sees it: while it has no row it sends its
// handshake once a second; from the first datagram that goes through (the
// server answers it) it plays, a datagram every 50 ms.
struct Simulated_Player {
    sockaddr_in address = ipv4_address("10.9.9.9", 27001);
    u64 start = 0;
    u64 next = 0;
    u64 joined = 0;    // when its first datagram went through, 0 while none
    int lost = 0;      // datagrams dropped after it joined
    void step(u64 now, u64 base)
    {
        if (now < next)
            return;
        const bool through = fw_client_datagram_ms(address, base + now) >= 0;
        if (joined != 0 && !through)
            ++lost;
        if (joined == 0 && through)
            joined = now;
        next = now + (joined != 0 ? 50 : 1000);
    }
};

} // namespace

// Forged senders in every pattern a blind forger can keep up, against a
// player whose client sends as game clients do, on the full table of 32
// rows: forgers that send once, twice or every few seconds keep him out for
// at most a few seconds, and a stream of ever new forged senders, at any
// rate shown here, neither keeps him out nor takes his row once he plays.
TEST_F(Forwarding_Test, ForgersNeverKeepAPlayingClientOut)
{
    fw_maxclients = fw_rows;
    fw_client_timeout = 45;
    struct Pattern {
        const char* what;
        int forgers;   // the same forged senders again and again (0: ever new ones)
        u64 period;    // ms between the datagrams of one forger, 0: only its burst
        int burst;     // datagrams at a time
        int per_second;  // for ever new senders
        bool come_back = false;  // each new sender sends once more a second later
        // The longest the player may wait. Forgers that come back once take
        // the rows as soon as their grace ends; the player then waits for
        // his count of datagrams to pass theirs and for a row that is past
        // its grace and not yet taken again.
        u64 within_ms = 4000;
    };
    const std::vector<Pattern> patterns = {
        {"32 forgers sending once", 32, 0, 1, 0},
        {"32 forgers sending twice", 32, 0, 2, 0},
        {"32 forgers sending twice every 2 seconds", 32, 2000, 2, 0},
        {"32 forgers sending every 2 seconds", 32, 2000, 1, 0},
        {"32 forgers sending every 3 seconds", 32, 3000, 1, 0},
        {"64 forgers sending every 5 seconds", 64, 5000, 1, 0},
        {"new forged senders, 40 a second", 0, 0, 1, 40},
        {"new forged senders, 400 a second", 0, 0, 1, 400},
        {"new forged senders, 4000 a second", 0, 0, 1, 4000},
        {"new forged senders, 2000 a second, each coming back once", 0, 0, 1, 2000, true, 8000},
    };
    const u64 base = 5000000;
    const u64 duration = 20000;
    // Where a sender's note falls depends on the key of the notes, drawn at
    // random in a running program: the case runs under a few fixed keys.
    std::vector<u64> knock_keys;
    for (u64 k = 1; k <= 8; ++k)
        knock_keys.push_back(k * 0x9E3779B97F4A7C15ull);
    std::vector<std::pair<u64, const Pattern*>> runs;
    for (u64 key : knock_keys)
        for (const Pattern& pattern : patterns)
            runs.emplace_back(key, &pattern);
    for (const auto& [key, run] : runs) {
        const Pattern& pattern = *run;
        SCOPED_TRACE(pattern.what);
        SCOPED_TRACE(key);
        fw_set_knock_key(key);
        fw_reset_rows();
        // The forgers all come at once, then each every period, spread over
        // it; the player comes when each of them has sent twice.
        Simulated_Player player;
        player.start = player.next = pattern.period != 0 ? 2 * pattern.period + 500 : 3500;
        std::vector<u64> forger_next(static_cast<std::size_t>(pattern.forgers), 0);
        std::vector<u64> offset(forger_next.size(), 0);
        for (std::size_t f = 0; f < offset.size(); ++f)
            offset[f] = f * pattern.period / offset.size();
        u32 new_senders = 0;
        for (u64 now = 0; now < duration; ++now) {
            for (std::size_t f = 0; f < forger_next.size(); ++f) {
                if (forger_next[f] != now)
                    continue;
                const sockaddr_in forged = ipv4_address("10.1.0.0", 0);
                sockaddr_in from = forged;
                from.sin_addr.s_addr = htonl(ntohl(forged.sin_addr.s_addr) + static_cast<u32>(f));
                from.sin_port = htons(40000);
                for (int i = 0; i < pattern.burst; ++i)
                    fw_client_datagram_ms(from, base + now);
                forger_next[f] = pattern.period != 0 ? now + pattern.period + (now == 0 ? offset[f] : 0) : duration;
            }
            if (pattern.per_second != 0) {
                const u32 due = static_cast<u32>((now + 1) * static_cast<u64>(pattern.per_second) / 1000);
                auto forged = [](u32 n) {
                    sockaddr_in from{};
                    from.sin_family = AF_INET;
                    from.sin_addr.s_addr = htonl(0x0B000000u + n);
                    from.sin_port = htons(static_cast<u16>(1024 + n % 60000));
                    return from;
                };
                for (; new_senders < due; ++new_senders) {
                    fw_client_datagram_ms(forged(new_senders), base + now);
                    const u32 a_second_ago = static_cast<u32>(pattern.per_second);
                    if (pattern.come_back && new_senders >= a_second_ago)
                        fw_client_datagram_ms(forged(new_senders - a_second_ago), base + now);
                }
            }
            player.step(now, base);
            if ((now + 1) % 1000 == 0)
                fw_expire_rows(static_cast<u32>((base + now) / 1000));
        }
        EXPECT_NE(player.joined, 0u);
        EXPECT_LE(player.joined, player.start + pattern.within_ms);
        EXPECT_EQ(player.lost, 0);
    }
}

TEST_F(Forwarding_Test, OnlyTheRowsServerReachesItsClient)
{
    const sockaddr_in client = ipv4_address("127.0.0.1", 30001);
    ASSERT_EQ(fw_client_datagram(client, 10), 0);
    // A later change of the target affects only rows taken afterwards.
    fw_set_target(ipv4_address("127.0.0.1", 27910));
    ASSERT_EQ(fw_client_datagram(ipv4_address("127.0.0.1", 30002), 10), 1);
    struct Case {
        int row;
        sockaddr_in from;
        bool passes;
    };
    const std::vector<Case> cases = {
        {0, ipv4_address("127.0.0.1", 27500), true},  {0, ipv4_address("127.0.0.1", 27910), false}, {0, ipv4_address("127.0.0.2", 27500), false},
        {1, ipv4_address("127.0.0.1", 27910), true},  {2, ipv4_address("127.0.0.1", 27500), false}, {-1, ipv4_address("127.0.0.1", 27500), false},
        {40, ipv4_address("127.0.0.1", 27500), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(fw_server_datagram(c.row, c.from), c.passes);
    }
}

TEST_F(Forwarding_Test, BannedSendersGetNoRow)
{
    cleanup_iplist(&ip_ban_list, &ip_ban_list_number);
    cleanup_iplist(&ip_allow_list, &ip_allow_list_number);
    ip_list_active = 1;
    ASSERT_TRUE(interprete_ip("127.0.0.9"));
    ASSERT_TRUE(add_ip(new_ip_list_entry, &ip_ban_list, &ip_ban_list_number));
    EXPECT_EQ(fw_client_datagram(ipv4_address("127.0.0.9", 30001), 10), -1);
    EXPECT_EQ(fw_current_clients, 0);
    EXPECT_EQ(fw_client_datagram(ipv4_address("127.0.0.8", 30001), 10), 0);
    cleanup_iplist(&ip_ban_list, &ip_ban_list_number);
    ip_list_active = 1;
}

// The server's late answers to a row's old client stay behind when a new
// client takes the row: its socket is a fresh one.
TEST_F(Forwarding_Test, NewClientOfARowGetsAFreshSocket)
{
    fw_client_timeout = 15;
    ASSERT_EQ(fw_client_datagram(ipv4_address("127.0.0.1", 30001), 100), 0);
    const int old_port = ntohs(fw_clients[0].local_addr.sin_port);
    EXPECT_TRUE(fw_row_port(fw_clients[0].local_addr.sin_port));
    fw_expire_rows(116);
    EXPECT_FALSE(fw_row_port(htons(static_cast<u16>(old_port))));
    Test_Udp server;
    server.send_to(old_port, connectionless("print\nlate answer for the old client\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(fw_client_datagram(ipv4_address("127.0.0.1", 30002), 117), 0);
    EXPECT_TRUE(row_socket_empty(0));
    EXPECT_TRUE(fw_row_port(fw_clients[0].local_addr.sin_port));
}

// Without an administrator password a client on this host is an
// administrator, unless it reaches the proxy from a forwarding row.
TEST_F(Forwarding_Test, ForwardedLocalClientIsNoAdministrator)
{
    received_packet_time = 5000;
    ASSERT_EQ(fw_client_datagram(ipv4_address("10.0.0.1", 30001), 10), 0);
    const int row_port = ntohs(fw_clients[0].local_addr.sin_port);
    Client_Profile* forwarded = add_test_client(row_port, 0);
    Client_Profile* local = add_test_client(27001, 0);
    EXPECT_EQ(forwarded->admin, 0);
    EXPECT_EQ(local->admin, 1);
    remove_all_clients();
    client = nullptr;
}

// The thread relays both ways on 127.0.0.1 and drops, and counts, a
// datagram longer than its buffer rather than cutting it.
TEST_F(Forwarding_Test, ThreadRelaysAndDropsOverlongDatagrams)
{
    Test_Udp server;
    fw_set_target(ipv4_address("127.0.0.1", server.port()));
    fw_proxy = 1;
    fw_client_port = 0;
    wexal_shutdown = 0;
    fw_too_long_datagrams = 0;
    start_fwproxy();
    ASSERT_EQ(fw_proxy, 1);
    ASSERT_NE(fw_client_port, 0);
    EXPECT_EQ(ntohs(fw_own_client_addr.sin_port), fw_client_port);

    Test_Udp player;
    player.send_to(fw_client_port, std::string(fw_datagram_max + 1, 'x'));
    player.send_to(fw_client_port, connectionless("status\n"));
    std::string got;
    int row_port = 0;
    ASSERT_TRUE(server.receive(got, 3000, &row_port));
    EXPECT_EQ(got, connectionless("status\n"));
    EXPECT_EQ(fw_too_long_datagrams, 1u);
    // The largest datagram that fits goes through whole.
    player.send_to(fw_client_port, std::string(fw_datagram_max, 'y'));
    ASSERT_TRUE(server.receive(got, 3000));
    EXPECT_EQ(got, std::string(fw_datagram_max, 'y'));

    server.send_to(row_port, connectionless("n\\hostname\\relayed\n"));
    int from_port = 0;
    ASSERT_TRUE(player.receive(got, 3000, &from_port));
    EXPECT_EQ(got, connectionless("n\\hostname\\relayed\n"));
    EXPECT_EQ(from_port, fw_client_port);
    // Another sender on the row's socket is not passed on.
    Test_Udp stranger;
    stranger.send_to(row_port, connectionless("n\\hostname\\forged\n"));
    EXPECT_FALSE(player.receive(got, 500)) << got;

    wexal_shutdown = 1;
    for (int i = 0; i < 50 && fw_proxy; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fw_proxy, 0);
    join_fwproxy();
    wexal_shutdown = 0;
}
