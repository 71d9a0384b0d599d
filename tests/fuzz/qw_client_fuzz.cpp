// libFuzzer target: any datagram through the QuakeWorld client-message
// analyser of a relayed client.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_profile.h"
#include "quakeworld/client_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 10 || size > static_cast<std::size_t>(max_datagram))
        return 0;
    Client_Profile* p = fuzz_profile();
    fuzz_settings(p, data[4]);
    p->qw_data->stats[15] = data[5] << 2;
    p->qw_data->stats[9] = data[5] & 1;
    std::memcpy(p->packet, data, 10);
    p->packet_length = 10;
    qw_analyse_client_data(data, size);
    return 0;
}
