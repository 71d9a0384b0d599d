#include "core/clients.h"
#include "core/client_blocks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <thread>

#include "core/common.h"
#include "core/config.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "core/q3_connection.h"
#include "core/rate_limit.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "core/userinfo.h"
#include "messaging/locations.h"
#include "quake2/demos.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "services/forwarding.h"
#include "services/ip_lists.h"

alignas(64) u8 packet_room[packet_size];
std::array<Client_Profile*, max_clients_table> clients{};
u8 connected_clients = 0;
u8 current_client = 0;
Client_Profile* client = nullptr;
QW_Game_Data* qw = nullptr;
Q2_Game_Data* q2 = nullptr;
u32 proxy_client_id = 1;
u16 first_client_port = 0;
std::recursive_mutex clients_mutex;

namespace {

socket_t reply_socket(int game)
{
    switch (game) {
    case 0: return qw_client_socket;
    case 1: return q2_client_socket;
    case 2: return q3_client_socket;
    default: return no_socket;
    }
}

// The refusals' answer budgets, in bytes. A refusal is longer than the
// "getchallenge" or "connect" it answers: a forged source would have it
// turned on whoever it names. A player who retries now and then is always
// within his address's budget; all refused senders together have another.
Address_Budgets<256> refusal_per_address{rate_per_second(refusal_address_burst, refusal_address_per_second)};
Token_Bucket refusal_global{rate_per_second(refusal_global_burst, refusal_global_per_second)};

} // namespace

int build_refusal(int game, const char* text, char* out, std::size_t size)
{
    // QuakeWorld clients print an 'n' answer, as game servers send their
    // own refusals; Quake 2 and Quake 3 clients a "print" one, with its NUL.
    Message_Writer w(out, size);
    w.write_long(-1);
    w.write_text(game == 0 ? "n\n" : "print\n");
    w.write_text(Proxy_Ident);
    w.write_text(": ");
    if (game == 0)
        w.write_text(text);
    else
        w.write_string(text);
    return w.overflowed() ? 0 : static_cast<int>(w.size());
}

void send_refusal(int game, const sockaddr_in* to, const char* text)
{
    char datagram[256];
    const int length = build_refusal(game, text, datagram, sizeof datagram);
    const socket_t s = reply_socket(game);
    if (s == no_socket || length == 0)
        return;
    if (length > static_cast<int>(received_bytes) &&
        !take_answer_budget(refusal_per_address, refusal_global, to->sin_addr.s_addr, static_cast<u32>(length),
                            monotonic_ms()))
        return;
    udp_send(s, to, datagram, static_cast<u16>(length), false);
}

namespace {

void free_lines(Menu_Status_Line* lines, int count)
{
    for (int i = 0; i < count; ++i)
        own_free(&lines[i].text);
}

// The profiles by a key (a game client's address, or a client id), so that
// a datagram finds its client in constant time whatever the number of
// clients: open addressing over twice the table's size; a removal moves the
// entries behind it back, so no probe ever stops early.
class Profile_Index {
public:
    void insert(u64 key, Client_Profile* p)
    {
        std::size_t h = home(key);
        while (entries_[h].profile != nullptr && entries_[h].key != key)
            h = (h + 1) % size;
        entries_[h] = {key, p};
    }
    // Asks the processor for the entry where a look-up of key starts.
    void prefetch(u64 key) const { __builtin_prefetch(&entries_[home(key)]); }
    Client_Profile* find(u64 key) const
    {
        for (std::size_t h = home(key); entries_[h].profile != nullptr; h = (h + 1) % size)
            if (entries_[h].key == key)
                return entries_[h].profile;
        return nullptr;
    }
    void erase(u64 key, const Client_Profile* p)
    {
        std::size_t h = home(key);
        while (entries_[h].profile != nullptr && !(entries_[h].key == key && entries_[h].profile == p))
            h = (h + 1) % size;
        if (entries_[h].profile == nullptr)
            return;
        // Backward shift: an entry further on moves into the hole unless its
        // home lies cyclically in (hole, its place].
        std::size_t hole = h;
        for (std::size_t j = (hole + 1) % size; entries_[j].profile != nullptr; j = (j + 1) % size) {
            const std::size_t k = home(entries_[j].key);
            const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
            if (!stays) {
                entries_[hole] = entries_[j];
                hole = j;
            }
        }
        entries_[hole] = {};
    }

private:
    static constexpr std::size_t size = 2 * max_clients_table;
    struct Entry {
        u64 key = 0;
        Client_Profile* profile = nullptr;
    };
    static std::size_t home(u64 key)
    {
        key ^= key >> 33;
        key *= 0xFF51AFD7ED558CCDull;
        key ^= key >> 33;
        return static_cast<std::size_t>(key % size);
    }
    std::array<Entry, size> entries_{};
};

Profile_Index by_address;
Profile_Index by_id;

} // namespace

void add_client_to_table(Client_Profile* p)
{
    std::lock_guard<std::recursive_mutex> lock(clients_mutex);
    p->table_index = connected_clients;
    clients[connected_clients] = p;
    ++connected_clients;
    by_address.insert(address_key(p->client_addr), p);
    by_id.insert(p->client_id, p);
}

void set_client_id(Client_Profile* p, u32 client_id)
{
    by_id.erase(p->client_id, p);
    p->client_id = client_id;
    by_id.insert(client_id, p);
}

int find_client_by_address(const sockaddr_in& address)
{
    const Client_Profile* p = by_address.find(address_key(address));
    return p != nullptr ? p->table_index : -1;
}

namespace {

void prefetch_profile(const Client_Profile* p)
{
    if (p == nullptr)
        return;
    // The relay's fields fill the profile's first four cache lines, up to
    // the end of the settings; taking a member's address reads nothing of
    // the profile.
    const char* start = reinterpret_cast<const char*>(p);
    const char* end = reinterpret_cast<const char*>(&p->settings + 1);
    for (const char* line = start; line < end; line += 64)
        __builtin_prefetch(line, 1);
    __builtin_prefetch(&p->centerprint_text);
}

} // namespace

void prefetch_address_entry(const sockaddr_in& address)
{
    by_address.prefetch(address_key(address));
}

void prefetch_client_by_address(const sockaddr_in& address)
{
    prefetch_profile(by_address.find(address_key(address)));
}

void prefetch_client(int index)
{
    if (index >= 0 && index < connected_clients)
        prefetch_profile(clients[static_cast<std::size_t>(index)]);
}

void prefetch_client_game_data(int index, const char* datagram, int length)
{
    if (index < 0 || index >= connected_clients || length < 4)
        return;
    const Client_Profile* p = clients[static_cast<std::size_t>(index)];
    if (p->game != 0)
        return;
    Message_Reader r(datagram, static_cast<std::size_t>(length));
    qw_prefetch_for_server_packet(p->qw_data, static_cast<u32>(r.read_long()));
}

int find_client_by_id(u32 client_id)
{
    const Client_Profile* p = by_id.find(client_id);
    return p != nullptr ? p->table_index : -1;
}

void prefetch_client_by_id(u32 client_id)
{
    if (const Client_Profile* p = by_id.find(client_id))
        __builtin_prefetch(p);
}

namespace {

constexpr int server_receive_buffer = 64 * 1024;

// An address of the loopback net 127.0.0.0/8 (network order).
bool address_is_loopback(u32 address) { return reinterpret_cast<const u8*>(&address)[0] == 127; }

} // namespace

bool address_is_this_host(u32 address) { return address_is_loopback(address) || (host_ip != 0 && address == host_ip); }

int slots_of_address(u32 address)
{
    int slots = 0;
    for (int i = 0; i < connected_clients; ++i)
        if (clients[static_cast<std::size_t>(i)]->client_addr.sin_addr.s_addr == address)
            ++slots;
    return slots;
}

int slots_of_network(u32 address)
{
    const u32 network = ntohl(address) >> 8;
    int slots = 0;
    for (int i = 0; i < connected_clients; ++i)
        if (ntohl(clients[static_cast<std::size_t>(i)]->client_addr.sin_addr.s_addr) >> 8 == network)
            ++slots;
    return slots;
}

int network_slot_share()
{
    const int quarter = PROXY_MAX_CLIENTS / 4;
    return quarter > max_slots_per_address ? quarter : max_slots_per_address;
}

bool address_may_take_slot(u32 address)
{
    return address_is_loopback(address) || slots_of_address(address) < max_slots_per_address;
}

bool network_may_take_slot(u32 address)
{
    return address_is_loopback(address) || slots_of_network(address) < network_slot_share();
}

namespace {

const char* table_refusal(u32 address)
{
    if (!ban_check(address))
        return refusal_banned;
    if (connected_clients >= PROXY_MAX_CLIENTS)
        return refusal_full;
    return nullptr;
}

const char* slot_refusal(u32 address)
{
    if (!address_may_take_slot(address))
        return refusal_address_full;
    if (!network_may_take_slot(address))
        return refusal_network_full;
    return nullptr;
}

} // namespace

void init_client(Client_Profile* p)
{
    p->state = CLIENT_NEW;
    p->client_queue_length = 0;
    p->server_queue_length = 0;
    p->client_is_proxy = 0;
    p->server_is_proxy = 0;
    p->chain_length = 1;
    p->chain_position = 0;
    p->connect_pending = 0;
    p->server_connect_sent = 0;
    p->menu_on = proxy_menu;
    p->menu_redraw = 1;
    p->in_game = 0;
    p->menu_proxy = 0;
    cleanup_locations(p);
    stop_resolver(p);
    p->resolved = 0;
    p->connect_time = received_packet_time;
    p->server_addr.sin_family = AF_INET;
    p->msgcmdtoken = '%';
    // With a password everyone starts without rights and gains them with
    // ".admin"; without one, only a game client on this host is trusted,
    // and not one that the forwarding proxy relays for someone else (nor a
    // proxy below, whose marker pair takes the rights away again).
    if (PROXY_ADMIN_PASSWORD != nullptr)
        p->admin = 0;
    else
        p->admin = address_is_this_host(p->client_addr.sin_addr.s_addr) && !fw_row_port(p->client_addr.sin_port)
                       ? 1
                       : 0;
    std::snprintf(p->name, sizeof p->name, "%s", "Unnamed");
    set_client_settings_defaults(p->settings, p->game);

    if (p->game == 0) {
        if (p->qw_data == nullptr) {
            p->qw_data = new_qw_game_data();
            if (p->qw_data == nullptr) {
                error_string = "Out of Memory!\n";
                return;
            }
        }
        p->print_code = 8;
        p->stufftext_code = 9;
        p->centerprint_code = 26;
        p->stringcmd_code = 4;
        p->location_dir = QW_PROXY_LOCATION_DIR;
        p->record_dir = QW_PROXY_RECORD_DIR;
        set_qw_settings_defaults(p->qw_data->settings);
    } else if (p->game == 1) {
        if (p->q2_data == nullptr) {
            p->q2_data = new_q2_game_data();
            if (p->q2_data == nullptr) {
                error_string = "Out of Memory!\n";
                return;
            }
        }
        p->print_code = 10;
        p->stufftext_code = 11;
        p->centerprint_code = 15;
        p->stringcmd_code = 4;
        p->location_dir = Q2_PROXY_LOCATION_DIR;
        p->record_dir = Q2_PROXY_RECORD_DIR;
        set_q2_settings_defaults(p->q2_data->settings);
    }
}

namespace {

// The key of the challenges, chosen when the program starts.
struct Challenge_Key {
    u64 k0;
    u64 k1;
};

Challenge_Key new_challenge_key()
{
    std::random_device device;
    auto word = [&device] { return (u64{device()} << 32) | device(); };
    const u64 k0 = word();
    return {k0, word()};
}

const Challenge_Key challenge_key = new_challenge_key();

u64 rotate(u64 x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-2-4 of one 64-bit word: a sender who sees the challenges of its
// own addresses learns nothing of another address's.
u64 keyed_hash(u64 message)
{
    u64 v0 = challenge_key.k0 ^ 0x736F6D6570736575ull;
    u64 v1 = challenge_key.k1 ^ 0x646F72616E646F6Dull;
    u64 v2 = challenge_key.k0 ^ 0x6C7967656E657261ull;
    u64 v3 = challenge_key.k1 ^ 0x7465646279746573ull;
    auto round = [&] {
        v0 += v1; v1 = rotate(v1, 13); v1 ^= v0; v0 = rotate(v0, 32);
        v2 += v3; v3 = rotate(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotate(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotate(v1, 17); v1 ^= v2; v2 = rotate(v2, 32);
    };
    const u64 last = u64{8} << 56;
    for (u64 m : {message, last}) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
    v2 ^= 0xFF;
    for (int i = 0; i < 4; ++i)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// The datagram's text behind its four 0xFF bytes and skip more bytes, cut
// at the first NUL.
struct Connectionless_Text {
    std::array<char, max_datagram + 1> text{};
    explicit Connectionless_Text(std::size_t skip)
    {
        Message_Reader r(received_data, received_bytes);
        if (r.skip(4 + skip) == nullptr)
            return;
        const std::size_t n = r.remaining() < max_datagram ? r.remaining() : max_datagram;
        r.read_data(text.data(), n);
    }
};

// The challenge a "connect" carries: the third number behind the keyword
// (QuakeWorld, Quake 2), the userinfo's "challenge" (Quake 3, whose clients
// send the text Huffman-coded, expanded only until a challenge other than
// the expected one shows); -1 for none.
long connect_challenge(int game, long expected)
{
    if (game == 2)
        return q3_connect_challenge(expected);
    Connectionless_Text t(7);  // "connect"
    char* at = t.text.data();
    for (int i = 0; i < 2; ++i) {
        char* end = nullptr;
        std::strtol(at, &end, 10);
        if (end == at)
            return -1;
        at = end;
    }
    char* end = nullptr;
    const long challenge = std::strtol(at, &end, 10);
    return end == at ? -1 : challenge;
}

} // namespace

i32 address_challenge(const sockaddr_in& address)
{
    const u64 key = address_key(address);
    // Positive, so that every client reads it back as it was sent.
    return static_cast<i32>(keyed_hash(key) & 0x7FFFFFFFu);
}

void send_to_game_server(Client_Profile* p, void* data, u16 length)
{
    const sockaddr_in& to = p->server_addr;
    if (p->server_socket == no_socket)
        return;
    if (p->server_peer.sin_port != to.sin_port || p->server_peer.sin_addr.s_addr != to.sin_addr.s_addr) {
        p->server_peer = sockaddr_in{};
        if (to.sin_port != 0 && to.sin_addr.s_addr != 0 && socket_set_peer(p->server_socket, &to))
            p->server_peer = to;
    }
    if (p->server_peer.sin_port == 0)
        udp_send(p->server_socket, &to, data, length, false);
    else if (!udp_send_to_peer(p->server_socket, data, length))
        note_server_refusal(p);
}

u16 choose_server_qport(const Client_Profile* p)
{
    const sockaddr_in& server = p->server_addr;
    auto taken = [&](u16 qport) {
        for (int i = 0; i < connected_clients; ++i) {
            const Client_Profile* other = clients[static_cast<std::size_t>(i)];
            if (other != p && other->server_qport == qport && other->server_addr.sin_port == server.sin_port &&
                other->server_addr.sin_addr.s_addr == server.sin_addr.s_addr)
                return true;
        }
        return false;
    };
    // Other connections hold at most connected_clients - 1 numbers, so one
    // of that many + 1 candidates is free.
    const u32 range = p->qport < 256 ? 255u : 65535u;
    u16 qport = p->qport;
    for (int tries = 0; tries <= connected_clients && taken(qport); ++tries)
        qport = static_cast<u16>(qport % range + 1);
    return qport;
}

void note_server_refusal(Client_Profile* p)
{
    if (p->state == CLIENT_CONNECTED_TO_SERVER)
        p->server_refused = 1;
}

void send_challenge(int game, const sockaddr_in* to)
{
    static constexpr const char* prefixes[3] = {"c", "challenge ", "challengeResponse "};
    if (game < 0 || game > 2)
        return;
    char datagram[64];
    Message_Writer w(datagram, sizeof datagram);
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(address_challenge(*to)));
    w.write_long(-1);
    w.write_text(prefixes[game]);
    w.write_text(number);
    socket_t s = reply_socket(game);
    if (s != no_socket && !w.overflowed())
        udp_send(s, to, datagram, static_cast<u16>(w.size()), false);
}

void send_banned_refusal(int game, const sockaddr_in* to) { send_refusal(game, to, refusal_banned); }

bool connect_carries_challenge(const sockaddr_in& address)
{
    const long expected = address_challenge(address);
    return received_cl_message == 514 && connect_challenge(received_game, expected) == expected;
}

bool admit_new_sender(const sockaddr_in* address)
{
    if (received_cl_message == 512) {
        const u32 ip = address->sin_addr.s_addr;
        const char* refusal = table_refusal(ip);
        if (refusal == nullptr)
            refusal = slot_refusal(ip);
        if (refusal != nullptr)
            send_refusal(received_game, address, refusal);
        else
            send_challenge(received_game, address);
        return false;
    }
    if (!connect_carries_challenge(*address))
        return false;
    return game_new_client(address);
}

bool game_new_client(const sockaddr_in* address)
{
    if (const char* refusal = table_refusal(address->sin_addr.s_addr)) {
        send_refusal(received_game, address, refusal);
        return false;
    }
    if (received_cl_message == 517)
        return false;
    if (const char* refusal = slot_refusal(address->sin_addr.s_addr)) {
        send_refusal(received_game, address, refusal);
        return false;
    }

    // The client's own socket to its servers comes first: without one (the
    // descriptors used up) only this client is refused, the proxy serves on.
    sockaddr_in socket_addr{};
    const socket_t server_socket = get_and_bind_socket(0, &socket_addr, 8192);
    if (server_socket == no_socket) {
        send_refusal(received_game, address, refusal_full);
        return false;
    }
    // The receive step reads a server socket one datagram a round: what a
    // server sends while the proxy has not had its core waits, a few full
    // datagrams after a moment without it, more during a download. 8192
    // bytes hold some three of them; this holds a few dozen (the system's
    // limit may allow less), and costs nothing while the socket is empty.
    socket_set_receive_buffer(server_socket, server_receive_buffer);
    Client_Profile* p = new_client_profile();
    if (p == nullptr) {
        closesocket(server_socket);
        error_string = "Out of Memory!\n";
        return false;
    }
    p->client_addr = *address;
    p->game = static_cast<u8>(received_game);
    p->client_id = proxy_client_id;
    p->server_socket = server_socket;
    p->server_socket_addr = socket_addr;
    // A server socket the receive step cannot wait on would never bring
    // the server's answers: the client is refused as without a socket.
    if (!watch_server_socket(p)) {
        closesocket(server_socket);
        delete_client_profile(p);
        send_refusal(received_game, address, refusal_full);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(clients_mutex);
        current_client = connected_clients;
        add_client_to_table(p);
        init_client(p);
    }
    // Without its game block the handlers could not serve the client.
    if ((p->game == 0 && p->qw_data == nullptr) || (p->game == 1 && p->q2_data == nullptr)) {
        remove_client(connected_clients - 1);
        return false;
    }
    if (p->client_id == 1)
        first_client_port = ntohs(address->sin_port);
    ++proxy_client_id;
    return true;
}

void remove_client(int index)
{
    if (index < 0 || index >= connected_clients)
        return;
    std::lock_guard<std::recursive_mutex> lock(clients_mutex);
    Client_Profile* p = clients[index];
    p->menu_clock_pos = 0;
    free_lines(p->chat_lines, 4);
    free_lines(p->cchat_lines, 8);
    for (Sound_Trigger& t : p->soundtriggers)
        own_free(&t.sound);
    own_free(&p->centerprint_text);
    own_free(&p->layout_text);
    own_free(&p->settings.groups);
    own_free(&p->typed_name);
    own_free(&p->map_file_name);
    own_free(&p->resolve_host);
    stop_resolver(p);
    own_free(&p->loc_file_name);
    own_free(&p->death_location);
    cleanup_locations(p);
    demo_client_removed(p);
    if (p->server_socket != no_socket) {
        unwatch_socket(p->server_socket);
        closesocket(p->server_socket);
        p->server_socket = no_socket;
    }
    if (p->q2_data != nullptr) {
        // The owned texts (password, skins, configstrings), then the block's
        // reset in its keeping mode: nothing is sent to the leaving client.
        q2_release_game_data(p->q2_data);
        q2_init_game_data(*p, true);
        if (q2 == p->q2_data)
            q2 = nullptr;
        delete_q2_game_data(p->q2_data);
        p->q2_data = nullptr;
    }
    if (p->qw_data != nullptr) {
        // Every player slot, the block's own texts and skins, then the reset
        // that frees the precache lists, lightstyles and sound triggers.
        for (int slot = 0; slot < qw_max_players; ++slot)
            qw_cleanup_player(p, slot);
        qw_release_game_data(p->qw_data);
        qw_init_game_data(p);
        if (qw == p->qw_data)
            qw = nullptr;
        delete_qw_game_data(p->qw_data);
        p->qw_data = nullptr;
    }
    if (client == p)
        client = nullptr;
    by_address.erase(address_key(p->client_addr), p);
    by_id.erase(p->client_id, p);
    delete_client_profile(p);
    for (int i = index; i + 1 < connected_clients; ++i) {
        clients[i] = clients[i + 1];
        clients[i]->table_index = static_cast<u8>(i);
    }
    --connected_clients;
    clients[connected_clients] = nullptr;
}

u32 (*resolve_ipv4)(const char* host) = platform_resolve_ipv4;

namespace {

// Look-ups whose thread has not ended, abandoned ones and those of removed
// clients included.
std::atomic<int> running_lookups{0};

void run_lookup_thread(std::shared_ptr<Resolve_Request> request)
{
    std::thread(get_ip_address_threaded, std::move(request)).detach();
}

} // namespace

void (*run_lookup)(std::shared_ptr<Resolve_Request> request) = run_lookup_thread;

void run_lookup_in_caller(std::shared_ptr<Resolve_Request> request) { get_ip_address_threaded(std::move(request)); }

int lookups_running() { return running_lookups.load(); }

void get_ip_address_threaded(std::shared_ptr<Resolve_Request> request)
{
    u32 address = resolve_ipv4(request->host.c_str());
    request->address.store(address, std::memory_order_relaxed);
    request->done.store(true, std::memory_order_release);
    running_lookups.fetch_sub(1);
}

std::shared_ptr<Resolve_Request> start_lookup(const char* host)
{
    try {
        auto request = std::make_shared<Resolve_Request>();
        request->host = host;
        running_lookups.fetch_add(1);
        try {
            run_lookup(request);
        } catch (...) {
            running_lookups.fetch_sub(1);
            return nullptr;
        }
        return request;
    } catch (...) {
        return nullptr;
    }
}

bool resolver_busy(const Client_Profile* p)
{
    return p->resolve_request && !p->resolve_request->done.load(std::memory_order_acquire);
}

bool start_resolver(Client_Profile* p, const char* host)
{
    stop_resolver(p);
    // One look-up per client at a time, and no more in all than clients.
    if (resolver_busy(p) || running_lookups.load() >= (PROXY_MAX_CLIENTS > 0 ? PROXY_MAX_CLIENTS : 1))
        return false;
    std::shared_ptr<Resolve_Request> request = start_lookup(host);
    if (!request)
        return false;
    own_free(&p->resolve_host);
    p->resolve_host = own_strdup(host);
    p->resolve_request = std::move(request);
    p->resolved = 0;
    p->resolving = 1;
    return true;
}

bool collect_resolver_result(Client_Profile* p)
{
    if (!p->resolving || !p->resolve_request || !p->resolve_request->done.load(std::memory_order_acquire))
        return false;
    p->connect_addr.sin_addr.s_addr = p->resolve_request->address.load(std::memory_order_relaxed);
    p->resolve_request.reset();
    p->resolving = 0;
    p->resolved = 1;
    return true;
}

void stop_resolver(Client_Profile* p)
{
    // An abandoned look-up's result is never read; its request stays with
    // the profile until the thread has ended, so that the client cannot
    // start another meanwhile.
    if (p->resolve_request && p->resolve_request->done.load(std::memory_order_acquire))
        p->resolve_request.reset();
    p->resolving = 0;
}
