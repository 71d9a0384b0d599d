#include "core/receive_queue.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstring>

#include "core/clients.h"
#include "core/config.h"
#include "core/message.h"
#include "core/rate_limit.h"
#include "core/udp.h"

std::array<Receive_Buffer, receive_slots> receive_buffers{};

char* received_data = nullptr;
u16 received_bytes = 0;
i32 received_client = -1;
i32 received_game = 0;
u8 received_from_server = 0;
u32 received_packet_time = 0;
u64 received_packet_ms = 0;
u32 proxy_idle_time = 0;
u32 proxy_packets_received = 0;
bool receive_overloaded = false;

socket_t qw_client_socket = no_socket;
socket_t q2_client_socket = no_socket;
socket_t q3_client_socket = no_socket;

namespace {

// A readable socket's number in the poller: the game of a listening socket
// with this bit, or the id of the client whose server socket it is.
constexpr u64 listening_tag = u64{1} << 40;

Socket_Poller& poller()
{
    static Socket_Poller p;
    return p;
}

// The slots of the last refill still to hand out are [slot_cursor,
// slot_end), some of them already taken by coalescing. same_sender links
// each client-side slot to the next one from the same address (-1: none),
// built once per refill at the first hand-out.
// The monotonic milliseconds of the last refill that read every socket
// it looked at empty.
u64 caught_up_ms = 0;

int slot_cursor = 0;
int slot_end = 0;
bool links_built = false;
std::array<i8, receive_slots> same_sender{};

bool same_address(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The place of the client with this id, most often still the one it had.
int client_index(u32 client_id, int was)
{
    if (was >= 0 && was < connected_clients && clients[static_cast<std::size_t>(was)]->client_id == client_id)
        return was;
    return find_client_by_id(client_id);
}

// The sequence number and qport of a game client's sequenced datagram, as
// QuakeWorld and Quake 2 write them (the qport behind the sequence and the
// acknowledge); false for a datagram too short to carry them.
bool client_stream_of(const Receive_Buffer& slot, i32* sequence, u16* qport)
{
    Message_Reader reader(slot.data, static_cast<std::size_t>(slot.length));
    *sequence = reader.read_long();
    reader.read_long();
    *qport = static_cast<u16>(reader.read_ushort());
    return !reader.bad();
}

// Whether the netchan number of `later` goes on from `earlier`'s (31 bits;
// the reliable bit is not the number's): ahead, by no more than one
// refill of the queue can hold of one sender. A number further ahead is
// no move of his that came in the same refill, and replaces none.
bool comes_after(i32 later, i32 earlier)
{
    const u32 ahead = (static_cast<u32>(later) - static_cast<u32>(earlier)) & 0x7FFFFFFFu;
    return ahead != 0 && ahead <= static_cast<u32>(receive_slots);
}

// The slots as rooms for the system's reads, prepared once.
std::array<Datagram_Room, receive_slots> slot_rooms = [] {
    std::array<Datagram_Room, receive_slots> rooms{};
    for (std::size_t i = 0; i < rooms.size(); ++i)
        rooms[i] = {receive_buffers[i].data, max_datagram, &receive_buffers[i].from, 0};
    return rooms;
}();

Datagram_Rooms& reader()
{
    static Datagram_Rooms r(slot_rooms.data(), receive_slots);
    return r;
}

// Reads a listening socket until it is empty or the queue is full, in one
// call where the platform can; a server socket one datagram at a time. An
// empty datagram takes no slot. A game server sends a client a datagram
// between two waits, seldom two, and a call for one costs the system less
// than a call for several that finds the rest missing; what a server
// socket still holds keeps it readable, so the next wait reports it at
// once. True when the socket is done for this round, false when the queue
// filled first.
bool drain(socket_t s, int& next, bool from_server, Client_Profile* p, int index, int game)
{
    while (next < receive_slots) {
        const int wanted = from_server ? 1 : receive_slots - next;
        const int got = reader().receive(s, next, wanted);
        // A server socket is fixed to its server: the system tells there
        // when the server's port no longer answers.
        if (from_server && reader().refused())
            note_server_refusal(p);
        int kept = next;
        for (int i = 0; i < got; ++i) {
            const Datagram_Room& room = slot_rooms[static_cast<std::size_t>(next + i)];
            if (room.length < 1)
                continue;
            Receive_Buffer& slot = receive_buffers[static_cast<std::size_t>(kept)];
            if (kept != next + i) {
                // An empty datagram before it: close the gap.
                slot.from = *room.from;
                std::memcpy(slot.data, room.data, static_cast<std::size_t>(room.length));
            }
            slot.length = room.length;
            slot.full = 1;
            slot.from_server = from_server ? 1 : 0;
            slot.client = from_server ? index : -1;
            slot.client_id = from_server ? p->client_id : 0;
            slot.game = from_server ? p->game : game;
            ++proxy_packets_received;
            ++kept;
        }
        next = kept;
        if (got < wanted || from_server)
            return true;  // the socket is empty, or a server socket's one read
    }
    return false;
}

// The sockets that the last wait found readable and that are not yet read
// empty: a round of refills reads each of them once, the clients' server
// sockets first in the order of the client table, then the listening
// sockets, before the next wait. So a backlog on the server side, larger
// than the queue, cannot keep the game clients' moves from being read: they
// are read at the latest when that round's server sockets are done. Each
// read takes what the socket holds or what the queue still has room for;
// the rest waits for the next round. Server sockets are kept by client id
// beside the place the client had, which is checked before use, as the
// table may change between refills.
struct Round {
    struct Server {
        u32 client_id;
        int index;  // the client's place at the wait, checked before use
    };
    std::array<Server, max_clients_table> servers;
    int count = 0;
    int position = 0;
    bool listening[3] = {false, false, false};

    bool done() const { return position >= count && !listening[0] && !listening[1] && !listening[2]; }
    // The servers past count are never read: left as they are.
    void clear()
    {
        count = 0;
        position = 0;
        listening[0] = listening[1] = listening[2] = false;
    }
};
Round ready_round;

// A new round: waits for readable sockets and takes the ones it reports.
// False when the wait ended with none.
bool start_round()
{
    // The "now" of every datagram the round hands out is the second before
    // the wait; a wait that finds nothing leaves it there too.
    received_packet_time = monotonic_seconds();
    u64 ready[max_clients_table + 4];
    int count = poller().wait(1000, ready, static_cast<int>(std::size(ready)));
    // What the round reads came during the wait, not before it.
    received_packet_ms = monotonic_ms();
    ready_round.clear();
    if (count <= 0)
        return false;
    proxy_idle_time = received_packet_time;
    // The ready servers' clients are asked for all at once: each is found
    // by a line of his profile, and one after the other they would come
    // from memory one by one.
    for (int i = 0; i < count; ++i)
        if (!(ready[i] & listening_tag))
            prefetch_client_by_id(static_cast<u32>(ready[i]));
    int server_side[max_clients_table];
    int servers = 0;
    for (int i = 0; i < count; ++i) {
        if (ready[i] & listening_tag) {
            const u64 game = ready[i] & 3;
            if (game < 3)
                ready_round.listening[game] = true;
            continue;
        }
        int index = find_client_by_id(static_cast<u32>(ready[i]));
        if (index >= 0 && servers < max_clients_table &&
            clients[static_cast<std::size_t>(index)]->server_socket != no_socket)
            server_side[servers++] = index;
    }
    std::sort(server_side, server_side + servers);
    for (int i = 0; i < servers; ++i)
        ready_round.servers[static_cast<std::size_t>(i)] = {
            clients[static_cast<std::size_t>(server_side[i])]->client_id, server_side[i]};
    ready_round.count = servers;
    return true;
}

void refill()
{
    // What the datagrams handed out so far made the proxy send goes out
    // before it reads or waits again.
    udp_flush_sends();
    slot_cursor = 0;
    slot_end = 0;
    links_built = false;
    if (ready_round.done() && !start_round()) {
        caught_up_ms = monotonic_ms();
        receive_overloaded = false;
        return;
    }

    // Server side first, in the order of the client table; then the game
    // clients: the QuakeWorld socket is emptied before the Quake 2 one, and
    // that before the Quake 3 one. A socket that the queue could not take
    // whole goes on at the next refill.
    int next = 0;
    for (; ready_round.position < ready_round.count; ++ready_round.position) {
        const Round::Server& server = ready_round.servers[static_cast<std::size_t>(ready_round.position)];
        const int index = client_index(server.client_id, server.index);
        if (index < 0)
            continue;  // gone since the wait
        Client_Profile* p = clients[static_cast<std::size_t>(index)];
        if (p->server_socket != no_socket && !drain(p->server_socket, next, true, p, index, p->game)) {
            // What is left on it waits for the next round: a server that
            // keeps sending does not hold up the sockets behind it.
            ++ready_round.position;
            break;
        }
    }
    const socket_t listening[3] = {qw_client_socket, q2_client_socket, q3_client_socket};
    for (int game = 0; game < 3 && ready_round.position >= ready_round.count && next < receive_slots; ++game) {
        if (!ready_round.listening[game])
            continue;
        ready_round.listening[game] = false;
        if (listening[game] != no_socket && !drain(listening[game], next, false, nullptr, -1, game))
            break;
    }
    slot_end = next;

    // A round that has read every socket empty and left the queue room:
    // the proxy has caught up with what came in. The time is taken after
    // the reads: a wait of up to a second lies between the round's second
    // and them.
    const u64 now = monotonic_ms();
    if ((ready_round.done() && next < receive_slots) || caught_up_ms == 0)
        caught_up_ms = now;
    receive_overloaded = now - caught_up_ms > overload_ms;
}

// Links every client-side slot to the next one from the same sender, by a
// small table of the senders seen so far.
void build_links()
{
    links_built = true;
    constexpr int table_size = 128;
    struct Seen {
        u64 key;
        i8 last;
    };
    std::array<Seen, table_size> seen;
    for (Seen& e : seen)
        e.last = -1;
    for (int i = 0; i < slot_end; ++i) {
        const Receive_Buffer& slot = receive_buffers[static_cast<std::size_t>(i)];
        same_sender[static_cast<std::size_t>(i)] = -1;
        if (!slot.full || slot.from_server)
            continue;
        const u64 key = address_key(slot.from);
        std::size_t h = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 57);
        while (seen[h].last >= 0 && seen[h].key != key)
            h = (h + 1) % table_size;
        if (seen[h].last >= 0)
            same_sender[static_cast<std::size_t>(seen[h].last)] = static_cast<i8>(i);
        seen[h] = {key, static_cast<i8>(i)};
    }
}

// Finds the client a slot belongs to now: the table may have changed since
// the refill (a removal moves the later profiles down, an admission adds the
// sender of an earlier datagram). False for a server-side datagram whose
// client is gone or that does not come from that client's game server.
bool resolve_owner(Receive_Buffer& slot)
{
    if (slot.from_server) {
        int index = client_index(slot.client_id, slot.client);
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

// How many datagrams ahead the profile of a datagram's client is asked
// for, and the asking.
constexpr int prefetch_distance = 3;
// A game client's profile is found through the address index, whose
// entries the many clients' data push out of the cache between two of his
// datagrams: the entry is asked for further ahead, so that the profile's
// prefetch does not wait for it.
constexpr int entry_distance = 6;

// A server-side slot names its client's place; a game client's is found
// by its address.
void prefetch_entry(const Receive_Buffer& slot)
{
    if (!slot.from_server)
        prefetch_address_entry(slot.from);
}

void prefetch_owner(const Receive_Buffer& slot)
{
    if (slot.from_server)
        prefetch_client(slot.client);
    else
        prefetch_client_by_address(slot.from);
}

} // namespace

bool watch_listening_socket(int game, socket_t s)
{
    if (s == no_socket || game < 0 || game > 2)
        return false;
    return poller().add(s, listening_tag | static_cast<u64>(game));
}

bool watch_server_socket(const Client_Profile* p)
{
    if (p->server_socket == no_socket)
        return false;
    return poller().add(p->server_socket, p->client_id);
}

void unwatch_socket(socket_t s)
{
    if (s != no_socket)
        poller().remove(s);
}

void queue_receive_slot(int index)
{
    if (index < 0 || index >= receive_slots)
        return;
    receive_buffers[static_cast<std::size_t>(index)].full = 1;
    if (slot_end <= slot_cursor) {
        slot_cursor = index;
        slot_end = index + 1;
    } else {
        slot_cursor = std::min(slot_cursor, index);
        slot_end = std::max(slot_end, index + 1);
    }
    links_built = false;
}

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
    slot_cursor = 0;
    slot_end = 0;
    links_built = false;
    ready_round.clear();
}

Receive_Buffer* udp_receive()
{
    while (slot_cursor < slot_end && !receive_buffers[static_cast<std::size_t>(slot_cursor)].full)
        ++slot_cursor;
    if (slot_cursor >= slot_end) {
        refill();
        // The first datagrams of a refill have nobody ahead of them to ask
        // for their clients' profiles.
        for (int i = slot_cursor; i < slot_end && i < slot_cursor + entry_distance; ++i)
            prefetch_entry(receive_buffers[static_cast<std::size_t>(i)]);
        for (int i = slot_cursor; i < slot_end && i < slot_cursor + prefetch_distance; ++i)
            prefetch_owner(receive_buffers[static_cast<std::size_t>(i)]);
    }
    // Only an overloaded proxy merges a sender's datagrams.
    if (!links_built && receive_overloaded)
        build_links();

    Receive_Buffer* current = nullptr;
    int index = slot_cursor;
    for (; index < slot_end; ++index) {
        Receive_Buffer& slot = receive_buffers[static_cast<std::size_t>(index)];
        if (!slot.full)
            continue;
        slot.full = 0;
        if (resolve_owner(slot)) {
            current = &slot;
            break;
        }
    }
    slot_cursor = index < slot_end ? index + 1 : slot_end;
    if (current == nullptr)
        return nullptr;
    // The client of a datagram a few places on: his profile comes from
    // memory while this one is handled.
    if (index + entry_distance < slot_end)
        prefetch_entry(receive_buffers[static_cast<std::size_t>(index + entry_distance)]);
    if (index + prefetch_distance < slot_end)
        prefetch_owner(receive_buffers[static_cast<std::size_t>(index + prefetch_distance)]);
    // The game data of the next one: its profile was asked for two
    // datagrams ago.
    if (index + 1 < slot_end) {
        const Receive_Buffer& next = receive_buffers[static_cast<std::size_t>(index + 1)];
        if (next.from_server)
            prefetch_client_game_data(next.client, next.data, next.length);
    }

    // A client's later unreliable datagram makes its earlier one useless:
    // hand out the latest, up to the first reliable one. Only the next
    // packets of the same netchan replace a move: a datagram with another
    // qport or a number not ahead of it (another sender's, or a late one),
    // a connectionless one and one too short to say stay where they are,
    // and nothing behind them is taken past them.
    i32 sequence = 0;
    u16 qport = 0;
    if (receive_overloaded && current->client != -1 && !current->from_server &&
        (current->game == 0 || current->game == 1) && client_stream_of(*current, &sequence, &qport) &&
        sequence >= 0) {
        for (int later = same_sender[static_cast<std::size_t>(index)]; later >= 0;
             later = same_sender[static_cast<std::size_t>(later)]) {
            Receive_Buffer& slot = receive_buffers[static_cast<std::size_t>(later)];
            if (!slot.full)
                continue;
            i32 next = 0;
            u16 next_qport = 0;
            if (!client_stream_of(slot, &next, &next_qport) || next == -1 || next_qport != qport ||
                !comes_after(next, sequence))
                break;
            slot.full = 0;
            slot.client = current->client;
            slot.game = current->game;
            current = &slot;
            if (next < 0)
                break;
            sequence = next;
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
