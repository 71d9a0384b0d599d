#include "core/receive_queue.h"

#include <chrono>
#include <cstring>

#include "core/clients.h"
#include "core/config.h"
#include "core/message.h"

std::array<Receive_Buffer, receive_slots> receive_buffers{};

char* received_data = nullptr;
u16 received_bytes = 0;
i32 received_client = -1;
i32 received_game = 0;
u8 received_from_server = 0;
u32 received_packet_time = 0;
u32 proxy_idle_time = 0;
u32 proxy_packets_received = 0;

socket_t qw_client_socket = no_socket;
socket_t q2_client_socket = no_socket;
socket_t q3_client_socket = no_socket;

namespace {

bool same_address(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The first four bytes as a signed sequence number; false for a datagram
// too short to carry one.
bool sequence_of(const Receive_Buffer& slot, i32* sequence)
{
    Message_Reader reader(slot.data, static_cast<std::size_t>(slot.length));
    *sequence = reader.read_long();
    return !reader.bad();
}

void refill()
{
    Socket_Wait_Set set;
    socket_wait_clear(set);
    const socket_t listening[3] = {qw_proxy ? qw_client_socket : no_socket, q2_proxy ? q2_client_socket : no_socket,
                                   q3_proxy ? q3_client_socket : no_socket};
    for (socket_t s : listening)
        if (s != no_socket)
            socket_wait_add(set, s);
    for (int i = 0; i < connected_clients; ++i)
        if (clients[i]->server_socket != no_socket)
            socket_wait_add(set, clients[i]->server_socket);

    received_packet_time = monotonic_seconds();
    if (socket_wait(set, 1, 0) <= 0)
        return;
    proxy_idle_time = received_packet_time;

    int next = 0;
    // Server side first: every client's server socket until it is empty.
    for (int i = 0; i < connected_clients && next < receive_slots; ++i) {
        Client_Profile* p = clients[i];
        if (p->server_socket == no_socket)
            continue;
        while (next < receive_slots) {
            Receive_Buffer& slot = receive_buffers[next];
            int n = socket_receive(p->server_socket, slot.data, max_datagram, &slot.from);
            if (n < 1)
                break;
            slot.length = n;
            slot.full = 1;
            slot.from_server = 1;
            slot.client = i;
            slot.client_id = p->client_id;
            slot.game = p->game;
            ++proxy_packets_received;
            ++next;
        }
    }
    // Then the game clients: the QuakeWorld socket is emptied before the
    // Quake 2 one, and that before the Quake 3 one.
    while (next < receive_slots) {
        Receive_Buffer& slot = receive_buffers[next];
        int n = 0;
        int game = 0;
        for (; game < 3; ++game) {
            if (listening[game] == no_socket)
                continue;
            n = socket_receive(listening[game], slot.data, max_datagram, &slot.from);
            if (n >= 1)
                break;
        }
        if (game == 3)
            break;
        slot.length = n;
        slot.full = 1;
        slot.from_server = 0;
        slot.game = game;
        slot.client = -1;
        slot.client_id = 0;
        ++proxy_packets_received;
        ++next;
    }
}

// Finds the client a slot belongs to now: the table may have changed since
// the refill (a removal moves the later profiles down, an admission adds the
// sender of an earlier datagram). False for a server-side datagram whose
// client is gone or that does not come from that client's game server.
bool resolve_owner(Receive_Buffer& slot)
{
    if (slot.from_server) {
        int index = find_client_by_id(slot.client_id);
        if (index < 0 || !same_address(slot.from, clients[index]->server_addr))
            return false;
        slot.client = index;
        slot.game = clients[index]->game;
        return true;
    }
    int index = find_client_by_address(slot.from);
    slot.client = index;
    if (index >= 0)
        slot.game = clients[index]->game;
    return true;
}

} // namespace

u32 monotonic_seconds()
{
    using namespace std::chrono;
    auto s = duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<u32>(s) + 1000000u;
}

void clear_receive_buffers()
{
    for (Receive_Buffer& slot : receive_buffers) {
        slot.full = 0;
        slot.length = 0;
    }
}

Receive_Buffer* udp_receive()
{
    bool any = false;
    for (const Receive_Buffer& slot : receive_buffers)
        if (slot.full) {
            any = true;
            break;
        }
    if (!any)
        refill();

    Receive_Buffer* current = nullptr;
    int index = 0;
    for (; index < receive_slots; ++index) {
        Receive_Buffer& slot = receive_buffers[index];
        if (!slot.full)
            continue;
        slot.full = 0;
        if (resolve_owner(slot)) {
            current = &slot;
            break;
        }
    }
    if (current == nullptr)
        return nullptr;

    // A client's later unreliable datagram makes its earlier one useless:
    // hand out the latest, up to the first reliable or connectionless one.
    i32 sequence = 0;
    if (current->client != -1 && !current->from_server && sequence_of(*current, &sequence) && sequence >= 0) {
        const sockaddr_in sender = current->from;
        for (int later = index + 1; later < receive_slots; ++later) {
            Receive_Buffer& slot = receive_buffers[later];
            if (!slot.full || slot.from_server || !same_address(slot.from, sender))
                continue;
            // Too short to say what it is: neither replaced nor replacing.
            if (!sequence_of(slot, &sequence))
                break;
            slot.full = 0;
            slot.client = current->client;
            slot.game = current->game;
            current = &slot;
            if (sequence < 0)
                break;
        }
    }

    current->data[current->length] = 0;
    received_data = current->data;
    received_bytes = static_cast<u16>(current->length);
    received_client = current->client;
    received_from_server = current->from_server;
    received_game = current->game;
    return current;
}
