#include "core/main_loop.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/game_launch.h"
#include "core/message.h"
#include "core/public_server.h"
#include "core/q2_connection.h"
#include "core/q3_connection.h"
#include "core/queues.h"
#include "core/qw_connection.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "menu/proxy_world.h"
#include "messaging/statistics.h"
#include "quake2/observers.h"
#include "quakeworld/model_names.h"
#include "services/kick_ban.h"

sockaddr_in qw_own_client_addr{};
sockaddr_in q2_own_client_addr{};
sockaddr_in q3_own_client_addr{};
i32 received_cl_message = -1;
u8 client_state = 0;
u32 last_heartbeat = 0;
const char* error_string = nullptr;
bool (*watch_listening)(int game, socket_t s) = watch_listening_socket;

namespace {

u32 last_second_run = 0;

constexpr int listening_receive_buffer = 1 << 20;

void unknown_proxy_mode() { error_string = "unknown proxy mode!!!\n"; }

using Handler = void (*)();

// Handlers by client state (rows) and game (columns: QuakeWorld, Quake 2,
// Quake 3); null means the datagram is ignored in that state.
constexpr Handler client_handlers[8][3] = {
    {qw_get_new_client, q2_get_new_client, q3_get_new_client},
    {qw_client_connected_to_proxy, q2_client_connected_to_proxy, q3_client_connected_to_proxy},
    {qw_client_connected_to_proxy, q2_client_connected_to_proxy, nullptr},
    {qw_client_to_server, q2_client_to_server, nullptr},
    {qw_client_to_server_disconnect, q2_client_to_server_disconnect, nullptr},
    {qw_client_to_proxy_disconnect, q2_client_to_proxy_disconnect, nullptr},
    {nullptr, q2_client_start_observing, nullptr},
    {nullptr, q2_client_observing, nullptr},
};

constexpr Handler server_handlers[8][3] = {
    {nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr},
    {qw_q2_server_connecting_client, qw_q2_server_connecting_client, nullptr},
    {qw_server_to_client, q2_server_to_client, nullptr},
    {nullptr, q2_server_to_client, nullptr},
    {nullptr, q2_server_to_client, nullptr},
    {unknown_proxy_mode, unknown_proxy_mode, unknown_proxy_mode},
    {unknown_proxy_mode, unknown_proxy_mode, unknown_proxy_mode},
};

void dispatch(const Handler (&table)[8][3])
{
    if (received_game < 0 || received_game > 2)
        return;
    if (received_game == 0)
        qw = client->qw_data;
    else if (received_game == 1)
        q2 = client->q2_data;
    else
        q3_decode(received_data, received_bytes);
    if (client_state >= 8) {
        unknown_proxy_mode();
        return;
    }
    Handler h = table[client_state][received_game];
    if (h != nullptr)
        h();
}

// Binds a game's listening socket and has the receive step wait on it. A
// socket the receive step cannot wait on would leave the game's port deaf:
// its start is refused as for a port that cannot be bound.
bool bind_listening(u8 enabled, int game, u16 port, socket_t* socket, sockaddr_in* addr)
{
    if (!enabled)
        return true;
    *socket = get_and_bind_socket(port, addr, 32768);
    if (*socket == no_socket) {
        wexal_shutdown = 1;
        return false;
    }
    if (!watch_listening(game, *socket)) {
        std::printf("\nERROR: couldn't wait on the listening socket (port:%d)\n\n", port);
        closesocket(*socket);
        *socket = no_socket;
        wexal_shutdown = 1;
        return false;
    }
    // Every game client of the table sends into this one socket, up to 77
    // moves a second each: 32768 bytes hold the moves of only a few
    // milliseconds, and whatever arrives while another process has the
    // proxy's core would be lost. This holds about a tenth of a second of
    // a full table (the system's limit may allow less).
    socket_set_receive_buffer(*socket, listening_receive_buffer);
    return true;
}

// A QuakeWorld client with the proxy alone, while the proxy connects it to
// a server or while it relays it, that shakes hands anew from its address
// (its own reconnect, or the game started again on the same port) and
// sends the challenge the proxy gave that address: it is starting over.
// Its profile ends, and with it the connect under way, and the connect is
// taken as a new client's (a relayed one's goes back to his server). A
// sender who cannot read what the proxy sends the address has no such
// challenge.
bool starts_over(const Client_Profile& p, const sockaddr_in& from)
{
    return p.game == 0 &&
           (p.state == CLIENT_CONNECTED || p.state == CLIENT_CONNECTING_SERVER ||
            p.state == CLIENT_CONNECTED_TO_SERVER) &&
           connect_carries_challenge(from);
}

// How long a relayed client's server may stay silent before the player is
// brought back. A server that is itself a proxy of this kind falls silent
// when the game server at the top does, and once its own time-out has
// brought the player back it tells the proxy below: each proxy further up
// gets some seconds more, so the time-out is seen at the top first and
// the chain stays.
u32 server_silence_limit(const Client_Profile& p)
{
    constexpr u32 game_server = 30;
    constexpr u32 per_proxy_above = 5;
    if (p.server_is_proxy == 0)
        return game_server;
    const int above = static_cast<int>(p.chain_length) - 1 - static_cast<int>(p.chain_position);
    return game_server + per_proxy_above * static_cast<u32>(above > 1 ? above : 1);
}

// Whether a game's handlers judge every datagram of a client and of its
// server and count the time-outs from those they take; for the others,
// every datagram from the address counts.
bool handlers_judge(u8 game) { return game == 0 || game == 1; }

void serve(int index)
{
    current_client = static_cast<u8>(index);
    client = clients[index];
    client->packet_length = 0;
    client_state = client->state;
}

} // namespace

u32 analyse_connectionless(const char* data, int length)
{
    if (length < 4)
        return 0;
    std::string_view text(data + 4, static_cast<std::size_t>(length - 4));
    for (const CL_Message& m : cl_messages)
        if (text.starts_with(m.keyword))
            return m.id;
    return 0;
}

void game_client_handling() { dispatch(client_handlers); }

void client_datagram_taken()
{
    // A client that has no game server is never timed out for its server.
    if (client_state != CLIENT_CONNECTED_TO_SERVER)
        client->last_server_time = received_packet_time;
    client->last_client_time = received_packet_time;
}

void server_datagram_taken() { client->last_server_time = received_packet_time; }

void game_server_handling() { dispatch(server_handlers); }

void game_remove_server(Client_Profile* p)
{
    if (p->game != 0 && p->game != 1)
        return;
    // The player is brought back into the proxy's world as after a
    // server's disconnect (the way back acts on the current client), and
    // told why behind the stufftext that starts it. A Quake 2 player reads
    // it first: the menu the way back puts up takes his prints into its
    // chat lines.
    constexpr const char* why = "Server timeout detected ...\n";
    if (p->game == 1)
        print_to_client(p, why, print_kind_proxy);
    Client_Profile* const served = client;
    QW_Game_Data* const served_qw = qw;
    Q2_Game_Data* const served_q2 = q2;
    client = p;
    qw = p->qw_data;
    q2 = p->q2_data;
    return_to_proxy_world();
    if (p->game == 0)
        print_to_client(p, why, print_kind_proxy);
    client = served;
    qw = served_qw;
    q2 = served_q2;
}

bool proxy_setup()
{
    // Each game's socket is bound before its tables are loaded and
    // announced: a port that cannot be had announces nothing for its game.
    if (!bind_listening(qw_proxy, 0, qw_port, &qw_client_socket, &qw_own_client_addr))
        return false;
    if (qw_proxy) {
        console_print(console_out, "QW Proxy - %s", load_model_name_table("qwmodels.ini", qw_model_names, &qw_model_name_number));
        console_print(console_out, "QW Proxy - %s", load_statistic_table("qwstats.ini", qw_statistics_data, &qw_statistics_number));
        console_print(console_out, "QW Proxy - initialised on Port %d\n\n", qw_port);
    }
    if (!bind_listening(q2_proxy, 1, q2_port, &q2_client_socket, &q2_own_client_addr))
        return false;
    if (q2_proxy) {
        console_print(console_out, "Q2 Proxy - %s", load_model_name_table("q2models.ini", q2_model_names, &q2_model_name_number));
        console_print(console_out, "Q2 Proxy - %s", load_statistic_table("q2stats.ini", q2_statistics_data, &q2_statistics_number));
        console_print(console_out, "Q2 Proxy - initialised on Port %d\n\n", q2_port);
    }
    if (!bind_listening(q3_proxy, 2, q3_port, &q3_client_socket, &q3_own_client_addr))
        return false;
    if (q3_proxy)
        console_print(console_out, "Q3 Proxy - initialised on Port %d\n\n", q3_port);
    proxy_idle_time = monotonic_seconds();
    last_second_run = 0;
    return true;
}

void proxy_handle_datagram(Receive_Buffer* slot)
{
    received_cl_message = -1;
    {
        Message_Reader r(received_data, received_bytes);
        if (r.read_long() == -1 && !r.bad())
            received_cl_message = static_cast<i32>(analyse_connectionless(received_data, received_bytes));
    }
    if (received_from_server) {
        if (received_client == -1)
            return;
        serve(received_client);
        if (!handlers_judge(client->game))
            client->last_server_time = received_packet_time;
        game_server_handling();
        return;
    }
    if (received_cl_message != -1 && game_cl_message(&slot->from))
        return;
    if (received_client != -1 && starts_over(*clients[received_client], slot->from)) {
        if (clients[received_client]->state == CLIENT_CONNECTED_TO_SERVER) {
            serve(received_client);
            qw_leave_server_for_new_handshake();
        }
        remove_client(received_client);
        received_client = -1;
    }
    bool admitted = false;
    if (received_client == -1) {
        if (received_cl_message == -1)
            return;
        // A sender becomes a client only by a "connect" with the challenge
        // its address was given; nothing is kept before.
        if (!admit_new_sender(&slot->from))
            return;
        received_client = current_client;
        admitted = true;
    }
    Client_Profile* p = clients[received_client];
    collect_resolver_result(p);
    serve(received_client);
    if (admitted || !handlers_judge(p->game))
        client_datagram_taken();
    game_client_handling();
}

void check_client_timeouts()
{
    for (int i = 0; i < connected_clients;) {
        Client_Profile* p = clients[i];
        if (received_packet_time - p->last_client_time > 30 || kicked_client_has_left(p)) {
            remove_client(i);
            continue;  // the next profile moved into this place
        }
        // A server whose port no longer answers is gone as surely as one
        // that has been silent past its limit.
        const bool refused = p->server_refused == 1;
        p->server_refused = 0;
        if (p->state == CLIENT_CONNECTED_TO_SERVER &&
            (refused || received_packet_time - p->last_server_time > server_silence_limit(*p)))
            game_remove_server(p);
        collect_resolver_result(p);
        ++i;
    }
}

bool proxy_per_second()
{
    if (received_packet_time == last_second_run)
        return false;
    if (wexal_shutdown)
        return true;
    last_second_run = received_packet_time;
    if (exit_proxy_with_game && started_game_has_ended()) {
        wexal_shutdown = 1;
        return true;
    }
    check_client_timeouts();
    heartbeat_step(received_packet_time);
    return false;
}

void proxy_close()
{
    udp_hold_sends(false);
    for (socket_t* s : {&qw_client_socket, &q2_client_socket, &q3_client_socket})
        if (*s != no_socket) {
            unwatch_socket(*s);
            closesocket(*s);
            *s = no_socket;
        }
}

bool proxy()
{
    if (!proxy_setup()) {
        proxy_close();
        return false;
    }
    set_thread_priority(Thread_Priority::time_critical);
    udp_hold_sends(true);
    while (true) {
        client = nullptr;
        Receive_Buffer* slot = udp_receive();
        if (slot == nullptr) {
            if (PROXY_TIME_TO_EXIT != 0 && received_packet_time - proxy_idle_time >= PROXY_TIME_TO_EXIT)
                break;
        } else {
            proxy_handle_datagram(slot);
        }
        if (proxy_per_second())
            break;
    }
    client = nullptr;
    proxy_close();
    return true;
}
