#include "menu/proxy_world.h"

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "menu/proxy_link.h"

void bring_back_proxy_world()
{
    Client_Profile* c = client;
    const bool quake2 = c->game == 1;
    c->in_game = 0;
    c->world_from_above = 0;
    // The client gives up the old world and asks for a new one; the menu
    // start-up then loads the proxy's own. The player's menu went off when
    // the server's world began, so the menu setting decides. A Quake 2
    // client without a world forwards only "cmd".
    print_to_client(c, quake2 ? "cmd new\n" : "changing;cmd new\n", print_kind_stufftext);
    start_proxy_menu_map(c);
}

void start_proxy_menu_map(Client_Profile* c)
{
    if (proxy_menu != 1 || c->connect_pending != 0)
        return;
    c->menu_on = 1;
    for (int i = 0; i < 5; ++i)
        add_to_client(c, nullptr, 0);
    print_to_client(c, c->game == 1 ? "cmd say .menu_startup\n" : "say .menu_startup\n", print_kind_stufftext);
}

void return_to_proxy_world()
{
    Client_Profile* c = client;
    // A QuakeWorld server lets the client go before the next connect.
    if (c->game == 0)
        c->challenge_time = received_packet_time;
    c->state = CLIENT_CONNECTED;
    // A Quake 2 player's menu takes the proxy's lines once it is on again:
    // his chain's end is told first, so its line is printed.
    const bool quake2 = c->game == 1;
    const bool announce = c->server_is_proxy == 1;
    if (quake2)
        link_chain_ends(announce);
    // A proxy below has a world of its own for its player: the chain's end
    // tells it to bring that back. Stuffed here as well, the player's
    // client would load that world twice.
    if (c->client_is_proxy == 0) {
        bring_back_proxy_world();
    } else {
        c->in_game = 0;
        c->world_from_above = 0;
    }
    if (!quake2)
        link_chain_ends(announce);
}
