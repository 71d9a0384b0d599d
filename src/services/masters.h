// The emulated master servers of QuakeWorld, Quake 2, Kingpin, Quake 3
// Arena, Half-Life, Unreal and Tribes. Game servers send their heartbeats to
// them; server browsers get the list of servers heard from recently. Each
// enabled master runs in a thread of its own with its own socket; all seven
// walk one table of per-game packet rules.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <span>
#include <string_view>
#include <thread>

#include "core/message.h"
#include "core/rate_limit.h"
#include "core/types.h"
#include "platform/platform.h"

// One registered game server. heartbeat_time 0 marks a free row.
struct Master_List {
    sockaddr_in addr;
    u32 heartbeat_time;
};

// Rows are taken 100 at a time. No master holds more rows than the longest
// list answer can carry (681 entries of 6 bytes), so spoofed heartbeats from
// ever new addresses cannot grow memory without bound.
inline constexpr i32 master_rows_step = 100;
inline constexpr i32 master_max_rows = 700;
// Neither a received packet nor an answer is longer than this.
inline constexpr std::size_t master_packet_max = 4095;

// Bound addresses, rows, counters and threads of the seven masters (the
// enable flags and ports are configuration, core/config.h). The counters are
// read by the console and the menus while the masters run.
extern sockaddr_in qw_master_addr, q2_master_addr, kp_master_addr, q3_master_addr, hl_master_addr, u_master_addr,
    t_master_addr;
extern Master_List *qw_master_list, *q2_master_list, *kp_master_list, *q3_master_list, *hl_master_list,
    *u_master_list, *t_master_list;
extern std::atomic<i32> qw_registered_servers, q2_registered_servers, kp_registered_servers, q3_registered_servers,
    hl_registered_servers, u_registered_servers, t_registered_servers;
extern std::atomic<i32> qw_served_requests, q2_served_requests, kp_served_requests, q3_served_requests,
    hl_served_requests, u_served_requests, t_served_requests;
extern std::thread qw_master_server_pid, q2_master_server_pid, kp_master_server_pid, q3_master_server_pid,
    hl_master_server_pid, u_master_server_pid, t_master_server_pid;

// What a recognised packet asks for.
enum class Master_Action : u8 {
    heartbeat,     // record the sender
    list_request,  // answer with the list
    ping,          // answer "\xff\xff\xff\xffack"
    log_only,      // a shutdown or map change: only logged
    free_row,      // QuakeWorld shutdown: the sender's row becomes free (once it does not answer)
    ignore,        // another master's answer: dropped without a log line
    status_answer, // a Quake 3 server's answer to the master's challenge
};

// How a master makes sure that a new server's heartbeat came from the server
// it names, before it lists it: a forger who never reads what the master
// sends must not be able to list an address. Where the game's answer echoes
// what the master asked (Quake 3's challenge), the answer may come to the
// master's socket; where it cannot, the query goes out from a socket of its
// own on a port the system picks, and only an answer to that socket from
// the address asked counts.
enum class Verify_Form : u8 {
    qw_status,      // "status" from its own socket; the answer begins "n"
    q2_status,      // "status" from its own socket; the answer begins "print\n" (Quake 2, Kingpin)
    q3_getinfo,     // "getinfo" with a challenge; the answer's "\challenge\" must echo it
    hl_info,        // the info query from its own socket; answer 'I' or 'm' (a challenge 'A' is asked again)
    unreal_status,  // "\status\" from its own socket to the query port of the heartbeat
    tribes_info,    // the info request with a key from its own socket; the answer 'a' echoes the key
};

// The layouts of the list answers.
enum class List_Form : u8 {
    d_list,         // 0xFF x4 "d\n", entries of address and port
    servers_list,   // 0xFF x4 "servers ", entries of address and port
    q3_getservers,  // 0xFF x4 "getserversResponse\", entries of address, port and '\', "EOT\0\0\0"
    q3_bare,        // entries of address and port alone
    tribes,         // the fixed template, entries of 0x06, address and port (low byte first)
};

// A packet is recognised when its byte 0 is `lead` (any byte when lead is
// -1) and the bytes from `offset` begin with `text`. The NUL put behind a
// received packet takes part, so a text may end in "\0".
struct Master_Packet_Rule {
    int lead;
    u8 offset;
    std::string_view text;
    Master_Action action;
    List_Form form;
    const char* log;  // the event text of the log line (heartbeats log their own)
};

// One master: its names, configuration, state and the rules of its packets,
// tried in order; the first that matches handles the packet.
struct Master_Rules {
    const char* heartbeat_name;  // in "%s Heartbeat\n" and the out-of-memory line
    const char* start_line;      // printed by start-up behind the thread's start
    const char* shutdown_line;
    std::atomic<u8>* enabled;
    u16* port;
    sockaddr_in* addr;
    Master_List** list;
    std::atomic<i32>* registered;
    std::atomic<i32>* served;
    std::thread* thread;
    bool stop_when_full_memory;  // leave the loop when the rows cannot grow (all but Tribes)
    bool waited_for_at_shutdown;
    std::span<const Master_Packet_Rule> rules;
    // How a new server is asked before it is listed.
    Verify_Form verify;
};

enum class Master_Game : u8 { qw, q2, kp, q3, hl, u, t };
inline constexpr int master_games = 7;
// The rules of one master.
const Master_Rules& master_rules(Master_Game game);

// Limits per source: servers listed for one address, and queries the
// master sends one server (an address and port) about itself in a minute
// (a server beats every few minutes). A listed server's heartbeat costs
// nothing: it only keeps its row. What one address is sent about all its
// ports together is bound by the master's budget of all queries.
inline constexpr int master_rows_per_address = 4;
inline constexpr u32 master_queries_per_minute = 4;
// The queries about servers of all senders together, half of them kept for
// servers heard from before (listed once, or beating again within the
// memory): a flood of heartbeats from ever new forged sources does not keep
// a real server from its query at its next heartbeat.
inline constexpr u32 master_queries_burst = 20;
inline constexpr u32 master_queries_per_second = 10;
inline constexpr u32 master_kept_queries_burst = master_queries_burst / 2;
inline constexpr u32 master_kept_queries_per_second = master_queries_per_second / 2;
// How long a source counts as heard from before, and how many sources the
// memory holds.
inline constexpr u64 master_seen_ms = 600'000;
inline constexpr std::size_t master_seen_places = 8192;
// New servers whose answer to the master's query is awaited, and for how
// many seconds. A server is asked once however many heartbeats it sends
// meanwhile; when every place waits, a newcomer is not asked (no waiting
// server is pushed out).
inline constexpr int master_checks = 48;
inline constexpr u32 master_check_seconds = 3;
// A check asks twice, from two sockets on ports the system picks, and
// lists the server only when both queries are answered from the address
// asked. Beside them the master keeps sockets that ask nobody: a datagram
// to one of those (a sweep of the port range) voids every check of its
// source, and the socket moves to another port; so does a datagram from
// elsewhere to a query's socket. A forger who cannot read must hit both
// query ports before any of these: one sweep in about 2,100 does.
inline constexpr int master_check_queries = 2;
inline constexpr int master_decoys = 64;
// The bytes of list answers: per address (a browser that asks once a
// minute, or a few times at once, is always within it) and for all, half
// of it kept for sources heard from before.
inline constexpr u32 master_list_address_burst = 16384;
inline constexpr u32 master_list_address_per_second = 1024;
inline constexpr u32 master_list_global_burst = 65536;
inline constexpr u32 master_list_global_per_second = 32768;
inline constexpr u32 master_list_kept_burst = master_list_global_burst / 2;
inline constexpr u32 master_list_kept_per_second = master_list_global_per_second / 2;
// A source that has not shown that it receives what is sent to its address
// (a browser elsewhere, or a forger naming a victim's address) gets the
// list, but its address no more than two full answers a minute and all such
// sources together a few KiB a second (half of it kept for those that ask
// again): a browser that asks now and then is answered, an address
// named by forgers gets little.
inline constexpr u32 master_unshown_address_burst = 2 * 4096;
inline constexpr u32 master_unshown_address_per_minute = 2 * 4096;
inline constexpr u32 master_unshown_global_burst = 32768;
inline constexpr u32 master_unshown_global_per_second = 16384;
inline constexpr u32 master_unshown_kept_burst = master_unshown_global_burst / 2;
inline constexpr u32 master_unshown_kept_per_second = master_unshown_global_per_second / 2;

// What a check asks: whether a new server is there (listed when it
// answers), or whether a listed server whose shutdown came from elsewhere
// is still there (its row is freed only when it does not answer).
enum class Check_Kind : u8 { new_server, shutdown };

// A server asked about; time 0 marks a free place. addr is the row it
// would take (or has), asked where the queries went (the Unreal query
// port), sockets the queries' own sockets (none for Quake 3), answered the
// queries answered (a bit each), key what the answer must echo (Tribes),
// asked_again the Half-Life queries asked once more with the challenge.
struct Master_Check {
    sockaddr_in addr;
    u32 time;
    sockaddr_in asked{};
    std::array<socket_t, master_check_queries> sockets{no_socket, no_socket};
    u16 key = 0;
    Check_Kind kind = Check_Kind::new_server;
    u8 answered = 0;
    u8 asked_again = 0;
};

// The rows of one master as its thread holds them, with its budgets.
struct Master_Rows {
    Master_List** list;
    i32 capacity;
    std::atomic<i32>* count;
    std::array<Master_Check, master_checks> checks{};
    Address_Budgets<1024, u64> queries{rate_per_minute(master_queries_per_minute, master_queries_per_minute)};
    Shared_Budget all_queries{rate_per_second(master_queries_burst, master_queries_per_second),
                              rate_per_second(master_kept_queries_burst, master_kept_queries_per_second)};
    Address_Budgets<1024> list_bytes{rate_per_second(master_list_address_burst, master_list_address_per_second)};
    Shared_Budget all_list_bytes{rate_per_second(master_list_global_burst, master_list_global_per_second),
                                 rate_per_second(master_list_kept_burst, master_list_kept_per_second)};
    Address_Budgets<1024> unshown_bytes{
        rate_per_minute(master_unshown_address_burst, master_unshown_address_per_minute)};
    Shared_Budget all_unshown_bytes{rate_per_second(master_unshown_global_burst, master_unshown_global_per_second),
                                    rate_per_second(master_unshown_kept_burst, master_unshown_kept_per_second)};
    // Servers (address and port) and browsers (address) heard from lately.
    Seen_Sources<master_seen_places> seen_servers{master_seen_ms};
    Seen_Sources<master_seen_places> seen_browsers{master_seen_ms};
    // The check whose query the last Master_Step::verify wrote.
    int new_check = -1;
};

enum class Heartbeat_Result : u8 { recorded, refused, table_full, out_of_memory, too_many };

// Records a heartbeat from sender at now (a server that has shown it is
// there): refused by the master firewall,
// found again, or (unless the address has master_rows_per_address live
// rows already: too_many) put into the first free row, the first row silent past the
// time-out, or a new row (growing the array by 100, at most to
// master_max_rows). Logs the "%s Heartbeat" lines with name.
Heartbeat_Result master_add_server(Master_Rows& rows, const sockaddr_in& sender, u32 now, const char* name);

// Appends the list of rows heard from within PROXY_MASTER_TIMEOUT in the
// given layout; stops before an entry that would not fit.
void master_write_list(Message_Writer& answer, const Master_List* rows, i32 count, u32 now, List_Form form);

// answer: the packet is answered with what was written, even nothing (the
// bare Quake 3 list of no servers); verify: what was written is the query
// about a server (new, or listed and said to shut down), to go out from
// sockets of its own to rows.checks[rows.new_check]; go_on: nothing goes back; stop: the master
// has to end (its rows could not grow).
enum class Master_Step : u8 { go_on, answer, verify, stop };
// Handles one received packet (data[length] must be a NUL) from the socket
// address from, writing what goes back into answer. A sender of 127.0.0.1
// is stored as the host's own address.
Master_Step master_handle_packet(const Master_Rules& m, Master_Rows& rows, const u8* data, std::size_t length,
                                 const sockaddr_in& from, u32 now, Message_Writer& answer);

// What came to the own socket of query `query` of a check: not_it (not the
// game's answer: the check waits on), voided (from another source than the
// one asked: the check is over, nobody is listed and no row is freed),
// first_of_two (one query is answered, the other is awaited), listed (the
// server has its row; the check is over), kept (a listed server answered
// after a shutdown from elsewhere: its row stays), ask_again (the server
// gave a challenge: the query in again goes out once more from that
// socket), stop (the rows could not grow).
enum class Check_Step : u8 { not_it, voided, first_of_two, listed, kept, ask_again, stop };
Check_Step master_check_answer(const Master_Rules& m, Master_Rows& rows, int check, const u8* data,
                               std::size_t length, const sockaddr_in& from, u32 now, Message_Writer& again,
                               int query = 0);
// True while the check awaits its answer at now.
bool master_check_pending(const Master_Check& c, u32 now);
// Ends the checks whose time is over at now: a shutdown check that nobody
// answered frees its server's row.
void master_expire_checks(Master_Rows& rows, u32 now);
// Voids the waiting checks that asked ip: something reached a socket of
// the master that asks nobody from there.
void master_void_checks(Master_Rows& rows, u32 ip, u32 now);

// The thread body shared by the seven masters, and the seven named bodies.
void master_server(const Master_Rules& m);
void qw_master_server();
void q2_master_server();
void kp_master_server();
void q3_master_server();
void hl_master_server();
void u_master_server();
void t_master_server();

// Start-up: starts each enabled master in the order QW, Q2, Q3, KP, Tribes,
// Unreal, Half-Life, each followed by its line, then the blank line.
void start_master_servers();
// Shut-down, once the waited-for masters have cleared their flags: joins
// their threads and lets the Unreal and Tribes threads end on their own.
void release_master_threads();
