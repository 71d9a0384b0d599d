#include "quake2/client_messages.h"

#include <array>
#include <cstring>

#include "commands/command_filter.h"
#include "core/clients.h"
#include "core/message.h"
#include "core/receive_queue.h"

namespace {

enum : int {
    clc_nop = 1,
    clc_move = 2,
    clc_userinfo = 3,
    clc_stringcmd = 4,
};

// Move: checksum byte, last frame received, three user commands. Each
// command: its bits, then angles 1-3, forward, side, up (2 bytes each),
// buttons and impulse (1 byte each) as the bits say, msec and light always.
bool skip_move(Message_Reader& r)
{
    r.skip(1 + 1 + 4);
    for (int i = 0; i < 3 && !r.bad(); ++i) {
        const int bits = r.read_byte();
        std::size_t n = 2;  // msec and light level
        for (int b = 0; b < 6; ++b)
            if (bits & (1 << b))
                n += 2;
        if (bits & 0x40)
            n += 1;
        if (bits & 0x80)
            n += 1;
        r.skip(n);
    }
    return !r.bad();
}

// A string command through the proxy's command filter: what it returns
// goes on to the server, what it swallows leaves no trace.
bool string_command(Message_Reader& r, Message_Writer& w)
{
    r.read_byte();
    std::string_view text = r.read_string();
    if (r.bad())
        return false;
    // The filter may change the text in place: it works on a copy.
    std::array<char, max_datagram + 1> command{};
    std::memcpy(command.data(), text.data(), text.size() < command.size() ? text.size() : command.size() - 1);
    const char* forward = analyse_console_command(command.data());
    if (forward != nullptr && client != nullptr) {
        w.write_byte(clc_stringcmd);
        w.write_string(forward);
    }
    return true;
}

} // namespace

// Moves, nops and userinfo pass as the game client sent them; string
// commands pass the command filter (the proxy's own commands, "begin",
// "disconnect", the download of the proxy's map). Any other code ends the
// packet: an upload, the proxy link messages of a proxy chain and anything
// unknown are not passed on. The userinfo rebuild joins here later.
void q2_analyse_client_data(u8* data, int length)
{
    if (client == nullptr || data == nullptr || length <= 10)
        return;
    Message_Reader r(data, static_cast<std::size_t>(length));
    r.skip(10);
    Message_Writer w(client->packet, packet_size - 1, client->packet_length);
    while (!r.at_end() && client != nullptr) {
        const std::size_t start = r.position();
        const std::size_t written = w.size();
        bool ok = true;
        switch (r.peek_byte()) {
        case clc_nop:
            r.skip(1);
            break;
        case clc_move:
            ok = skip_move(r);
            break;
        case clc_userinfo:
            r.skip(1);
            r.read_string();
            ok = !r.bad();
            break;
        case clc_stringcmd:
            if (!string_command(r, w))
                ok = false;
            if (client == nullptr)
                return;
            if (w.overflowed()) {
                // A rebuilt command that no longer fits goes whole: a lone
                // code byte would make the server read past the packet.
                w.truncate(written);
                ok = false;
            }
            client->packet_length = static_cast<u16>(w.size());
            if (!ok)
                break;
            continue;
        default:
            ok = false;
            break;
        }
        if (!ok)
            break;
        // Copied as it came.
        w.write_data(data + start, r.position() - start);
        if (w.overflowed()) {
            w.truncate(written);
            break;
        }
        client->packet_length = static_cast<u16>(w.size());
    }
    if (client != nullptr)
        client->packet_length = static_cast<u16>(w.size());
}
