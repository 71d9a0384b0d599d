// libFuzzer target: any datagram through the QuakeWorld server-message
// analyser of a relayed client.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_profile.h"
#include "quakeworld/server_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 8 || size > static_cast<std::size_t>(max_datagram))
        return 0;
    Client_Profile* p = fuzz_profile();
    fuzz_settings(p, data[4]);
    std::memcpy(p->packet, data, 8);
    p->packet_length = 8;
    qw_analyse_server_data(data, size);
    return 0;
}
