#include "quake2/client_messages.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "commands/command_filter.h"
#include "commands/say_macros.h"
#include "core/clients.h"
#include "core/config.h"
#include "core/message.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "core/userinfo.h"
#include "menu/proxy_link.h"
#include "messaging/queries.h"
#include "quake2/game_data.h"

namespace {

enum : int {
    clc_nop = 1,
    clc_move = 2,
    clc_userinfo = 3,
    clc_stringcmd = 4,
};

constexpr u32 flag_vid_restart_report = 1u << 29;

} // namespace

// Move: checksum byte, last frame received, three user commands. Each
// command: its bits, then angles 1-3, forward, side, up (2 bytes each),
// buttons and impulse (1 byte each) as the bits say, msec and light always.
bool q2_skip_move(Message_Reader& r)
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

namespace {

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
    // A say grown by its macros must leave room for what follows it in the
    // packet (the move).
    say_command_room = say_room_in_packet(w.size(), r.remaining(), text.size());
    const char* forward = analyse_console_command(command.data());
    say_command_room = say_room_unlimited;
    if (forward != nullptr && client != nullptr) {
        w.write_byte(clc_stringcmd);
        w.write_string(forward);
    }
    return true;
}

// The client's userinfo as the server is to see it: rebuilt, with the
// proxy's marker pair unless the client is itself a proxy (its own marker
// then stands in the text), and kept in the profile.
void userinfo(Message_Reader& r, Message_Writer& w)
{
    r.read_byte();
    std::string_view text = r.read_string();
    if (r.bad())
        return;
    bool accepted = true;
    const char* rebuilt = q2_build_userinfo(text.data(), false, accepted);
    if (client->client_is_proxy == 0) {
        // Only the proxy's own pair marks a connection through it.
        rebuilt = set_uservariable(rebuilt, Proxy_Ident, nullptr);
        store_client_userinfo(rebuilt);
        rebuilt = set_uservariable(rebuilt, Proxy_Ident, Proxy_Version);
    } else {
        store_client_userinfo(rebuilt);
    }
    w.write_byte(clc_userinfo);
    w.write_string(rebuilt);
}

// The game client has been silent while the server sent more than 8
// packets, as when it restarts its video: on a server that asks for it,
// and after a modified-file check that did not order the restart itself,
// the players are told.
void vid_restart_report()
{
    if (q2->server_packets > 8 && (q2->server_flags & flag_vid_restart_report) != 0
        && client->client_id == modified_client_id && modified_done != 0 && modified_vidrestart == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "say %s vid_restart detected!!!", Proxy_Ident);
        print_to_server(client, text);
    }
    q2->server_packets = 0;
}

} // namespace

// Moves and nops pass as the game client sent them; string commands pass
// the command filter (the proxy's own commands, "begin", "disconnect", the
// download of the proxy's map); the userinfo is rebuilt with the proxy's
// marker pair. A proxy below this one adds its link messages. Any other
// code ends the packet: an upload and anything unknown are not passed on.
void q2_analyse_client_data(u8* data, int length)
{
    if (client == nullptr || data == nullptr || length <= 10)
        return;
    if (q2 != nullptr)
        vid_restart_report();
    bool menu_wanted = false;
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
            ok = q2_skip_move(r);
            break;
        case clc_userinfo:
        case clc_stringcmd:
            if (r.peek_byte() == clc_userinfo) {
                userinfo(r, w);
                ok = !r.bad();
            } else if (!string_command(r, w)) {
                ok = false;
            }
            if (client == nullptr)
                return;
            if (w.overflowed()) {
                // A rebuilt command or userinfo that no longer fits goes
                // whole: a lone code byte or a cut text would make the
                // server read past the packet.
                w.truncate(written);
                ok = false;
            }
            client->packet_length = static_cast<u16>(w.size());
            if (!ok)
                break;
            continue;
        case wexal_status_known:
            // A proxy below has read the server's status. Only a proxy may
            // say so: a plain client would skip the reading of the map's
            // restriction flags.
            if (client->client_is_proxy != 1 || q2 == nullptr) {
                ok = false;
                break;
            }
            r.skip(1);
            q2->status_received = 1;
            if (client->server_is_proxy == 1)
                break;  // passed up the chain
            continue;
        case wexal_execute:
        case wexal_menu:
        case wexal_info:
        case wexal_count:
            // The handler reads the message from its code byte on and
            // appends what goes on up; a command it runs may drop the client.
            ok = link_client_message(r.peek_byte(), r, w, menu_wanted);
            if (client == nullptr)
                return;
            if (!ok || r.bad() || w.overflowed() || r.position() <= start) {
                w.truncate(written);
                ok = false;
                break;
            }
            client->packet_length = static_cast<u16>(w.size());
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
    if (client == nullptr)
        return;
    client->packet_length = static_cast<u16>(w.size());
    if (menu_wanted)
        link_menu_down();
}
