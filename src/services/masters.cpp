#include "services/masters.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ctime>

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
    {-1, 0, "\xff\xff\xff\xffn"sv, A::status_answer, F::d_list, nullptr},
};

constexpr Master_Packet_Rule q2_rules[] = {
    {-1, 0, "\xff\xff\xff\xffheartbeat"sv, A::heartbeat, F::d_list, nullptr},
    {-1, 0, "\xff\xff\xff\xffping"sv, A::ping, F::d_list, "Q2 Ping\n"},
    {-1, 0, "\xff\xff\xff\xffshutdown"sv, A::log_only, F::d_list, "Q2 Shutdown/Map change\n"},
    {-1, 0, "query"sv, A::list_request, F::servers_list, "Q2 Serverlist request\n"},
    {-1, 0, "c\n"sv, A::list_request, F::d_list, "Q2 Serverlist request\n"},
    {-1, 0, "\xff\xff\xff\xffprint\n"sv, A::status_answer, F::d_list, nullptr},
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
     true, qw_rules, "\xff\xff\xff\xffstatus\n"sv},
    {"Q2", "Q2 Master - initialised on Port %d\n", "Q2 Master shutdown\n", &q2_master, &q2_master_port,
     &q2_master_addr, &q2_master_list, &q2_registered_servers, &q2_served_requests, &q2_master_server_pid, true,
     true, q2_rules, "\xff\xff\xff\xffstatus\n"sv},
    {"KP", "KP Master - initialised on Port %d\n", "KP Master shutdown\n", &kp_master, &kp_master_port,
     &kp_master_addr, &kp_master_list, &kp_registered_servers, &kp_served_requests, &kp_master_server_pid, true,
     true, kp_rules},
    {"Q3A", "Q3 Master - initialised on Port %d\n", "Q3 Master shutdown\n", &q3_master, &q3_master_port,
     &q3_master_addr, &q3_master_list, &q3_registered_servers, &q3_served_requests, &q3_master_server_pid, true,
     true, q3_rules, "\xff\xff\xff\xffgetinfo "sv},
    {"HL", "HL Master - initialised on Port %d\n", "HL Master shutdown\n", &hl_master, &hl_master_port,
     &hl_master_addr, &hl_master_list, &hl_registered_servers, &hl_served_requests, &hl_master_server_pid, true,
     true, hl_rules},
    {"Unreal", "UR Master - initialised on Port %d\n", "UR Master shutdown\n", &u_master, &u_master_port,
     &u_master_addr, &u_master_list, &u_registered_servers, &u_served_requests, &u_master_server_pid, true, false,
     u_rules},
    {"Tribes", "ST Master - initialised on Port %d\n", "Tribes Master shutdown\n", &t_master, &t_master_port,
     &t_master_addr, &t_master_list, &t_registered_servers, &t_served_requests, &t_master_server_pid, false, false,
     t_rules},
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

// Counts a heartbeat of the source address; false past the minute's limit.
bool heartbeat_allowed(Master_Rows& rows, u32 ip, u32 now)
{
    const u32 minute = now / 60;
    Master_Source& source = rows.sources[(ip ^ (ip >> 16) ^ (ip >> 8)) % master_sources];
    if (source.ip != ip || source.minute != minute)
        source = {ip, minute, 0};
    if (source.heartbeats >= master_heartbeats_per_minute)
        return false;
    ++source.heartbeats;
    return true;
}

bool check_pending(const Master_Check& c, u32 now) { return c.time != 0 && now - c.time <= master_check_seconds; }

// Keeps the new server's place among the awaited answers; false when its
// address waits for as many as it may have rows.
bool await_answer(Master_Rows& rows, const sockaddr_in& sender, u32 now)
{
    Master_Check* place = nullptr;
    int of_address = 0;
    for (Master_Check& c : rows.checks) {
        if (!check_pending(c, now)) {
            if (place == nullptr || check_pending(*place, now))
                place = &c;
            continue;
        }
        if (same_server(Master_List{c.addr, 0}, sender)) {
            c.time = now;
            return true;
        }
        if (c.addr.sin_addr.s_addr == sender.sin_addr.s_addr)
            ++of_address;
        if (place == nullptr || (check_pending(*place, now) && c.time < place->time))
            place = &c;
    }
    if (of_address >= master_rows_per_address || place == nullptr)
        return false;
    *place = {sender, now};
    return true;
}

// The challenge the master gives a Quake 3 server's "getinfo".
u32 server_challenge(const sockaddr_in& sender) { return static_cast<u32>(address_challenge(sender)); }

// A game server's answer to the master's query: true when one was awaited
// from it (and, for Quake 3, it carries the server's challenge).
bool answer_was_awaited(const Master_Rules& m, Master_Rows& rows, const u8* data, std::size_t length,
                        const sockaddr_in& sender, u32 now)
{
    Master_Check* check = nullptr;
    for (Master_Check& c : rows.checks)
        if (check_pending(c, now) && same_server(Master_List{c.addr, 0}, sender))
            check = &c;
    if (check == nullptr)
        return false;
    if (m.verify_query.ends_with(' ')) {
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
    }
    check->time = 0;
    return true;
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

Master_Step master_handle_packet(const Master_Rules& m, Master_Rows& rows, const u8* data, std::size_t length,
                                 const sockaddr_in& sender, u32 now, Message_Writer& answer)
{
    for (const Master_Packet_Rule& rule : m.rules) {
        if (!rule_matches(rule, data, length))
            continue;
        switch (rule.action) {
        case Master_Action::heartbeat:
            if (!heartbeat_allowed(rows, sender.sin_addr.s_addr, now))
                return Master_Step::go_on;
            if (!m.verify_query.empty() && live_row(rows, sender, now) == nullptr &&
                !(master_firewalling && !ban_check(sender.sin_addr.s_addr))) {
                // A new server is listed once it has answered: a forged
                // heartbeat from an address that sends none takes no row.
                if (live_rows_of_address(rows, sender.sin_addr.s_addr, now) >= master_rows_per_address ||
                    !await_answer(rows, sender, now))
                    return Master_Step::go_on;
                answer.write_text(m.verify_query);
                if (m.verify_query.ends_with(' ')) {
                    char number[16];
                    std::snprintf(number, sizeof number, "%u", server_challenge(sender));
                    answer.write_text(number);
                }
                return Master_Step::answer;
            }
            switch (master_add_server(rows, sender, now, m.heartbeat_name)) {
            case Heartbeat_Result::refused:
                answer.write_text(master_banned_response);
                return Master_Step::answer;
            case Heartbeat_Result::out_of_memory:
                return m.stop_when_full_memory ? Master_Step::stop : Master_Step::go_on;
            default:
                break;
            }
            break;
        case Master_Action::list_request:
            master_log(sender, "%s", rule.log);
            m.served->fetch_add(1);
            master_write_list(answer, *rows.list, rows.count->load(), now, rule.form);
            return Master_Step::answer;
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
            if (answer_was_awaited(m, rows, data, length, sender, now) &&
                master_add_server(rows, sender, now, m.heartbeat_name) == Heartbeat_Result::out_of_memory &&
                m.stop_when_full_memory)
                return Master_Step::stop;
            break;
        case Master_Action::free_row: {
            master_log(sender, "%s", rule.log);
            Master_List* list = *rows.list;
            i32 count = rows.count->load();
            for (i32 i = 0; i < count; ++i)
                if (same_server(list[i], sender)) {
                    list[i].heartbeat_time = 0;
                    break;
                }
            break;
        }
        }
        return Master_Step::go_on;
    }
    return Master_Step::go_on;
}

void master_server(const Master_Rules& m)
{
    set_thread_priority(Thread_Priority::normal);
    socket_t s = get_and_bind_socket(*m.port, m.addr, 16384);
    if (s == no_socket) {
        // A master's port is taken at start-up: the proxy does not run.
        wexal_shutdown = 1;
        *m.enabled = 0;
        return;
    }
    Master_Rows rows{m.list, master_rows_step, m.registered};
    m.registered->store(0);
    *m.list = static_cast<Master_List*>(std::calloc(master_rows_step, sizeof(Master_List)));
    if (*m.list == nullptr) {
        std::printf("%s Master Server out of memory!\n", m.heartbeat_name);
        closesocket(s);
        *m.enabled = 0;
        return;
    }

    u8 data[master_packet_max + 1];
    u8 out[master_packet_max];
    while (!wexal_shutdown) {
        Socket_Wait_Set wait;
        socket_wait_clear(wait);
        socket_wait_add(wait, s);
        if (socket_wait(wait, 1, 0) <= 0 || !socket_wait_ready(wait, s))
            continue;
        sockaddr_in from{};
        int n = socket_receive(s, data, static_cast<int>(master_packet_max), &from);
        if (n < 1)
            continue;
        data[n] = 0;
        // A server on this host is listed under the host's own address, so
        // that others can reach it.
        sockaddr_in sender = from;
        if (sender.sin_addr.s_addr == local_host_ip)
            sender.sin_addr.s_addr = host_ip;
        u32 now = static_cast<u32>(std::time(nullptr));
        Message_Writer answer(out, sizeof out);
        Master_Step step = master_handle_packet(m, rows, data, static_cast<std::size_t>(n), sender, now, answer);
        // The answer goes back to the socket address that asked.
        if (step == Master_Step::answer)
            udp_send(s, &from, out, static_cast<u16>(answer.size()), false);
        if (step == Master_Step::stop)
            break;
    }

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
        *m.thread = std::thread(master_server, std::cref(m));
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
