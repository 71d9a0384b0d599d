#include "commands/connection_commands.h"
#include "quakeworld/game_data.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/game_launch.h"
#include "core/main_loop.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "core/userinfo.h"
#include "menu/proxy_link.h"
#include "quake2/game_data.h"
#include "quake2/observers.h"

namespace {

constexpr u16 q2_default_server_port = 27910;
constexpr u16 qw_default_server_port = 27500;


// A QuakeWorld client that leaves its server by command waits a moment
// before the next connect, so the old server has let it go.
void note_qw_disconnect_time()
{
    if (client->qw_data != nullptr)
        client->qw_data->disconnect_time = received_packet_time;
}

// Sends the client back from its server: the connection states send the
// server its disconnect three times and then return it to the proxy.
void leave_server()
{
    client->state = CLIENT_DISCONNECTING_SERVER;
    client->drop_count = 3;
}

// The dotted address and port of an address, copied (ip_to_text reuses one
// buffer).
struct Address_Text {
    char text[16];
    int port;
};

Address_Text address_text(const sockaddr_in& a)
{
    Address_Text t{};
    std::snprintf(t.text, sizeof t.text, "%s", ip_to_text(a.sin_addr.s_addr));
    t.port = ntohs(a.sin_port);
    return t;
}

// The first profile with that client id, null for none. A cid is a signed
// 16-bit number as the player types it.
Client_Profile* find_by_cid(i16 cid)
{
    for (int i = 0; i < connected_clients; ++i)
        if (static_cast<long long>(clients[i]->client_id) == cid)
            return clients[i];
    return nullptr;
}

// The chat line prefix shows the receiver's place in a chain of proxies
// when the receiver is a proxy or is linked to one above.
bool shows_chain(const Client_Profile* receiver)
{
    return receiver->client_is_proxy != 0 || receiver->server_is_proxy != 0;
}

} // namespace

const char proxy_list_clients_line[] =
    "\x1D\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1F"
    " \x1D\x1E\x1E\x1E\x1F"
    " \x1D\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1E\x1F"
    " \x1D\x1E\x1E\x1F";

const char* client_state_label(u8 state)
{
    static constexpr const char* observer_labels[2] = {"Start Observe", "Observing   C"};
    if (state < 6)
        return Client_State_Names_Short[state];
    if (state < 8)
        return observer_labels[state - 6];
    return "             ";
}

Command_End connect_command(Command_Call& call, char* argument)
{
    if (argument == nullptr) {
        const Address_Text s = address_text(client->server_addr);
        answer(call, client_state == CLIENT_CONNECTED_TO_SERVER ? "connected to server %s:%d\n" : "last server ip: %s:%d\n",
               s.text, s.port);
        return Command_End::reply_step;
    }
    std::string host(argument);
    const std::size_t colon = host.find(':');
    u16 port = htons(received_game == 1 ? q2_default_server_port : qw_default_server_port);
    if (colon != std::string::npos) {
        port = ascii_to_port(host.c_str() + colon + 1);
        host.resize(colon);
    }
    sockaddr_in target = client->connect_addr;
    target.sin_family = AF_INET;
    target.sin_port = port;
    if (read_ip_address(host.data(), &target)) {
        // The address given now wins over a name looked up before, whether
        // that look-up still runs or has ended unused.
        stop_resolver(client);
        client->resolved = 0;
        client->connect_addr = target;
        client->connect_pending = 1;
        buffer[0] = 0;
        call.reply = buffer;
    } else {
        // A look-up in flight keeps its target, port included.
        if (client->resolving) {
            call.reply = "you are already resolving an ip!\n";
            return Command_End::reply_step;
        }
        // A look-up given up before still runs (or every resolver is in
        // use): nothing changes until it has ended.
        if (resolver_busy(client) || !start_resolver(client, host.c_str())) {
            call.reply = "resolver busy, try again later!\n";
            return Command_End::reply_step;
        }
        client->connect_addr = target;
        call.reply = "resolving ...\n";
    }
    if (client->state == CLIENT_CONNECTED_TO_SERVER) {
        call.reply = "disconnecting ...\n";
        leave_server();
        if (received_game == 0)
            note_qw_disconnect_time();
    } else if (client->state == CLIENT_CONNECTING_SERVER) {
        client->state = CLIENT_CONNECTED;
    }
    return Command_End::reply_step;
}

void leave_server_for_proxy()
{
    leave_server();
    autoconnect = 0;
    link_chain_ends(true);
    if (client->game == 0)
        note_qw_disconnect_time();
    if (client->menu_on == 0)
        client->menu_on = proxy_menu;
}

Command_End disconnect_command(Command_Call& call, char*)
{
    if (client_state == CLIENT_CONNECTED_TO_SERVER) {
        call.reply = "disconnecting ...\n";
        leave_server_for_proxy();
    } else {
        call.reply = "not connected to a server!\n";
    }
    if (client->menu_on == 0)
        client->menu_on = proxy_menu;
    return Command_End::reply_step;
}

Command_End qw_disconnect_command(Command_Call& call, char* argument)
{
    note_qw_disconnect_time();
    return disconnect_command(call, argument);
}

Command_End stopconnect_command(Command_Call& call, char*)
{
    if (client_state == CLIENT_CONNECTING_SERVER) {
        client->state = CLIENT_CONNECTED;
        autoconnect = 0;
        call.reply = "stopped connecting ...\n";
    } else {
        call.reply = "not connecting a server!\n";
    }
    return Command_End::reply_step;
}

Command_End reconnect_command(Command_Call& call, char*)
{
    if (client->server_addr.sin_addr.s_addr == 0 || client->server_addr.sin_port == 0) {
        call.reply = "no Server to reconnect to!\n";
        return Command_End::reply_step;
    }
    client->connect_pending = 1;
    if (client_state != CLIENT_CONNECTED) {
        if (received_game == 0)
            note_qw_disconnect_time();
        call.reply = "disconnecting ...\n";
        leave_server();
    }
    client->connect_addr = client->server_addr;
    return Command_End::reply_step;
}

Command_End stopresolve_command(Command_Call& call, char*)
{
    if (client->resolving) {
        answer(call, "resolving of '%s' stopped!\n", client->resolve_host != nullptr ? client->resolve_host : "");
        stop_resolver(client);
    } else {
        call.reply = "not resolving an ip!\n";
    }
    return Command_End::reply_step;
}

Command_End password_command(Command_Call& call, char* argument)
{
    Q2_Game_Data* data = client->q2_data;
    if (data == nullptr)
        return Command_End::reply_step;
    if (argument != nullptr) {
        own_free(&data->password);
        if (std::strcmp(argument, "off") != 0)
            data->password = own_strdup(argument);
        // The next connect to a server sends it.
        set_stored_userinfo_pair("password", data->password);
    } else {
        call.query = true;
    }
    if (data->password == nullptr) {
        call.reply = "no Quake2 Server Password set!\n";
        return Command_End::reply_step;
    }
    // The password itself is never shown: one '*' per character.
    const std::string stars(std::strlen(data->password), '*');
    answer(call, "Quake2 Server Password : '%s'\nuse .password off to clear a set password!\n", stars.c_str());
    return Command_End::reply_step;
}

Command_End say_command(Command_Call& call, char* argument)
{
    if (argument == nullptr) {
        call.reply = "SYNTAX: .say cid text\nget the client id by using the\n.listclients command\n";
        return Command_End::reply_step;
    }
    int pos = 0;
    const i16 cid = static_cast<i16>(chartolong(argument, &pos));
    // The text begins right behind the number, with its separator.
    const char* text = argument;
    while (*text == '-' || (*text >= '0' && *text <= '9'))
        ++text;
    if (static_cast<long long>(client->client_id) == cid) {
        call.reply = "you wisper something to yourself ...\n";
        return Command_End::reply_step;
    }
    static char line[buffer_size];
    if (cid != 0) {
        Client_Profile* other = find_by_cid(cid);
        if (other == nullptr) {
            call.reply = "unknown client id!\n";
            return Command_End::reply_step;
        }
        if (other->state == CLIENT_DISCONNECTING_PROXY) {
            call.reply = "client is unavailable ...\n";
            return Command_End::reply_step;
        }
        if (other->state == CLIENT_CONNECTED_TO_SERVER && client->settings.say_to_playing == 0)
            return Command_End::reply_step;
        if (shows_chain(other))
            std::snprintf(line, sizeof line, "[%d:%s]:%s\n", other->chain_position + 1, client->name, text);
        else
            std::snprintf(line, sizeof line, "[%s]:%s\n", client->name, text);
        print_to_client(other, line, 3);
        answer(call, "->%s:%s\n", other->name, text);
        return Command_End::reply_step;
    }
    int receivers = 0;
    for (int i = 0; i < connected_clients; ++i) {
        Client_Profile* other = clients[i];
        if (other->client_id == client->client_id || other->state != CLIENT_CONNECTED)
            continue;
        if (shows_chain(other))
            std::snprintf(line, sizeof line, "{%d:%s}:%s\n", other->chain_position + 1, client->name, text);
        else
            std::snprintf(line, sizeof line, "{%s}:%s\n", client->name, text);
        print_to_client(other, line, 3);
        ++receivers;
    }
    answer(call, "->all(%d):%s\n", receivers, text);
    return Command_End::reply_step;
}

Command_End listclients_command(Command_Call&, char*)
{
    char line[256];
    std::snprintf(line, sizeof line, "Client       ID    State         Time\n%s\n", proxy_list_clients_line);
    print_to_client(client, line, print_kind_proxy);
    for (int i = 0; i < connected_clients; ++i) {
        const Client_Profile* c = clients[i];
        char name[13];
        std::size_t n = strnlen(c->name, 12);
        std::memcpy(name, c->name, n);
        std::memset(name + n, ' ', 12 - n);
        name[12] = 0;
        std::snprintf(line, sizeof line, "%s% 5d %s % 4d\n", name, static_cast<int>(c->client_id),
                      client_state_label(c->state), static_cast<int>((received_packet_time - c->connect_time) / 60));
        print_to_client(client, line, 2);
    }
    return Command_End::no_reply;
}

Command_End way_command(Command_Call&, char*)
{
    const Address_Text from = address_text(client->client_addr);
    const Address_Text to = address_text(client->server_addr);
    // The port this client reached the proxy on: the listening port of its
    // game.
    const int listening_port = client->game == 0 ? qw_port : client->game == 1 ? q2_port : q3_port;
    char line[256];
    int n = std::snprintf(line, sizeof line, "say %s:%d -> %d -> %d -> %s:%d", from.text, from.port, listening_port,
                          ntohs(client->server_socket_addr.sin_port), to.text, to.port);
    // The game the proxy started itself, recognised and still running, is
    // this client.
    const bool local = client->client_addr.sin_addr.s_addr == local_host_ip && from.port == first_client_port;
    if (game_is_known && local && started_game_runs() && n > 0 && n < static_cast<int>(sizeof line))
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " [ok]");
    print_to_server(client, line);
    if (client->server_is_proxy) {
        const u8 message[7] = {wexal_execute, 1, '.', 'w', 'a', 'y', 0};
        link_to_server(message, sizeof message);
    }
    return Command_End::no_reply;
}

namespace {

// The checks .follow and .observe share, in order; null when the other
// client may be followed or observed, else the refusal. other is the
// client found by the argument's cid.
const char* refuse_other_client(char* argument, Client_Profile*& other)
{
    int pos = 0;
    const i16 cid = static_cast<i16>(chartolong(argument, &pos));
    if (static_cast<long long>(client->client_id) == cid)
        return "you can not follow yourself!\n";
    other = find_by_cid(cid);
    if (other == nullptr)
        return "unknown client id!\n";
    if (client_state == CLIENT_CONNECTED_TO_SERVER)
        return "first disconnect from your current connection!\n";
    if (other->state != CLIENT_CONNECTED_TO_SERVER)
        return "client is not connected to a server ...\n";
    return nullptr;
}

} // namespace

Command_End follow_command(Command_Call& call, char* argument)
{
    if (argument == nullptr) {
        call.reply = "SYNTAX: .follow cid\nget the client id by using the\n.listclients command";
        return Command_End::reply_step;
    }
    Client_Profile* other = nullptr;
    if (const char* refusal = refuse_other_client(argument, other)) {
        call.reply = refusal;
        return Command_End::reply_step;
    }
    client->server_addr.sin_addr = other->server_addr.sin_addr;
    client->server_addr.sin_port = other->server_addr.sin_port;
    client->state = CLIENT_CONNECTING_SERVER;
    return Command_End::no_reply;
}

Command_End observe_command(Command_Call& call, char* argument)
{
    if (argument == nullptr) {
        call.reply = "SYNTAX: .observe cid\nget the client id by using the\n.listclients command";
        return Command_End::reply_step;
    }
    if (received_game == 0) {
        call.reply = "Observing not implemented for QuakeWorld\n";
        return Command_End::reply_step;
    }
    Client_Profile* other = nullptr;
    if (const char* refusal = refuse_other_client(argument, other)) {
        call.reply = refusal;
        return Command_End::reply_step;
    }
    const Q2_Game_Data* d = other->q2_data;
    const char* world = d != nullptr ? d->configstrings[q2_configstring_world_model] : nullptr;
    if (world == nullptr || world[0] == 0) {
        call.reply = "not able to observe the client\nmaybe it's connected to another proxy\n"
                     "it has no Quake2 server connection!\n";
        return Command_End::reply_step;
    }
    if (other->in_game != 1) {
        call.reply = "client is changing the map\ntry again later!\n";
        return Command_End::reply_step;
    }
    start_observing(other);
    return Command_End::no_reply;
}

Command_End observestop_command(Command_Call& call, char*)
{
    if (client->state != CLIENT_START_OBSERVING && client->state != CLIENT_OBSERVING) {
        call.reply = "you are not observing a client!\n";
        return Command_End::reply_step;
    }
    observer_back_to_proxy(client);
    call.reply = "observing stopped\n";
    return Command_End::reply_step;
}
