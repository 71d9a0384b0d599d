// libFuzzer target: the Quake 2 server and client packet analysers on any
// datagram. The first input byte picks the direction and the client's
// filter settings; the rest is the datagram, header included.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/clients.h"
#include "fuzz/fuzz_profile.h"
#include "quake2/client_messages.h"
#include "quake2/game_data.h"
#include "quake2/server_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static Client_Profile* profile = [] {
        resolve_ipv4 = fuzz_resolve;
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
        profile->packet_length = 10;
        q2_analyse_client_data(datagram.data(), static_cast<int>(datagram.size()));
    } else {
        profile->packet_length = 8;
        q2_analyse_server_data(datagram.data(), static_cast<int>(datagram.size()));
    }
    return 0;
}
