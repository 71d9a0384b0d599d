#include "services/forwarding.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/common.h"
#include "core/config.h"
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

void free_row(int i)
{
    FW_Client& row = fw_clients[static_cast<std::size_t>(i)];
    row.active = 0;
    close_row_socket(i);
    fw_current_clients.fetch_sub(1);
}

} // namespace

int fw_client_datagram(const sockaddr_in& sender, u32 now)
{
    int i = fw_row_of(sender);
    if (i >= 0) {
        FW_Client& row = fw_clients[static_cast<std::size_t>(i)];
        row.repeated = 1;
        row.last_time = now;
        return i;
    }
    if (!ban_check(sender.sin_addr.s_addr))
        return -1;
    for (int r = 0; r < row_limit() && i < 0; ++r)
        if (!fw_clients[static_cast<std::size_t>(r)].active)
            i = r;
    if (i < 0) {
        i = row_giving_way(now);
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
    fw_log(sender, "FW Client new\n");
    fw_current_clients.fetch_add(1);
    row.active = 1;
    row.last_time = now;
    return i;
}

bool fw_server_datagram(int row, const sockaddr_in& sender)
{
    if (row < 0 || row >= fw_rows)
        return false;
    const FW_Client& r = fw_clients[static_cast<std::size_t>(row)];
    return r.active && same_address(r.server_addr, sender);
}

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
    u32 last_second = static_cast<u32>(std::time(nullptr));
    while (!wexal_shutdown) {
        Socket_Wait_Set wait;
        socket_wait_clear(wait);
        socket_wait_add(wait, listen);
        for (const FW_Client& row : fw_clients)
            if (row.active)
                socket_wait_add(wait, row.socket);
        const int ready = socket_wait(wait, 1, 0);
        const u32 now = static_cast<u32>(std::time(nullptr));
        if (ready > 0 && socket_wait_ready(wait, listen)) {
            sockaddr_in from{};
            const int n = receive(listen, data, &from);
            if (n > 0) {
                const int i = fw_client_datagram(from, now);
                if (i >= 0) {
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
                if (n > 0 && fw_server_datagram(i, from))
                    udp_send(listen, &row.client_addr, data, static_cast<u16>(n), false);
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
