#include "core/rejoin.h"

#include <array>

namespace {

struct Server_Left {
    sockaddr_in player{};
    sockaddr_in server{};
    u32 time = 0;
    u32 order = 0;  // of the notes in the order they came
    bool used = false;
};

// A few players drop at once at most; the oldest note gives way.
std::array<Server_Left, 16> notes{};
u32 notes_made = 0;

bool same_endpoint(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool fresh(const Server_Left& n, u32 now) { return n.used && now - n.time <= rejoin_window; }

} // namespace

void note_server_left(const sockaddr_in& player, const sockaddr_in& server, u32 now)
{
    Server_Left* slot = &notes[0];
    for (Server_Left& n : notes) {
        if (n.used && same_endpoint(n.player, player)) {
            slot = &n;
            break;
        }
        if (!fresh(n, now) || (fresh(*slot, now) && n.order < slot->order))
            slot = &n;
    }
    slot->player = player;
    slot->server = server;
    slot->time = now;
    slot->order = ++notes_made;
    slot->used = true;
}

bool take_server_left(const sockaddr_in& player, u32 now, sockaddr_in* server, u32* left_at)
{
    for (Server_Left& n : notes) {
        if (!n.used || !same_endpoint(n.player, player))
            continue;
        const bool in_time = fresh(n, now);
        n.used = false;
        if (!in_time)
            return false;
        *server = n.server;
        *left_at = n.time;
        return true;
    }
    return false;
}

void forget_servers_left()
{
    for (Server_Left& n : notes)
        n.used = false;
}
