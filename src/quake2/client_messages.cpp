#include "quake2/client_messages.h"

#include "core/clients.h"
#include "core/message.h"

// The client's messages pass unchanged for now: moves, nops, userinfo and
// string commands reach the server as the game client sent them. The
// command filter and the userinfo rebuild take them apart here once they
// exist.
void q2_analyse_client_data(u8* data, int length)
{
    if (client == nullptr || data == nullptr || length <= 10)
        return;
    Message_Reader r(data, static_cast<std::size_t>(length));
    r.skip(10);
    Message_Writer w(client->packet, packet_size - 1, client->packet_length);
    if (w.write_data(r.current(), r.remaining()))
        client->packet_length = static_cast<u16>(w.size());
}
