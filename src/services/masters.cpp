#include "services/masters.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ctime>
#include <random>
#include <thread>

#include "core/common.h"
#include "core/clients.h"
#include "core/config.h"
#include "core/udp.h"
#include "services/ip_lists.h"

sockaddr_in qw_master_addr{}, q2_master_addr{}, kp_master_addr{}, q3_master_addr{}, hl_master_addr{},
    u_master_addr{}, t_master_addr{};
Master_List *qw_master_list = nullptr, *q2_master_list = nullptr, *kp_master_list = nullptr,
            *q3_master_list = nullptr, *hl_master_list = nullptr, *u_master_list = nullptr,
            *t_master_list = nullptr;
std::atomic<i32> qw_registered_servers{0}, q2_registered_servers{0}, kp_registered_servers{0},
    q3_registered_servers{0}, hl_registered_servers{0}, u_registered_servers{0}, t_registered_servers{0};
std::atomic<i32> qw_served_requests{0}, q2_served_requests{0}, kp_served_requests{0}, q3_served_requests{0},
    hl_served_requests{0}, u_served_requests{0}, t_served_requests{0};
std::thread qw_master_server_pid, q2_master_server_pid, kp_master_server_pid, q3_master_server_pid,
    hl_master_server_pid, u_master_server_pid, t_master_server_pid;

namespace {

using namespace std::string_view_literals;
using A = Master_Action;
using F = List_Form;

constexpr auto ff = "\xff\xff\xff\xff"sv;

// The packets each master recognises, tried from the top.
constexpr Master_Packet_Rule qw_rules[] = {
    {-1, 0, "a\n"sv, A::heartbeat, F::d_list, nullptr},
    {-1, 0, "c\n"sv, A::list_request, F::d_list, "QW Serverlist request\n"},
    {-1, 0, "C\n"sv, A::free_row, F::d_list, "QW Shutdown\n"},
    // 'k' followed by NUL or by the end of the packet (the NUL put behind it).
    {-1, 0, "k\0"sv, A::log_only, F::d_list, "QW Startup\n"},
};

constexpr Master_Packet_Rule q2_rules[] = {
    {-1, 0, "\xff\xff\xff\xffheartbeat"sv, A::heartbeat, F::d_list, nullptr},
    {-1, 0, "\xff\xff\xff\xffping"sv, A::ping, F::d_list, "Q2 Ping\n"},
    {-1, 0, "\xff\xff\xff\xffshutdown"sv, A::log_only, F::d_list, "Q2 Shutdown/Map change\n"},
    {-1, 0, "query"sv, A::list_request, F::servers_list, "Q2 Serverlist request\n"},
    {-1, 0, "c\n"sv, A::list_request, F::d_list, "Q2 Serverlist request\n"},
};

constexpr Master_Packet_Rule kp_rules[] = {
    {-1, 0, "\xff\xff\xff\xffheartbeat"sv, A::heartbeat, F::d_list, nullptr},
    {-1, 0, "\xff\xff\xff\xffping"sv, A::ping, F::d_list, "KP Ping\n"},
    {-1, 0, "query"sv, A::list_request, F::servers_list, "KP Serverlist request\n"},
    {-1, 0, "c\n"sv, A::list_request, F::d_list, "KP Serverlist request\n"},
};

constexpr Master_Packet_Rule q3_rules[] = {
    {-1, 0, "\xff\xff\xff\xffheartbeat"sv, A::heartbeat, F::d_list, nullptr},
    // The list answer begins like the request; answering it would let two
    // masters feed each other lists for ever.
    {-1, 0, "\xff\xff\xff\xffgetserversResponse"sv, A::ignore, F::q3_getservers, nullptr},
    {-1, 0, "\xff\xff\xff\xffgetservers"sv, A::list_request, F::q3_getservers, "Q3A Serverlist request\n"},
    {-1, 0, "c\n"sv, A::list_request, F::q3_bare, "Q3A Serverlist request\n"},
    {-1, 0, "\xff\xff\xff\xffinfoResponse\n"sv, A::status_answer, F::q3_bare, nullptr},
};

constexpr Master_Packet_Rule hl_rules[] = {
    {-1, 0, "q\x01"sv, A::heartbeat, F::d_list, nullptr},
    {-1, 0, "b\x01"sv, A::heartbeat, F::d_list, nullptr},
    {-1, 0, "query"sv, A::list_request, F::servers_list, "HL Serverlist request\n"},
    {-1, 0, "c\n"sv, A::list_request, F::d_list, "HL Serverlist request\n"},
};

constexpr Master_Packet_Rule u_rules[] = {
    {-1, 0, "\\heartbeat\\"sv, A::heartbeat, F::d_list, nullptr},
    {'\\', 4, "ping"sv, A::ping, F::d_list, "UR Ping\n"},
    {'\\', 4, "shutdown"sv, A::log_only, F::d_list, "UR Shutdown/Map change\n"},
    {-1, 0, "query"sv, A::list_request, F::servers_list, "UR Serverlist request\n"},
    {-1, 0, "c\n"sv, A::list_request, F::d_list, "UR Serverlist request\n"},
};

constexpr Master_Packet_Rule t_rules[] = {
    {-1, 1, "\x05"sv, A::heartbeat, F::tribes, nullptr},
    {-1, 1, "\x03"sv, A::list_request, F::tribes, "Tribes Serverlist request\n"},
};

const Master_Rules masters[master_games] = {
    {"QW", "QW Master - initialised on Port %d\n", "QW Master shutdown\n", &qw_master, &qw_master_port,
     &qw_master_addr, &qw_master_list, &qw_registered_servers, &qw_served_requests, &qw_master_server_pid, true,
     true, qw_rules, Verify_Form::qw_status},
    {"Q2", "Q2 Master - initialised on Port %d\n", "Q2 Master shutdown\n", &q2_master, &q2_master_port,
     &q2_master_addr, &q2_master_list, &q2_registered_servers, &q2_served_requests, &q2_master_server_pid, true,
     true, q2_rules, Verify_Form::q2_status},
    {"KP", "KP Master - initialised on Port %d\n", "KP Master shutdown\n", &kp_master, &kp_master_port,
     &kp_master_addr, &kp_master_list, &kp_registered_servers, &kp_served_requests, &kp_master_server_pid, true,
     true, kp_rules, Verify_Form::q2_status},
    {"Q3A", "Q3 Master - initialised on Port %d\n", "Q3 Master shutdown\n", &q3_master, &q3_master_port,
     &q3_master_addr, &q3_master_list, &q3_registered_servers, &q3_served_requests, &q3_master_server_pid, true,
     true, q3_rules, Verify_Form::q3_getinfo},
    {"HL", "HL Master - initialised on Port %d\n", "HL Master shutdown\n", &hl_master, &hl_master_port,
     &hl_master_addr, &hl_master_list, &hl_registered_servers, &hl_served_requests, &hl_master_server_pid, true,
     true, hl_rules, Verify_Form::hl_info},
    {"Unreal", "UR Master - initialised on Port %d\n", "UR Master shutdown\n", &u_master, &u_master_port,
     &u_master_addr, &u_master_list, &u_registered_servers, &u_served_requests, &u_master_server_pid, true, false,
     u_rules, Verify_Form::unreal_status},
    {"Tribes", "ST Master - initialised on Port %d\n", "Tribes Master shutdown\n", &t_master, &t_master_port,
     &t_master_addr, &t_master_list, &t_registered_servers, &t_served_requests, &t_master_server_pid, false, false,
     t_rules, Verify_Form::tribes_info},
};

// The order in which start-up starts the masters.
constexpr Master_Game start_order[] = {Master_Game::qw, Master_Game::q2, Master_Game::q3, Master_Game::kp,
                                       Master_Game::t,  Master_Game::u,  Master_Game::hl};

// The Tribes answer begins with a fixed block: a 10-byte header whose last
// byte counts the 63 entries that follow it, then those entries. Bytes 2 and
// 3 number the packet within the answer: the list is one packet, "1 of 1"
// (a browser told "2 of 7" waits for six packets that never come and shows
// nothing). The fixed entries name no real server (0.0.0.0, port 0): the
// master lists only what it has heard itself.
constexpr std::size_t tribes_template_entries = 63;
constexpr u8 tribes_header[10] = {0x10, 0x06, 0x01, 0x01, 0x02, 0x00, 0x00, 0x66, 0x00, 0x3F};
constexpr std::size_t tribes_template_size = sizeof tribes_header + tribes_template_entries * 7;
static_assert(tribes_template_size == 451);

// "% -15s : %05d : " and the event, for the verbose channel.
void master_log(const sockaddr_in& from, const char* format, ...)
{
    char event[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(event, sizeof event, format, args);
    va_end(args);
    verbose_print(console_out, "%-15s : %05d : %s", ip_to_text(from.sin_addr.s_addr),
                  static_cast<int>(ntohs(from.sin_port)), event);
}

bool same_server(const Master_List& row, const sockaddr_in& a)
{
    return row.addr.sin_port == a.sin_port && row.addr.sin_addr.s_addr == a.sin_addr.s_addr;
}

bool live(const Master_List& row, u32 now)
{
    return row.heartbeat_time != 0 && now - row.heartbeat_time <= PROXY_MASTER_TIMEOUT;
}

bool rule_matches(const Master_Packet_Rule& rule, const u8* data, std::size_t length)
{
    // The reader spans the packet and the NUL behind it.
    Message_Reader r(data, length + 1);
    if (rule.lead >= 0 && r.peek_byte() != rule.lead)
        return false;
    if (rule.offset > r.size())
        return false;
    r.seek(rule.offset);
    const u8* p = r.skip(rule.text.size());
    return p != nullptr && std::memcmp(p, rule.text.data(), rule.text.size()) == 0;
}

void write_entry_address(Message_Writer& w, const sockaddr_in& a)
{
    w.write_data(&a.sin_addr.s_addr, 4);
}

const Master_List* live_row(const Master_Rows& rows, const sockaddr_in& a, u32 now)
{
    const Master_List* list = *rows.list;
    const i32 count = rows.count->load();
    for (i32 i = 0; i < count; ++i)
        if (same_server(list[i], a) && live(list[i], now))
            return &list[i];
    return nullptr;
}

int live_rows_of_address(const Master_Rows& rows, u32 ip, u32 now)
{
    const Master_List* list = *rows.list;
    const i32 count = rows.count->load();
    int n = 0;
    for (i32 i = 0; i < count; ++i)
        if (list[i].addr.sin_addr.s_addr == ip && live(list[i], now))
            ++n;
    return n;
}

// The budget clock of a master: its seconds, in milliseconds.
u64 budget_ms(u32 now) { return static_cast<u64>(now) * 1000; }

// A server's key in the budgets and the memory: its address and port.
u64 server_key(const sockaddr_in& a) { return static_cast<u64>(a.sin_addr.s_addr) << 16 | a.sin_port; }

bool has_sockets(const Master_Check& c)
{
    for (socket_t s : c.sockets)
        if (s != no_socket)
            return true;
    return false;
}

// The row that holds the server, live or not, or nullptr.
Master_List* row_of(const Master_Rows& rows, const sockaddr_in& a)
{
    Master_List* list = *rows.list;
    const i32 count = rows.count->load();
    for (i32 i = 0; i < count; ++i)
        if (same_server(list[i], a))
            return &list[i];
    return nullptr;
}

// The place of the check that waits for this server, or -1.
int pending_check_of(const Master_Rows& rows, const sockaddr_in& server, u32 now)
{
    for (std::size_t i = 0; i < rows.checks.size(); ++i)
        if (master_check_pending(rows.checks[i], now) && same_server(Master_List{rows.checks[i].addr, 0}, server))
            return static_cast<int>(i);
    return -1;
}

int free_check(const Master_Rows& rows, u32 now)
{
    for (std::size_t i = 0; i < rows.checks.size(); ++i)
        if (!master_check_pending(rows.checks[i], now) && !has_sockets(rows.checks[i]))
            return static_cast<int>(i);
    return -1;
}

// The challenge the master gives a Quake 3 server's "getinfo".
u32 server_challenge(const sockaddr_in& sender) { return static_cast<u32>(address_challenge(sender)); }

// The query port an Unreal heartbeat names ("\heartbeat\7778\..."), in
// network order; the sender's port when it names none that is usable.
u16 unreal_query_port(const u8* data, std::size_t length, u16 sender_port)
{
    Message_Reader r(data, length);
    r.seek(11);
    u32 port = 0;
    int digits = 0;
    for (int c = r.read_byte(); c >= '0' && c <= '9' && digits < 6; c = r.read_byte(), ++digits)
        port = port * 10 + static_cast<u32>(c - '0');
    if (digits == 0 || port == 0 || port > 65535)
        return sender_port;
    return htons(static_cast<u16>(port));
}

// A key the forger cannot foresee, for the Tribes answer to echo.
u16 random_key()
{
    static thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<u16>(generator());
}

constexpr auto hl_info_query = "\xff\xff\xff\xffTSource Engine Query\0"sv;

// Writes the master's query about a new server.
void write_query(Message_Writer& w, Verify_Form form, const Master_Check& c)
{
    switch (form) {
    case Verify_Form::qw_status:
    case Verify_Form::q2_status:
        w.write_text("\xff\xff\xff\xffstatus\n");
        break;
    case Verify_Form::q3_getinfo: {
        char number[16];
        std::snprintf(number, sizeof number, "%u", server_challenge(c.addr));
        w.write_text("\xff\xff\xff\xffgetinfo ");
        w.write_text(number);
        break;
    }
    case Verify_Form::hl_info:
        w.write_text(hl_info_query);
        break;
    case Verify_Form::unreal_status:
        w.write_text("\\status\\");
        break;
    case Verify_Form::tribes_info:
        w.write_byte('`');
        w.write_short(c.key);
        break;
    }
}

// A Quake 3 server's answer to the master's "getinfo": true when one was
// awaited from it and it carries the server's challenge.
bool challenge_answered(Master_Rows& rows, const u8* data, std::size_t length, const sockaddr_in& sender, u32 now)
{
    const int check = pending_check_of(rows, sender, now);
    if (check < 0)
        return false;
    const std::string_view text(reinterpret_cast<const char*>(data), length);
    const std::size_t at = text.find("\\challenge\\");
    if (at == std::string_view::npos)
        return false;
    char number[16] = {};
    const std::string_view value = text.substr(at + 11, sizeof number - 1);
    value.copy(number, value.size());
    char* end = nullptr;
    const unsigned long challenge = std::strtoul(number, &end, 10);
    if (end == number || challenge != server_challenge(sender))
        return false;
    rows.checks[static_cast<std::size_t>(check)].time = 0;
    return true;
}

// This host (the kernel takes no datagram from outside with 127.0.0.1 or
// the host's own address as its source).
bool from_this_host(const sockaddr_in& from)
{
    return from.sin_addr.s_addr == local_host_ip || from.sin_addr.s_addr == host_ip;
}

// The source of a list request has shown that it receives what goes to its
// address: it is this host (the kernel takes no datagram from outside with
// 127.0.0.1 or the host's own address as its source), or it is a server of
// this master that answered the master's query.
bool shown_to_receive(const Master_Rows& rows, const sockaddr_in& from, const sockaddr_in& sender, u32 now)
{
    return from_this_host(from) || live_rows_of_address(rows, sender.sin_addr.s_addr, now) > 0;
}

// The query about a server (a new one that beats, or a listed one said to
// shut down), when neither the server nor the master is past its budget
// and no query about it waits already. A server heard from before (it has
// a row, or beat within the memory) takes from the master's kept share.
Master_Step ask_server(const Master_Rules& m, Master_Rows& rows, const u8* data, std::size_t length,
                       const sockaddr_in& from, const sockaddr_in& sender, u32 now, Message_Writer& answer,
                       Check_Kind kind)
{
    const u64 ms = budget_ms(now);
    const bool returning = rows.seen_servers.returning(server_key(sender), ms) || row_of(rows, sender) != nullptr;
    if (pending_check_of(rows, sender, now) >= 0)
        return Master_Step::go_on;
    if (kind == Check_Kind::new_server &&
        live_rows_of_address(rows, sender.sin_addr.s_addr, now) >= master_rows_per_address)
        return Master_Step::go_on;
    const int place = free_check(rows, now);
    if (place < 0 || !take_answer_budget(rows.queries, rows.all_queries, returning, server_key(sender), 1, ms))
        return Master_Step::go_on;
    Master_Check& c = rows.checks[static_cast<std::size_t>(place)];
    c = Master_Check{sender, now, from};
    c.kind = kind;
    if (m.verify == Verify_Form::unreal_status)
        c.asked.sin_port = unreal_query_port(data, length, from.sin_port);
    if (m.verify == Verify_Form::tribes_info)
        c.key = random_key();
    write_query(answer, m.verify, c);
    if (m.verify == Verify_Form::q3_getinfo)
        return Master_Step::answer;
    rows.new_check = place;
    return Master_Step::verify;
}

// A QuakeWorld shutdown: from this host it frees the sender's row at once;
// from elsewhere anyone may have sent it, and the server is asked whether
// it is still there.
Master_Step server_shutdown(const Master_Rules& m, Master_Rows& rows, const u8* data, std::size_t length,
                            const sockaddr_in& from, const sockaddr_in& sender, u32 now, Message_Writer& answer)
{
    Master_List* row = row_of(rows, sender);
    if (row == nullptr || row->heartbeat_time == 0)
        return Master_Step::go_on;
    if (from_this_host(from)) {
        row->heartbeat_time = 0;
        return Master_Step::go_on;
    }
    return ask_server(m, rows, data, length, from, sender, now, answer, Check_Kind::shutdown);
}

// The list answer, sent only within the budgets of its address and the
// master: the small ones of sources that have not shown they receive, the
// larger ones of this host and of listed servers.
Master_Step answer_list(const Master_Rules& m, const Master_Packet_Rule& rule, Master_Rows& rows,
                        const sockaddr_in& from, const sockaddr_in& sender, u32 now, Message_Writer& answer)
{
    const std::size_t limit = answer.room();
    u8 bytes[master_packet_max];
    Message_Writer list(bytes, limit < sizeof bytes ? limit : sizeof bytes);
    master_write_list(list, *rows.list, rows.count->load(), now, rule.form);
    const bool shown = shown_to_receive(rows, from, sender, now);
    const u64 ms = budget_ms(now);
    const bool returning = rows.seen_browsers.returning(from.sin_addr.s_addr, ms);
    if (list.overflowed() ||
        !take_answer_budget(shown ? rows.list_bytes : rows.unshown_bytes,
                            shown ? rows.all_list_bytes : rows.all_unshown_bytes, returning, from.sin_addr.s_addr,
                            static_cast<u32>(list.size()), ms))
        return Master_Step::go_on;
    answer.write_data(bytes, list.size());
    master_log(sender, "%s", rule.log);
    m.served->fetch_add(1);
    return Master_Step::answer;
}

} // namespace

const Master_Rules& master_rules(Master_Game game) { return masters[static_cast<int>(game)]; }

Heartbeat_Result master_add_server(Master_Rows& rows, const sockaddr_in& sender, u32 now, const char* name)
{
    if (master_firewalling && !ban_check(sender.sin_addr.s_addr))
        return Heartbeat_Result::refused;

    Master_List* list = *rows.list;
    i32 count = rows.count->load();
    Master_List* row = nullptr;
    for (i32 i = 0; i < count && row == nullptr; ++i)
        if (same_server(list[i], sender))
            row = &list[i];
    if ((row == nullptr || !live(*row, now)) &&
        live_rows_of_address(rows, sender.sin_addr.s_addr, now) >= master_rows_per_address)
        return Heartbeat_Result::too_many;
    if (row != nullptr) {
        master_log(sender, "%s Heartbeat\n", name);
    } else {
        master_log(sender, "%s Heartbeat (new)\n", name);
        for (i32 i = 0; i < count && row == nullptr; ++i)
            if (list[i].heartbeat_time == 0)
                row = &list[i];
        // A server silent past the time-out keeps its row for its return;
        // only when the rows have reached their cap does a new server take
        // such a row, so spoofed heartbeats cannot grow the table for ever.
        if (count >= master_max_rows)
            for (i32 i = 0; i < count && row == nullptr; ++i)
                if (!live(list[i], now))
                    row = &list[i];
        if (row == nullptr) {
            if (count >= rows.capacity) {
                if (rows.capacity >= master_max_rows)
                    return Heartbeat_Result::table_full;
                i32 grown_capacity = rows.capacity + master_rows_step;
                auto* grown = static_cast<Master_List*>(
                    std::realloc(list, sizeof(Master_List) * static_cast<std::size_t>(grown_capacity)));
                if (grown == nullptr) {
                    std::printf("%s Master Server out of memory!\n", name);
                    return Heartbeat_Result::out_of_memory;
                }
                list = grown;
                *rows.list = grown;
                rows.capacity = grown_capacity;
            }
            row = &list[count];
            rows.count->store(count + 1);
        }
        row->addr = sockaddr_in{};
        row->addr.sin_family = AF_INET;
        row->addr.sin_port = sender.sin_port;
        row->addr.sin_addr.s_addr = sender.sin_addr.s_addr;
    }
    row->heartbeat_time = now;
    return Heartbeat_Result::recorded;
}

void master_write_list(Message_Writer& answer, const Master_List* rows, i32 count, u32 now, List_Form form)
{
    switch (form) {
    case List_Form::d_list:
        answer.write_text(ff);
        answer.write_text("d\n");
        break;
    case List_Form::servers_list:
        answer.write_text(ff);
        answer.write_text("servers ");
        break;
    case List_Form::q3_getservers:
        answer.write_text(ff);
        answer.write_text("getserversResponse\\");
        break;
    case List_Form::q3_bare:
        break;
    case List_Form::tribes:
        answer.write_data(tribes_header, sizeof tribes_header);
        for (std::size_t i = 0; i < tribes_template_entries; ++i) {
            const u8 entry[7] = {0x06, 0, 0, 0, 0, 0, 0};
            answer.write_data(entry, sizeof entry);
        }
        break;
    }
    // The Quake 3 list ends with the end-of-transmission mark behind its last
    // '\', so room for it is kept back.
    const std::size_t tail = form == List_Form::q3_getservers ? 6 : 0;
    const std::size_t entry_size = form == List_Form::q3_getservers || form == List_Form::tribes ? 7 : 6;
    for (i32 i = 0; i < count; ++i) {
        const Master_List& row = rows[i];
        if (!live(row, now))
            continue;
        if (answer.overflowed() || answer.room() < entry_size + tail)
            break;
        switch (form) {
        case List_Form::tribes:
            answer.write_byte(0x06);
            write_entry_address(answer, row.addr);
            answer.write_short(ntohs(row.addr.sin_port));
            break;
        case List_Form::q3_getservers:
            write_entry_address(answer, row.addr);
            answer.write_data(&row.addr.sin_port, 2);
            answer.write_byte('\\');
            break;
        default:
            write_entry_address(answer, row.addr);
            answer.write_data(&row.addr.sin_port, 2);
            break;
        }
    }
    if (form == List_Form::q3_getservers)
        answer.write_data("EOT\0\0\0", 6);
}

bool master_check_pending(const Master_Check& c, u32 now)
{
    return c.time != 0 && now - c.time <= master_check_seconds;
}

Master_Step master_handle_packet(const Master_Rules& m, Master_Rows& rows, const u8* data, std::size_t length,
                                 const sockaddr_in& from, u32 now, Message_Writer& answer)
{
    // A server on this host is listed under the host's own address, so
    // that others can reach it.
    sockaddr_in sender = from;
    if (sender.sin_addr.s_addr == local_host_ip)
        sender.sin_addr.s_addr = host_ip;
    for (const Master_Packet_Rule& rule : m.rules) {
        if (!rule_matches(rule, data, length))
            continue;
        switch (rule.action) {
        case Master_Action::heartbeat:
            // A refused sender gets no answer: a text back would be sent to
            // whatever address a forger names.
            if (master_firewalling && !ban_check(sender.sin_addr.s_addr))
                return Master_Step::go_on;
            // A listed server's heartbeat keeps its row; a new one is listed
            // once it has answered the master's query.
            if (live_row(rows, sender, now) == nullptr)
                return ask_server(m, rows, data, length, from, sender, now, answer, Check_Kind::new_server);
            if (master_add_server(rows, sender, now, m.heartbeat_name) == Heartbeat_Result::out_of_memory &&
                m.stop_when_full_memory)
                return Master_Step::stop;
            break;
        case Master_Action::list_request:
            return answer_list(m, rule, rows, from, sender, now, answer);
        case Master_Action::ping:
            master_log(sender, "%s", rule.log);
            answer.write_text("\xff\xff\xff\xff"
                              "ack");
            return Master_Step::answer;
        case Master_Action::log_only:
            master_log(sender, "%s", rule.log);
            break;
        case Master_Action::ignore:
            break;
        case Master_Action::status_answer:
            if (challenge_answered(rows, data, length, sender, now) &&
                master_add_server(rows, sender, now, m.heartbeat_name) == Heartbeat_Result::out_of_memory &&
                m.stop_when_full_memory)
                return Master_Step::stop;
            break;
        case Master_Action::free_row:
            master_log(sender, "%s", rule.log);
            return server_shutdown(m, rows, data, length, from, sender, now, answer);
        }
        return Master_Step::go_on;
    }
    return Master_Step::go_on;
}

Check_Step master_check_answer(const Master_Rules& m, Master_Rows& rows, int check, const u8* data,
                               std::size_t length, const sockaddr_in& from, u32 now, Message_Writer& again,
                               int query)
{
    if (check < 0 || check >= master_checks || query < 0 || query >= master_check_queries)
        return Check_Step::not_it;
    Master_Check& c = rows.checks[static_cast<std::size_t>(check)];
    if (!master_check_pending(c, now))
        return Check_Step::not_it;
    // Only the server asked knows where the query came from; anyone else
    // who finds the port has swept for it.
    if (from.sin_addr.s_addr != c.asked.sin_addr.s_addr || from.sin_port != c.asked.sin_port) {
        c.time = 0;
        return Check_Step::voided;
    }
    const u8 bit = static_cast<u8>(1u << query);
    const std::string_view text(reinterpret_cast<const char*>(data), length);
    bool answered = false;
    switch (m.verify) {
    case Verify_Form::qw_status:
        answered = text.starts_with("\xff\xff\xff\xffn");
        break;
    case Verify_Form::q2_status:
        answered = text.starts_with("\xff\xff\xff\xffprint\n");
        break;
    case Verify_Form::q3_getinfo:
        break;
    case Verify_Form::hl_info:
        answered = text.starts_with("\xff\xff\xff\xffI") || text.starts_with("\xff\xff\xff\xffm");
        // A server that wants its challenge echoed is asked once more with it.
        if (text.size() >= 9 && text.starts_with("\xff\xff\xff\xff"
                                                 "A") && (c.asked_again & bit) == 0) {
            c.asked_again = static_cast<u8>(c.asked_again | bit);
            again.write_text(hl_info_query);
            again.write_data(data + 5, 4);
            return Check_Step::ask_again;
        }
        break;
    case Verify_Form::unreal_status:
        answered = text.starts_with("\\");
        break;
    case Verify_Form::tribes_info:
        answered = text.size() >= 3 && text[0] == 'a' && static_cast<u8>(text[1]) == (c.key & 0xFF) &&
                   static_cast<u8>(text[2]) == (c.key >> 8);
        break;
    }
    if (!answered)
        return Check_Step::not_it;
    // A listed server that answers once is there: its shutdown was not its own.
    if (c.kind == Check_Kind::shutdown) {
        c.time = 0;
        return Check_Step::kept;
    }
    c.answered = static_cast<u8>(c.answered | bit);
    if (c.answered != (1u << master_check_queries) - 1)
        return Check_Step::first_of_two;
    c.time = 0;
    if (master_add_server(rows, c.addr, now, m.heartbeat_name) == Heartbeat_Result::out_of_memory &&
        m.stop_when_full_memory)
        return Check_Step::stop;
    return Check_Step::listed;
}

void master_expire_checks(Master_Rows& rows, u32 now)
{
    for (Master_Check& c : rows.checks) {
        if (c.time == 0 || master_check_pending(c, now))
            continue;
        if (c.kind == Check_Kind::shutdown)
            if (Master_List* row = row_of(rows, c.addr))
                row->heartbeat_time = 0;
        c.time = 0;
    }
}

void master_void_checks(Master_Rows& rows, u32 ip, u32 now)
{
    for (Master_Check& c : rows.checks)
        if (master_check_pending(c, now) && c.asked.sin_addr.s_addr == ip)
            c.time = 0;
}

namespace {

// Poller ids: 0 the master's socket, then the checks' sockets, two a
// check, then the sockets that ask nobody.
constexpr std::uint64_t check_id(int check, int query)
{
    return 1 + static_cast<std::uint64_t>(check) * master_check_queries + static_cast<std::uint64_t>(query);
}
constexpr std::uint64_t first_decoy_id = check_id(master_checks, 0);
constexpr int poller_ids = 1 + master_checks * master_check_queries + master_decoys;

void close_polled(Socket_Poller& poller, socket_t& socket)
{
    if (socket == no_socket)
        return;
    poller.remove(socket);
    closesocket(socket);
    socket = no_socket;
}

// A socket on a port the system picks, read through the poller under id;
// no_socket when there is none.
socket_t open_polled(Socket_Poller& poller, std::uint64_t id)
{
    sockaddr_in bound{};
    socket_t socket = socket_open_udp(world_ip, &bound);
    if (socket != no_socket && !poller.add(socket, id)) {
        closesocket(socket);
        socket = no_socket;
    }
    return socket;
}

// Ends the checks that are over (a shutdown nobody answered frees its row)
// and closes their sockets (all of them at the end).
void end_checks(Master_Rows& rows, Socket_Poller& poller, u32 now, bool all)
{
    master_expire_checks(rows, now);
    for (Master_Check& c : rows.checks) {
        if (!all && master_check_pending(c, now))
            continue;
        for (socket_t& socket : c.sockets)
            close_polled(poller, socket);
        c.time = 0;
    }
}

// The sockets that ask nobody: opened with the first check, each moved to
// another port once something reached it.
using Decoys = std::array<socket_t, master_decoys>;

void open_decoys(Decoys& decoys, Socket_Poller& poller)
{
    for (std::size_t i = 0; i < decoys.size(); ++i)
        if (decoys[i] == no_socket)
            decoys[i] = open_polled(poller, first_decoy_id + i);
}

// Sends the query of the check just made from two sockets of its own;
// without them the check is dropped (the server is asked at a later
// heartbeat).
void send_query(Master_Rows& rows, Socket_Poller& poller, Decoys& decoys, const u8* query, std::size_t length)
{
    open_decoys(decoys, poller);
    Master_Check& c = rows.checks[static_cast<std::size_t>(rows.new_check)];
    for (int q = 0; q < master_check_queries; ++q) {
        socket_t& socket = c.sockets[static_cast<std::size_t>(q)];
        socket = open_polled(poller, check_id(rows.new_check, q));
        if (socket == no_socket) {
            c.time = 0;
            for (socket_t& opened : c.sockets)
                close_polled(poller, opened);
            return;
        }
    }
    for (socket_t socket : c.sockets)
        socket_send(socket, &c.asked, query, static_cast<int>(length));
}

// Reads what came to a socket that asks nobody: every waiting check of its
// source is void, and the socket moves.
void read_decoy(Master_Rows& rows, Socket_Poller& poller, Decoys& decoys, std::size_t decoy, u8* data, u32 now)
{
    if (decoy >= decoys.size() || decoys[decoy] == no_socket)
        return;
    for (int i = 0; i < 8; ++i) {
        sockaddr_in from{};
        if (socket_receive(decoys[decoy], data, static_cast<int>(master_packet_max), &from) < 1)
            break;
        master_void_checks(rows, from.sin_addr.s_addr, now);
    }
    close_polled(poller, decoys[decoy]);
    decoys[decoy] = open_polled(poller, first_decoy_id + decoy);
    end_checks(rows, poller, now, false);
}

// Reads what came to a check's own socket; true when the master has to end.
bool read_check_answers(const Master_Rules& m, Master_Rows& rows, Socket_Poller& poller, std::uint64_t id, u8* data,
                        u8* out, u32 now)
{
    const int check = static_cast<int>((id - 1) / master_check_queries);
    const int query = static_cast<int>((id - 1) % master_check_queries);
    if (id == 0 || check >= master_checks)
        return false;
    Master_Check& c = rows.checks[static_cast<std::size_t>(check)];
    socket_t& socket = c.sockets[static_cast<std::size_t>(query)];
    // A few datagrams at a time: someone else's flood to this port cannot
    // hold the master here.
    for (int i = 0; i < 8 && socket != no_socket; ++i) {
        sockaddr_in from{};
        const int n = socket_receive(socket, data, static_cast<int>(master_packet_max), &from);
        if (n < 1)
            return false;
        data[n] = 0;
        Message_Writer again(out, master_packet_max);
        switch (master_check_answer(m, rows, check, data, static_cast<std::size_t>(n), from, now, again, query)) {
        case Check_Step::not_it:
        case Check_Step::first_of_two:
            break;
        case Check_Step::ask_again:
            socket_send(socket, &c.asked, out, static_cast<int>(again.size()));
            break;
        case Check_Step::voided:
            // The sender swept the ports: its own checks are void as well.
            master_void_checks(rows, from.sin_addr.s_addr, now);
            end_checks(rows, poller, now, false);
            return false;
        case Check_Step::listed:
        case Check_Step::kept:
            end_checks(rows, poller, now, false);
            return false;
        case Check_Step::stop:
            return true;
        }
    }
    return false;
}

// How many master threads have tried to bind their port since start, with
// or without success.
std::atomic<int> masters_bound{0};

} // namespace

void master_server(const Master_Rules& m)
{
    set_thread_priority(Thread_Priority::normal);
    socket_t s = get_and_bind_socket(*m.port, m.addr, 16384);
    masters_bound.fetch_add(1);
    if (s == no_socket) {
        // A master's port is taken at start-up: the proxy does not run.
        wexal_shutdown = 1;
        *m.enabled = 0;
        return;
    }
    // The budgets and the memories of sources are large for a thread's
    // stack: they are made where they stay.
    const std::unique_ptr<Master_Rows> owned_rows(new Master_Rows{m.list, master_rows_step, m.registered});
    Master_Rows& rows = *owned_rows;
    m.registered->store(0);
    *m.list = static_cast<Master_List*>(std::calloc(master_rows_step, sizeof(Master_List)));
    if (*m.list == nullptr) {
        std::printf("%s Master Server out of memory!\n", m.heartbeat_name);
        closesocket(s);
        *m.enabled = 0;
        return;
    }

    Socket_Poller poller;
    if (!poller.add(s, 0)) {
        std::printf("%s Master Server out of memory!\n", m.heartbeat_name);
        own_free(m.list);
        closesocket(s);
        *m.enabled = 0;
        return;
    }
    u8 data[master_packet_max + 1];
    u8 out[master_packet_max];
    Decoys decoys;
    decoys.fill(no_socket);
    bool stop = false;
    while (!wexal_shutdown && !stop) {
        u32 now = static_cast<u32>(std::time(nullptr));
        end_checks(rows, poller, now, false);
        std::uint64_t ready[poller_ids];
        const int readable = poller.wait(1000, ready, poller_ids);
        now = static_cast<u32>(std::time(nullptr));
        for (int r = 0; r < readable && !stop; ++r) {
            if (ready[r] >= first_decoy_id) {
                read_decoy(rows, poller, decoys, static_cast<std::size_t>(ready[r] - first_decoy_id), data, now);
                continue;
            }
            if (ready[r] != 0) {
                stop = read_check_answers(m, rows, poller, ready[r], data, out, now);
                continue;
            }
            sockaddr_in from{};
            int n = socket_receive(s, data, static_cast<int>(master_packet_max), &from);
            if (n < 1)
                continue;
            data[n] = 0;
            Message_Writer answer(out, sizeof out);
            Master_Step step = master_handle_packet(m, rows, data, static_cast<std::size_t>(n), from, now, answer);
            // The answer goes back to the socket address that asked.
            if (step == Master_Step::answer)
                udp_send(s, &from, out, static_cast<u16>(answer.size()), false);
            if (step == Master_Step::verify)
                send_query(rows, poller, decoys, out, answer.size());
            stop = step == Master_Step::stop;
        }
    }
    end_checks(rows, poller, 0, true);
    for (socket_t& decoy : decoys)
        close_polled(poller, decoy);

    console_print(console_out, "%s", m.shutdown_line);
    own_free(m.list);
    closesocket(s);
    *m.enabled = 0;
}

void qw_master_server() { master_server(masters[static_cast<int>(Master_Game::qw)]); }
void q2_master_server() { master_server(masters[static_cast<int>(Master_Game::q2)]); }
void kp_master_server() { master_server(masters[static_cast<int>(Master_Game::kp)]); }
void q3_master_server() { master_server(masters[static_cast<int>(Master_Game::q3)]); }
void hl_master_server() { master_server(masters[static_cast<int>(Master_Game::hl)]); }
void u_master_server() { master_server(masters[static_cast<int>(Master_Game::u)]); }
void t_master_server() { master_server(masters[static_cast<int>(Master_Game::t)]); }

void start_master_servers()
{
    for (Master_Game game : start_order) {
        const Master_Rules& m = master_rules(game);
        if (*m.enabled != 1)
            continue;
        const int bound_before = masters_bound.load();
        *m.thread = std::thread(master_server, std::cref(m));
        // The proxy's first heartbeats go out within a second and may go
        // to this very master: its port is bound before start-up goes on,
        // or a busy machine loses them and the proxy is listed only at the
        // next heartbeat, five minutes later. A few seconds at the most.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (masters_bound.load() == bound_before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        console_print(console_out, m.start_line, static_cast<int>(*m.port));
        thread_start_pause(250);
    }
    if (kp_master || hl_master || qw_master || q2_master || q3_master)
        console_print(console_out, "\n");
}

void release_master_threads()
{
    for (const Master_Rules& m : masters) {
        if (!m.thread->joinable())
            continue;
        if (m.waited_for_at_shutdown)
            m.thread->join();
        else
            m.thread->detach();
    }
}
