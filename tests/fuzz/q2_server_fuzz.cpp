// libFuzzer target: the Quake 2 server and client packet analysers on any
// datagram. The first input byte picks the direction and the client's
// filter settings; the rest is the datagram, header included. The low byte
// of the header's acknowledgement (ignored by the analyser) picks the trail
// and view filters, the next byte the forced skins and the team rules.
// After a server datagram the rebuilt packet stays within its buffer, and
// every entity of the last frame, every baseline and the complete player
// state are written again and must read back whole. After a client
// datagram (the qport's low byte picks the proxy above and the silent
// server packets) the rebuilt packet holds whole client messages only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/clients.h"
#include "core/common.h"
#include "fuzz/fuzz_profile.h"
#include "core/message.h"
#include "quake2/client_messages.h"
#include "quake2/entity_codec.h"
#include "quake2/message_lengths.h"
#include "quake2/player_state.h"
#include "quake2/game_data.h"
#include "quake2/server_messages.h"

namespace {

// An entity written by the codec reads back with exactly its length.
void check_entity(Message_Writer& w, int written)
{
    if (written < 0)
        return;
    if (static_cast<std::size_t>(written) != w.size())
        std::abort();
    Message_Reader r(w.data(), w.size());
    u32 bits = 0;
    int number = 0;
    if (!q2_read_entity_header(r, bits, number))
        std::abort();
    Q2_Entity scratch{};
    const std::size_t at = r.position();
    if (q2_read_entity(bits, w.data() + at, w.size() - at, scratch, false) != static_cast<int>(w.size() - at))
        std::abort();
}

void check_rebuild()
{
    std::uint8_t out[1400];
    const Q2_Frame& f = q2->frames[q2->frame_slot % q2_frame_slots];
    for (u16 i = 0; i < f.count; ++i) {
        Message_Writer w(out, sizeof out);
        check_entity(w, q2_write_packet_entity(f.entities[i], w, (i & 1) != 0));
    }
    for (u16 n = 0; n < q2_entity_slots; ++n) {
        if (q2->baselines[n].baseline_bits == 0)
            continue;
        Message_Writer w(out, sizeof out);
        check_entity(w, q2_write_baseline_entity(q2->baselines[n], n, w));
    }
    Message_Writer w(out, sizeof out);
    const int n = q2_write_playerinfo_observer(w, false);
    if (n < 0 || static_cast<std::size_t>(n) != w.size())
        std::abort();
    Message_Reader r(out + 1, w.size() - 1);
    if (!q2_skip_playerinfo(r) || !r.at_end())
        std::abort();
}

// The rebuilt client payload: whole messages of the codes the proxy
// forwards, to its last byte.
void check_client_rebuild()
{
    Message_Reader r(client->packet, client->packet_length);
    r.skip(10);
    while (!r.at_end()) {
        switch (r.peek_byte()) {
        case 1:
        case 0x78:
            r.skip(1);
            break;
        case 2:
            if (!q2_skip_move(r))
                std::abort();
            break;
        case 3:
        case 4:
            r.skip(1);
            r.read_string();
            if (r.bad())
                std::abort();
            break;
        // Link messages a proxy below sends up the chain: the count, the
        // info (length, position), a menu key (hops, key), a command (hops,
        // text).
        case 0x7E:
            r.skip(1);
            break;
        case 0x7C:
        case 0x7D:
            r.skip(3);
            if (r.bad())
                std::abort();
            break;
        case 0x79:
            r.skip(2);
            r.read_string();
            if (r.bad())
                std::abort();
            break;
        default:
            std::abort();
        }
    }
}

// Forced skins from the second byte of the acknowledgement: a short or an
// overlong team and enemy skin, the server's ban on them and the team rules.
void set_skins(std::uint8_t bits)
{
    static const std::string overlong(300, 's');
    own_free(&q2->settings.teamskin);
    own_free(&q2->settings.enemyskin);
    if (bits & 1)
        q2->settings.teamskin = own_strdup((bits & 2) ? overlong.c_str() : "male/cipher");
    if (bits & 4)
        q2->settings.enemyskin = own_strdup("female/athena");
    q2->server_flags |= (bits & 8) ? 0x08000000u : 0;
    q2->server_flags |= (bits & 0x10) ? 0x40u : 0;
    q2->server_flags |= (bits & 0x20) ? 0x80u : 0;
    q2->weapons_factory = (bits >> 6) & 1;
    client->in_game = (bits >> 7) & 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static Client_Profile* profile = [] {
        resolve_ipv4 = fuzz_resolve;
        run_lookup = run_lookup_in_caller;
        auto* p = new Client_Profile();
        p->game = 1;
        add_client_to_table(p);
        init_client(p);
        return p;
    }();
    const std::uint8_t mode = data[0];
    std::vector<std::uint8_t> datagram(data + 1, data + size);  // exactly sized: overreads are caught
    client = profile;
    q2 = profile->q2_data;
    current_client = 0;
    profile->state = (mode & 0x40) ? CLIENT_DISCONNECTING_PROXY : CLIENT_CONNECTED_TO_SERVER;
    profile->menu_on = (mode >> 1) & 1;
    profile->client_is_proxy = (mode >> 2) & 1;
    q2->settings.bloodfilter = (mode >> 3) & 1;
    q2->settings.explosion_style = static_cast<u8>((mode >> 4) & 3);
    q2->server_flags = (mode & 0x80) ? 0x03000000u : 0;
    profile->client_queue_length = 0;
    profile->server_queue_length = 0;
    if (mode & 1) {
        const std::uint8_t up = datagram.size() > 8 ? datagram[8] : 0;
        profile->server_is_proxy = up & 1;
        q2->server_packets = static_cast<u16>(up >> 1);
        q2->server_flags |= (up & 0x80) ? 0x20000000u : 0;
        profile->packet_length = 10;
        q2_analyse_client_data(datagram.data(), static_cast<int>(datagram.size()));
        if (client == nullptr)
            return 0;
        if (profile->packet_length > packet_size - 1)
            std::abort();
        check_client_rebuild();
    } else {
        set_skins(datagram.size() > 5 ? datagram[5] : 0);
        const std::uint8_t view = datagram.size() > 4 ? datagram[4] : 0;
        q2->settings.rockettrail = view & 1;
        q2->settings.grenadetrail = (view >> 1) & 1;
        q2->settings.rocket2grenade = (view >> 2) & 1;
        q2->settings.kickfilter = (view >> 3) & 1;
        q2->settings.blendfilter = (view >> 4) & 1;
        q2->settings.fovfilter = (view >> 5) & 1;
        profile->settings.cchat = (view >> 6) & 1;
        q2->nodelta_count = (view >> 7) & 1;
        set_effects_mask();
        profile->packet_length = 8;
        q2_analyse_server_data(datagram.data(), static_cast<int>(datagram.size()));
        if (profile->packet_length > packet_size - 1)
            std::abort();
        check_rebuild();
    }
    return 0;
}
