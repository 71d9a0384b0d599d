#include "core/udp.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/config.h"
#include "core/receive_queue.h"

char* host_name = nullptr;
u32 host_ip = 0;
u32 proxy_packets_send = 0;
std::thread::id main_thread_id = std::this_thread::get_id();

socket_t get_and_bind_socket(u16 port, sockaddr_in* addr, int buffer_size)
{
    socket_t s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == no_socket) {
        std::printf("\nERROR: socket (%s)\n\n", get_error_msg(WSAGetLastError()));
        return no_socket;
    }
    std::memset(addr, 0, sizeof *addr);
    addr->sin_family = AF_INET;
    addr->sin_port = htons(port);
    addr->sin_addr.s_addr = world_ip;
    if (!socket_set_nonblocking(s)) {
        std::printf("\nERROR: couldn't switch socket to nonblocking mode '%s'\n", get_error_msg(WSAGetLastError()));
        closesocket(s);
        return no_socket;
    }
    if (bind(s, reinterpret_cast<const sockaddr*>(addr), sockaddr_len) != 0) {
        std::printf("\nERROR: binding socket (port:%d) '%s'\n\n", port, get_error_msg(WSAGetLastError()));
        closesocket(s);
        return no_socket;
    }
    socket_len_t len = sockaddr_len;
    getsockname(s, reinterpret_cast<sockaddr*>(addr), &len);
    socket_set_buffer_sizes(s, buffer_size);
    return s;
}

namespace {

// The datagrams one listening socket holds for the next flush, with copies
// of their bytes and addresses (a client's packet buffer is written again
// for his next datagram before the flush). At most 8 wait: the first of
// them waits for the handling of the seven after it, a fraction of a
// millisecond, while one call still sends eight.
struct Held_Sends {
    static constexpr int most = 8;
    static constexpr std::size_t room = 16 * 1024;
    socket_t socket = no_socket;
    int count = 0;
    std::size_t used = 0;
    std::array<Datagram_Out, most> out{};
    std::array<sockaddr_in, most> to{};
    std::array<char, room> bytes{};

    void flush()
    {
        if (count > 0)
            socket_send_many(socket, out.data(), count);
        count = 0;
        used = 0;
    }
};

bool holding_sends = false;
std::array<Held_Sends, 3> held_sends;

// The batch of a listening socket, or none for any other socket.
Held_Sends* batch_of(socket_t socket)
{
    const socket_t listening[3] = {qw_client_socket, q2_client_socket, q3_client_socket};
    for (std::size_t i = 0; i < 3; ++i)
        if (socket != no_socket && socket == listening[i]) {
            Held_Sends& h = held_sends[i];
            // A socket bound anew since: the loop let go of the old one's
            // sends before closing it, so none are held for it.
            if (h.socket != socket) {
                h.count = 0;
                h.used = 0;
                h.socket = socket;
            }
            return &h;
        }
    return nullptr;
}

} // namespace

void udp_hold_sends(bool hold)
{
    if (!hold)
        udp_flush_sends();
    holding_sends = hold;
}

void udp_flush_sends()
{
    for (Held_Sends& h : held_sends)
        h.flush();
}

namespace {

// Whether this is the proxy loop's thread: found once per thread, as
// asking for the thread's id costs a call on every send.
bool on_main_thread()
{
    thread_local const bool main = std::this_thread::get_id() == main_thread_id;
    return main;
}

void count_send()
{
    if (on_main_thread())
        ++proxy_packets_send;
}

} // namespace

bool udp_send_to_peer(socket_t socket, const void* data, u16 length)
{
    const bool refused = socket_send_to_peer(socket, data, length) < 0 && socket_call_refused();
    count_send();
    return !refused;
}

void udp_send(socket_t socket, const sockaddr_in* to, void* data, u16 length, bool q3)
{
    if (q3)
        q3_decode(static_cast<char*>(data), length);
    const bool main_thread = on_main_thread();
    // The main loop's flag is its own: another thread never reads it.
    Held_Sends* h = main_thread && holding_sends ? batch_of(socket) : nullptr;
    if (h != nullptr && length <= Held_Sends::room) {
        if (h->count == Held_Sends::most || h->used + length > Held_Sends::room)
            h->flush();
        const std::size_t i = static_cast<std::size_t>(h->count++);
        std::memcpy(h->bytes.data() + h->used, data, length);
        h->to[i] = *to;
        h->out[i] = {h->bytes.data() + h->used, length, &h->to[i]};
        h->used += length;
    } else {
        socket_send(socket, to, data, length);
    }
    if (main_thread)
        ++proxy_packets_send;
}

void q3_decode(char* data, int length)
{
    if (length <= 10)
        return;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(data);
    u32 x = static_cast<u32>(b[0]) | (static_cast<u32>(b[1]) << 8) | (static_cast<u32>(b[2]) << 16) |
            (static_cast<u32>(b[3]) << 24);
    if (x == 0xFFFFFFFFu)
        return;
    for (int i = 10; i < length; ++i) {
        x = x * 69069u + 1u;
        data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) ^ (x & 0xFF));
    }
}

const char* ip_to_text(u32 address)
{
    thread_local char text[16];
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&address);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

void get_host_ip_name()
{
    char name[4096];
    if (!platform_host_name(name, sizeof name)) {
        console_print(console_out, "Init - couldn't get hostname using 'Wexal2' instead!\n");
        own_free(&host_name);
        host_name = own_strdup("Wexal2");
    } else {
        hostent* he = gethostbyname(name);
        own_free(&host_name);
        if (he != nullptr && he->h_addrtype == AF_INET && he->h_addr_list[0] != nullptr) {
            host_name = own_strdup(he->h_name);
            if (world_ip != 0)
                host_ip = world_ip;
            else
                std::memcpy(&host_ip, he->h_addr_list[0], 4);
        } else {
            host_name = own_strdup(name);
        }
    }
    if (host_ip == 0) {
        socket_t s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (s == no_socket) {
            std::printf("\nERROR: binding socket '%s'\n\n", get_error_msg(WSAGetLastError()));
            wexal_shutdown = 1;
            return;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(7);
        to.sin_addr.s_addr = world_ip;
        if (connect(s, reinterpret_cast<const sockaddr*>(&to), sockaddr_len) == 0) {
            sockaddr_in local{};
            socket_len_t len = sockaddr_len;
            if (getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0)
                host_ip = local.sin_addr.s_addr;
        }
        closesocket(s);
    }
    if (!wexal_shutdown) {
        console_print(console_out, "Init - local host name '%s'\n", host_name);
        console_print(console_out, "Init - local host ip '%s'\n", ip_to_text(host_ip));
    }
}

u32 get_ip_address(const char* text, bool at_startup)
{
    u32 a = inet_addr(text);
    if (a != 0xFFFFFFFFu)
        return a;
    if (at_startup)
        console_print(console_out, "Init - ");
    console_print(console_out, "resolving '%s'", text);
    hostent* he = gethostbyname(text);
    if (he != nullptr && he->h_addrtype == AF_INET && he->h_addr_list[0] != nullptr) {
        std::memcpy(&a, he->h_addr_list[0], 4);
        console_print(console_out, " : %s\n", ip_to_text(a));
        return a;
    }
    console_print(console_out, "\n");
    return 0xFFFFFFFFu;
}

u16 ascii_to_port(const char* text)
{
    // A number past the last port is no port (0), not the port it wraps to.
    const long v = std::strtol(text, nullptr, 10);
    return v > 0 && v <= 0xFFFF ? htons(static_cast<u16>(v)) : 0;
}

bool ip_port_to_addr(sockaddr_in* addr, const char* text, bool at_startup)
{
    char* copy = own_strdup(text);
    if (copy == nullptr)
        return false;
    char* colon = std::strchr(copy, ':');
    if (colon != nullptr)
        *colon = 0;
    u32 a = get_ip_address(copy, at_startup);
    if (a == 0xFFFFFFFFu) {
        std::printf("Illegal IP Address '%s'\n", copy);
        own_free(&copy);
        return false;
    }
    u16 port = 0;
    if (colon != nullptr) {
        port = ascii_to_port(colon + 1);
        if (port == 0) {
            own_free(&copy);
            return false;
        }
    }
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = a;
    if (colon != nullptr)
        addr->sin_port = port;
    own_free(&copy);
    return true;
}

bool read_ip_address(char* text, sockaddr_in* addr)
{
    u16 port = addr->sin_port;
    char* colon = std::strchr(text, ':');
    if (colon != nullptr) {
        *colon = 0;
        port = ascii_to_port(colon + 1);
    }
    u32 a = inet_addr(text);
    if (a == 0xFFFFFFFFu)
        return false;
    addr->sin_addr.s_addr = a;
    addr->sin_port = port;
    return true;
}
