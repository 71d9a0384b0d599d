// A QuakeWorld client profile in the relay state for the fuzz targets. The
// state carries over from one input to the next, as it does over a real
// connection; a few bytes of the input's header choose the settings, so that
// every filter is reached.
#pragma once

#include <cstring>

#include "core/clients.h"
#include "core/main_loop.h"
#include "core/receive_queue.h"
#include "quakeworld/game_data.h"

// A ".connect" with a host name in an input must not ask a name server,
// nor start a thread: the look-up runs at once in the caller.
inline u32 fuzz_resolve(const char*)
{
    return 0;
}

inline Client_Profile* fuzz_profile()
{
    static Client_Profile* p = [] {
        resolve_ipv4 = fuzz_resolve;
        run_lookup = run_lookup_in_caller;
        auto* made = new Client_Profile();
        made->game = 0;
        add_client_to_table(made);
        init_client(made);
        qw = made->qw_data;
        client = made;
        qw_init_game_data(made);
        return made;
    }();
    client = p;
    qw = p->qw_data;
    p->state = CLIENT_CONNECTED_TO_SERVER;
    client_state = p->state;
    p->client_queue_length = 0;
    p->server_queue_length = 0;
    return p;
}

// Settings from one byte of the input.
inline void fuzz_settings(Client_Profile* p, unsigned char b)
{
    QW_Settings& s = p->qw_data->settings;
    s.deadbodyfilter = b & 1;
    s.rocket2grenade = (b >> 1) & 1;
    s.polyblendfilter = (b >> 2) & 1;
    s.bestweapon = (b >> 3) & 1;
    s.explosion_style = static_cast<u8>((b >> 4) % 10);
    s.fovfilter = s.blendfilter = (b >> 5) & 1;
    s.gllego = (b & 0x40) ? 128 : 0;
    s.bestweapon_slots[0][0] = 7;
    s.bestweapon_slots[0][1] = 8;
    s.bestweapon_slots[0][2] = 7;
    p->settings.tooktrigger = p->settings.deathtrigger = p->settings.respawntrigger = 1;
    p->in_game = (b >> 7) & 1;
    p->client_is_proxy = 0;
}
