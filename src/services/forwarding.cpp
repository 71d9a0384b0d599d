#include "services/forwarding.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "core/common.h"
#include "core/config.h"
#include "core/message.h"
#include "core/udp.h"
#include "services/ip_lists.h"

namespace {
std::array<FW_Client, fw_rows> free_rows()
{
    std::array<FW_Client, fw_rows> rows{};
    for (FW_Client& row : rows)
        row.socket = no_socket;
    return rows;
}
} // namespace

std::array<FW_Client, fw_rows> fw_clients = free_rows();
std::atomic<u8> fw_current_clients{0};
sockaddr_in fw_own_client_addr{};
std::atomic<u32> fw_too_long_datagrams{0};

namespace {

std::mutex fw_target_mutex;
// The local port of each row's socket (network order, 0 for none), read by
// the main loop's admission.
std::array<std::atomic<u16>, fw_rows> row_ports{};
socket_t fw_listen_socket = no_socket;
std::thread fwproxy_pid;

// The senders turned away while every row was taken, by a hash of their
// address and port under a key chosen at start (a forger cannot aim at a
// player's note): eight notes to a hash, the oldest giving way to a
// new one, so a stream of forged senders wipes a game client's note only
// when it comes faster than the notes can hold it between two datagrams.
// With four, 4,000 new senders a second wiped it in about one second of
// a hundred, and the player started his count over.
class Knock_Memory {
public:
    Knock_Memory()
    {
        std::random_device device;
        k0_ = (u64{device()} << 32) | device();
    }
    // How many times the sender has come again, each time
    // fw_knock_spacing_ms to fw_knock_memory_ms after the last (the note
    // then lasts another such time), counting this datagram; 0 when this
    // one does not count: the sender is noted now, or its note is still
    // too young.
    u16 knocks(u64 key, u64 now)
    {
        Note* set = &notes_[home(key) * ways];
        Note* place = nullptr;
        for (std::size_t w = 0; w < ways; ++w) {
            Note& n = set[w];
            if (n.since != 0 && n.key == key) {
                const u64 age = now - n.since;
                if (now >= n.since && age <= fw_knock_memory_ms) {
                    if (age < fw_knock_spacing_ms)
                        return 0;
                    n.since = now;
                    if (n.knocks < 0xFFFF)
                        ++n.knocks;
                    return n.knocks;
                }
                place = &n;
                break;
            }
            if (place == nullptr || n.since < place->since)
                place = &n;
        }
        *place = Note{key, 0, now != 0 ? now : 1};
        return 0;
    }
    void forget(u64 key)
    {
        Note* set = &notes_[home(key) * ways];
        for (std::size_t w = 0; w < ways; ++w)
            if (set[w].since != 0 && set[w].key == key)
                set[w] = Note{};
    }
    void clear() { notes_.fill(Note{}); }
    void set_key(u64 key) { k0_ = key; }

private:
    static constexpr std::size_t sets = 4096;
    static constexpr std::size_t ways = 8;
    struct Note {
        u64 key : 48 = 0;
        u64 knocks : 16 = 0;
        u64 since = 0;  // when it last counted; 0 for a free place
    };
    std::size_t home(u64 key) const
    {
        u64 h = key ^ k0_;
        h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
        h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
        return static_cast<std::size_t>((h ^ (h >> 31)) % sets);
    }
    std::array<Note, sets * ways> notes_{};
    u64 k0_ = 0;
};

Knock_Memory knocks;

u64 sender_key(const sockaddr_in& a) { return (u64{a.sin_addr.s_addr} << 16) | a.sin_port; }

void fw_log(const sockaddr_in& who, const char* event)
{
    verbose_print(console_out, "%-15s : %05d : %s", ip_to_text(who.sin_addr.s_addr),
                  static_cast<int>(ntohs(who.sin_port)), event);
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

void close_row_socket(int i)
{
    FW_Client& row = fw_clients[static_cast<std::size_t>(i)];
    row_ports[static_cast<std::size_t>(i)] = 0;
    if (row.socket != no_socket)
        closesocket(row.socket);
    row.socket = no_socket;
}

// Milliseconds of the steady clock: the rows' traffic and time-outs are
// measured on it, so a change of the wall clock moves no row.
u64 steady_ms()
{
    using namespace std::chrono;
    return static_cast<u64>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int row_limit() { return fw_maxclients < fw_rows ? fw_maxclients : fw_rows; }

// One datagram from socket s into data; the sender into from. Below 1 for
// none; a datagram too long for the buffer is counted and dropped.
int receive(socket_t s, u8* data, sockaddr_in* from)
{
    bool too_long = false;
    const int n = socket_receive_whole(s, data, fw_datagram_max, from, &too_long);
    if (too_long) {
        fw_too_long_datagrams.fetch_add(1);
        fw_log(*from, "FW datagram too long\n");
    }
    return n;
}

} // namespace

sockaddr_in fw_target()
{
    std::lock_guard<std::mutex> lock(fw_target_mutex);
    return fw_addr;
}

void fw_set_target(const sockaddr_in& address)
{
    std::lock_guard<std::mutex> lock(fw_target_mutex);
    fw_addr = address;
}

bool fw_row_port(u16 port)
{
    if (port == 0)
        return false;
    for (const std::atomic<u16>& p : row_ports)
        if (p.load() == port)
            return true;
    return false;
}

void fw_reset_rows()
{
    for (int i = 0; i < fw_rows; ++i) {
        close_row_socket(i);
        FW_Client& row = fw_clients[static_cast<std::size_t>(i)];
        row = FW_Client{};
        row.socket = no_socket;
    }
    fw_current_clients = 0;
    knocks.clear();
}

int fw_row_of(const sockaddr_in& sender)
{
    for (int i = 0; i < fw_rows; ++i) {
        const FW_Client& row = fw_clients[static_cast<std::size_t>(i)];
        if (row.active && same_address(row.client_addr, sender))
            return i;
    }
    return -1;
}

namespace {

// With every row taken: the row that has waited longest since its client's
// only datagram, when that is long enough; -1 for none.
int row_giving_way(u32 now)
{
    int found = -1;
    for (int r = 0; r < row_limit(); ++r) {
        const FW_Client& row = fw_clients[static_cast<std::size_t>(r)];
        if (!row.active || row.repeated || now - row.last_time < fw_single_datagram_seconds)
            continue;
        if (found < 0 || now - row.last_time > now - fw_clients[static_cast<std::size_t>(found)].last_time)
            found = r;
    }
    return found;
}

// A row whose client sends as game clients do: its last three moments of
// traffic within fw_busy_window_ms of now.
bool row_busy(const FW_Client& row, u64 now)
{
    const u64 third = row.recent_ms[2];
    return third != 0 && now >= third && now - third <= fw_busy_window_ms;
}

// With every row taken, for a sender that has come again knocks times: the
// row of the client quiet longest among the unproven ones past their grace
// that took their rows having come again fewer times, one that is not busy
// before a busy one (a blind forger can keep up the traffic of a busy
// client, not his handshake); -1 for none.
int quiet_row_giving_way(u64 now, u16 knocks)
{
    int found = -1;
    bool found_busy = false;
    for (int r = 0; r < row_limit(); ++r) {
        const FW_Client& row = fw_clients[static_cast<std::size_t>(r)];
        if (!row.active || row.proven || now < row.taken_ms + fw_row_grace_ms || row.taken_knocks >= knocks)
            continue;
        const bool busy = row_busy(row, now);
        const bool better = found < 0 || (busy != found_busy ? !busy
                                                             : row.last_ms < fw_clients[static_cast<std::size_t>(found)].last_ms);
        if (better) {
            found = r;
            found_busy = busy;
        }
    }
    return found;
}

// The number at text (a text with its NUL), read as the games read it, and
// where it ends; false when none stands there.
bool number_at(const char* text, const char** end, long* number)
{
    char* stop = nullptr;
    *number = std::strtol(text, &stop, 10);
    if (stop == text)
        return false;
    *end = stop;
    return true;
}

// A connectionless datagram's text behind its four 0xFF bytes, at most
// text_room - 1 bytes of it, with a NUL; false for another datagram.
constexpr std::size_t text_room = 64;
bool connectionless_text(const u8* data, int length, char (&text)[text_room])
{
    if (length < 5)
        return false;
    Message_Reader r(data, static_cast<std::size_t>(length));
    if (r.read_long() != -1)
        return false;
    const std::size_t n = r.remaining() < text_room - 1 ? r.remaining() : text_room - 1;
    r.read_data(text, n);
    text[n] = 0;
    return true;
}

// One more datagram of the row's client.
void count_datagram(FW_Client& row, u64 now)
{
    row.last_ms = now;
    row.last_time = static_cast<u32>(now / 1000);
    if (row.recent_ms[0] != 0 && now < row.recent_ms[0] + fw_moment_spacing_ms)
        return;
    row.recent_ms[2] = row.recent_ms[1];
    row.recent_ms[1] = row.recent_ms[0];
    row.recent_ms[0] = now;
}

void free_row(int i)
{
    FW_Client& row = fw_clients[static_cast<std::size_t>(i)];
    row.active = 0;
    close_row_socket(i);
    fw_current_clients.fetch_sub(1);
}

} // namespace

int fw_client_datagram(const sockaddr_in& sender, u32 now) { return fw_client_datagram_ms(sender, u64{now} * 1000); }

int fw_client_datagram_ms(const sockaddr_in& sender, u64 now_ms)
{
    const u32 now = static_cast<u32>(now_ms / 1000);
    u16 taken_knocks = 0;
    int i = fw_row_of(sender);
    if (i >= 0) {
        FW_Client& row = fw_clients[static_cast<std::size_t>(i)];
        row.repeated = 1;
        count_datagram(row, now_ms);
        return i;
    }
    if (!ban_check(sender.sin_addr.s_addr))
        return -1;
    for (int r = 0; r < row_limit() && i < 0; ++r)
        if (!fw_clients[static_cast<std::size_t>(r)].active)
            i = r;
    if (i < 0) {
        // The surest forger first: one datagram and nothing since. Then,
        // for a sender that comes again as a client does, a quiet client.
        i = row_giving_way(now);
        if (i < 0) {
            taken_knocks = knocks.knocks(sender_key(sender), now_ms);
            if (taken_knocks > 0)
                i = quiet_row_giving_way(now_ms, taken_knocks);
        }
        if (i < 0)
            return -1;
        fw_log(fw_clients[static_cast<std::size_t>(i)].client_addr, "FW Client gives way\n");
        free_row(i);
    }
    FW_Client& row = fw_clients[static_cast<std::size_t>(i)];
    // A new client gets a socket of its own: what the server still sends
    // to the row's last client must not reach this one.
    close_row_socket(i);
    row.socket = get_and_bind_socket(0, &row.local_addr, 8192);
    if (row.socket == no_socket) {
        // Out of descriptors: this sender is refused, the rows taken are
        // served on, and a later sender tries again.
        fw_log(sender, "FW Client refused: no socket\n");
        return -1;
    }
    row_ports[static_cast<std::size_t>(i)] = row.local_addr.sin_port;
    row.client_addr = sender;
    row.server_addr = fw_target();
    row.repeated = 0;
    row.taken_ms = now_ms;
    row.taken_knocks = taken_knocks;
    row.recent_ms[0] = row.recent_ms[1] = row.recent_ms[2] = 0;
    row.challenge_seen = 0;
    row.proven = 0;
    knocks.forget(sender_key(sender));
    fw_log(sender, "FW Client new\n");
    fw_current_clients.fetch_add(1);
    row.active = 1;
    count_datagram(row, now_ms);
    return i;
}

bool fw_server_datagram(int row, const sockaddr_in& sender)
{
    if (row < 0 || row >= fw_rows)
        return false;
    const FW_Client& r = fw_clients[static_cast<std::size_t>(row)];
    return r.active && same_address(r.server_addr, sender);
}

void fw_note_server_datagram(int row, const u8* data, int length)
{
    char text[text_room];
    if (row < 0 || row >= fw_rows || !connectionless_text(data, length, text))
        return;
    const char* at = nullptr;
    if (text[0] == 'c' && (text[1] == '-' || (text[1] >= '0' && text[1] <= '9')))
        at = text + 1;
    else if (std::strncmp(text, "challenge ", 10) == 0)
        at = text + 10;
    long number = 0;
    const char* end = nullptr;
    if (at == nullptr || !number_at(at, &end, &number))
        return;
    FW_Client& r = fw_clients[static_cast<std::size_t>(row)];
    r.server_challenge = static_cast<i32>(number);
    r.challenge_seen = 1;
}

void fw_note_client_datagram(int row, const u8* data, int length)
{
    char text[text_room];
    if (row < 0 || row >= fw_rows || !connectionless_text(data, length, text) ||
        std::strncmp(text, "connect ", 8) != 0)
        return;
    FW_Client& r = fw_clients[static_cast<std::size_t>(row)];
    if (!r.active || !r.challenge_seen || r.proven)
        return;
    // "connect <protocol> <qport> <challenge> ..."
    const char* at = text + 8;
    long number = 0;
    for (int i = 0; i < 3; ++i)
        if (!number_at(at, &at, &number))
            return;
    if (number != r.server_challenge)
        return;
    r.proven = 1;
    fw_log(r.client_addr, "FW Client proven\n");
}

void fw_set_knock_key(u64 key) { knocks.set_key(key); }

void fw_expire_rows(u32 now)
{
    for (int i = 0; i < fw_rows; ++i) {
        FW_Client& row = fw_clients[static_cast<std::size_t>(i)];
        if (!row.active || now - row.last_time <= fw_client_timeout)
            continue;
        fw_log(row.client_addr, "FW Client timeout\n");
        free_row(i);
    }
}

void fwproxy()
{
    set_thread_priority(Thread_Priority::time_critical);
    const socket_t listen = fw_listen_socket;
    u8 data[fw_datagram_max];
    u32 last_second = static_cast<u32>(steady_ms() / 1000);
    while (!wexal_shutdown) {
        Socket_Wait_Set wait;
        socket_wait_clear(wait);
        socket_wait_add(wait, listen);
        for (const FW_Client& row : fw_clients)
            if (row.active)
                socket_wait_add(wait, row.socket);
        const int ready = socket_wait(wait, 1, 0);
        const u64 now_ms = steady_ms();
        const u32 now = static_cast<u32>(now_ms / 1000);
        if (ready > 0 && socket_wait_ready(wait, listen)) {
            sockaddr_in from{};
            const int n = receive(listen, data, &from);
            if (n > 0) {
                const int i = fw_client_datagram_ms(from, now_ms);
                if (i >= 0) {
                    fw_note_client_datagram(i, data, n);
                    const FW_Client& row = fw_clients[static_cast<std::size_t>(i)];
                    udp_send(row.socket, &row.server_addr, data, static_cast<u16>(n), false);
                }
            }
        }
        if (ready > 0)
            for (int i = 0; i < fw_rows; ++i) {
                const FW_Client& row = fw_clients[static_cast<std::size_t>(i)];
                if (!row.active || !socket_wait_ready(wait, row.socket))
                    continue;
                sockaddr_in from{};
                const int n = receive(row.socket, data, &from);
                if (n > 0 && fw_server_datagram(i, from)) {
                    fw_note_server_datagram(i, data, n);
                    udp_send(listen, &row.client_addr, data, static_cast<u16>(n), false);
                }
            }
        if (now != last_second) {
            last_second = now;
            fw_expire_rows(now);
        }
    }
    console_print(console_out, "FW Proxy shutdown\n");
    fw_reset_rows();
    closesocket(listen);
    fw_listen_socket = no_socket;
    fw_proxy = 0;
}

void start_fwproxy()
{
    if (fw_proxy != 1)
        return;
    fw_reset_rows();
    fw_listen_socket = get_and_bind_socket(fw_client_port, &fw_own_client_addr, 32768);
    if (fw_listen_socket == no_socket) {
        fw_proxy = 0;
        wexal_shutdown = 1;
        return;
    }
    // With no port configured the system picks one; that is the port shown.
    fw_client_port = ntohs(fw_own_client_addr.sin_port);
    fwproxy_pid = std::thread(fwproxy);
    console_print(console_out, "FW Proxy - initialised on Port %d\n\n", static_cast<int>(fw_client_port));
    thread_start_pause(250);
}

void join_fwproxy()
{
    if (fwproxy_pid.joinable())
        fwproxy_pid.join();
}
