#include "core/public_server.h"

#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/config.h"
#include "core/clients.h"
#include "core/main_loop.h"
#include "core/rate_limit.h"
#include "core/receive_queue.h"
#include "core/udp.h"

namespace {

constexpr u32 keyword_info = 517;
constexpr u32 keyword_status = 519;
constexpr u32 keyword_ping = 520;
constexpr u32 keyword_k = 528;
constexpr u32 keyword_rcon = 529;

// The text of a public proxy's host name when none is configured.
const char* public_ident() { return proxy_public_ident != nullptr ? proxy_public_ident : "public Proxy"; }

// Appends to the reply in buffer; the text is cut at the buffer's end.
struct Reply {
    int length = 0;
    Reply()
    {
        std::memset(buffer, 0xFF, 4);
        length = 4;
        buffer[length] = 0;
    }
    template <typename... Args>
    void add(const char* format, Args... args)
    {
        const int room = buffer_size - length;
        const int n = std::snprintf(buffer + length, static_cast<std::size_t>(room), format, args...);
        if (n > 0)
            length += n < room ? n : room - 1;
    }
};

// The info line: this many characters behind the four 0xFF bytes.
constexpr int info_line_length = 39;

void send_reply(socket_t socket, const sockaddr_in* to, int length)
{
    udp_send(socket, to, buffer, static_cast<u16>(length), false);
}

// The status and info answers are ten to twenty times the query, the rcon
// refusal two and a half times: a forged source would turn them on whoever
// it names. Each address has its own budget of answer bytes (a browser or
// quakestat asking now and then is always within it) and the answers of all
// addresses together have one, with a share kept for senders heard from
// before, so that a flood from ever new forged sources does not keep a
// browser that asks again from its answer.
Address_Budgets<1024> status_per_address{rate_per_second(status_address_burst, status_address_per_second)};
Shared_Budget status_global{rate_per_second(status_global_burst, status_global_per_second),
                            rate_per_second(status_kept_burst, status_kept_per_second)};
Seen_Sources<status_seen_places> status_seen{status_seen_ms};

// Sends the reply when both budgets hold it; a query past them is dropped.
void send_budgeted_reply(socket_t socket, const sockaddr_in* to, int length)
{
    const u64 now = monotonic_ms();
    const u32 ip = to->sin_addr.s_addr;
    if (take_answer_budget(status_per_address, status_global, status_seen.returning(ip, now), ip,
                           static_cast<u32>(length), now))
        send_reply(socket, to, length);
}

bool in_use(const sockaddr_in& row) { return row.sin_addr.s_addr != 0xFFFFFFFFu; }

// The Quake 2 serverinfo of the status reply and of the heartbeat: the
// command, the map, the host name behind the product name and its
// separator, the extra text and a line feed, with its NUL.
int build_q2_serverinfo(const char* command, const char* map, const char* host_separator)
{
    Reply r;
    r.add("%s\n\\mapname\\%s\\needpass\\0\\maxspectators\\0\\gamedate\\%s\\gamename\\Proxy\\maxclients\\%d"
          "\\protocol\\34\\cheats\\0\\timelimit\\0\\dmflags\\16\\deathmatch\\1\\version\\%s %s\\hostname\\%s%s",
          command, map, Proxy_Date, static_cast<int>(PROXY_MAX_CLIENTS), Proxy_Version, OS_Ident, Proxy_Ident,
          host_separator);
    r.add("%s%s\n", public_ident(), proxy_public_add != nullptr ? proxy_public_add : "");
    return r.length + 1;
}

// "ack" behind the four 0xFF bytes, without a NUL.
void send_ack(socket_t socket, const sockaddr_in* to)
{
    Reply r;
    r.add("ack");
    send_reply(socket, to, r.length);
}

} // namespace

int build_qw_status()
{
    Reply r;
    r.add("n\\fraglimit\\666\\timelimit\\0\\teamplay\\0\\samelevel\\0\\maxclients\\%d\\maxspectators\\8"
          "\\hostname\\Wexal2 %s\\deathmatch\\1\\spawn\\0\\watervis\\0\\*version\\2.33\\*progs\\21450\\map\\start"
          "\\ProxyVersion\\%s %s",
          static_cast<int>(PROXY_MAX_CLIENTS), public_ident(), Proxy_Version, OS_Ident);
    r.add("%s\n", proxy_public_add != nullptr ? proxy_public_add : "");
    return r.length + 1;
}

int build_q2_status() { return build_q2_serverinfo("print", "Wexal2", " "); }

int build_q2_info()
{
    char line[info_line_length + 1];
    std::memset(line, ' ', sizeof line);
    char head[info_line_length + 1];
    const int n = std::snprintf(head, sizeof head, "info\n%s: %s", Proxy_Ident, public_ident());
    const std::size_t ident = std::strlen(Proxy_Ident);
    // The product name in the coloured set on its first and last character.
    head[5] = static_cast<char>(head[5] | 0x80);
    head[5 + ident - 1] = static_cast<char>(head[5 + ident - 1] | 0x80);
    std::memcpy(line, head, static_cast<std::size_t>(n < info_line_length ? n : info_line_length));
    // The count is right-aligned so that its line feed is the last
    // character, over whatever stands there.
    char count[24];
    const int c = std::snprintf(count, sizeof count, " %d/%d\n", static_cast<int>(connected_clients),
                                static_cast<int>(PROXY_MAX_CLIENTS));
    std::memcpy(line + info_line_length - c, count, static_cast<std::size_t>(c));
    Reply r;
    std::memcpy(buffer + 4, line, info_line_length);
    buffer[4 + info_line_length] = 0;
    r.length = 4 + info_line_length;
    return r.length + 1;
}

int build_q2_heartbeat() { return build_q2_serverinfo("heartbeat", "base1", ": "); }

bool game_cl_message(const sockaddr_in* address)
{
    const u32 keyword = static_cast<u32>(received_cl_message);
    if (received_game == 0) {
        switch (keyword) {
        case keyword_status:
            send_budgeted_reply(qw_client_socket, address, build_qw_status());
            return true;
        case keyword_ping:
            send_ack(qw_client_socket, address);
            return true;
        case keyword_k:
            buffer[0] = 'l';
            send_reply(qw_client_socket, address, 1);
            return true;
        case keyword_rcon:
            // A client's rcon goes on to its state handler.
            if (received_client != -1)
                return false;
            {
                Reply r;
                r.add("nBad rcon_password.\n");
                send_budgeted_reply(qw_client_socket, address, r.length + 1);
            }
            return true;
        default:
            return false;
        }
    }
    if (received_game == 1) {
        switch (keyword) {
        case keyword_status:
            send_budgeted_reply(q2_client_socket, address, build_q2_status());
            return true;
        case keyword_info:
            if (proxy_public == 1)
                send_budgeted_reply(q2_client_socket, address, build_q2_info());
            return true;
        case keyword_ping:
            send_ack(q2_client_socket, address);
            return true;
        default:
            return false;
        }
    }
    return false;
}

bool heartbeat_due(u32 now) { return proxy_public == 1 && now - last_heartbeat > 299; }

void heartbeat_step(u32 now)
{
    if (!heartbeat_due(now))
        return;
    last_heartbeat = now;
    send_heartbeats();
}

void send_heartbeats()
{
    if (qw_proxy == 1 && in_use(qw_hb_addr[0])) {
        char beat[] = "a\n28\n0\n";
        for (const sockaddr_in& row : qw_hb_addr)
            if (in_use(row))
                udp_send(qw_client_socket, &row, beat, 7, false);
    }
    if (q2_proxy == 1 && in_use(q2_hb_addr[0])) {
        const int length = build_q2_heartbeat();
        for (const sockaddr_in& row : q2_hb_addr)
            if (in_use(row))
                send_reply(q2_client_socket, &row, length);
    }
}
