#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

void init_wsock() {}

const char* get_error_msg(int) { return "Network Error!"; }

bool socket_set_nonblocking(socket_t s)
{
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return false;
    return fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool socket_set_broadcast(socket_t s)
{
    int on = 1;
    return setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

void socket_set_buffer_sizes(socket_t s, int size)
{
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

int socket_receive(socket_t s, void* data, int size, sockaddr_in* from)
{
    socklen_t len = sizeof(sockaddr_in);
    ssize_t n = recvfrom(s, data, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(from), &len);
    return static_cast<int>(n);
}

int socket_send(socket_t s, const sockaddr_in* to, const void* data, int length)
{
    return static_cast<int>(sendto(s, data, static_cast<size_t>(length), 0,
                                   reinterpret_cast<const sockaddr*>(to), sizeof(sockaddr_in)));
}

void socket_wait_clear(Socket_Wait_Set& s)
{
    FD_ZERO(&s.set);
    s.highest = -1;
    s.count = 0;
}

bool socket_wait_add(Socket_Wait_Set& s, socket_t sock)
{
    if (sock < 0 || sock >= FD_SETSIZE)
        return false;
    FD_SET(sock, &s.set);
    if (sock > s.highest)
        s.highest = sock;
    ++s.count;
    return true;
}

int socket_wait(Socket_Wait_Set& s, int seconds, int microseconds)
{
    timeval tv{seconds, microseconds};
    return select(s.highest + 1, &s.set, nullptr, nullptr, &tv);
}

bool socket_wait_ready(const Socket_Wait_Set& s, socket_t sock)
{
    return sock >= 0 && sock < FD_SETSIZE && FD_ISSET(sock, &s.set);
}

int console_read(char* data, int size, int timeout_ms)
{
    if (size < 2)
        return 0;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r == 0)
        return -1;
    if (r < 0)
        return errno == EINTR ? -1 : 0;
    ssize_t n = read(STDIN_FILENO, data, static_cast<size_t>(size - 1));
    if (n <= 0) {
        data[0] = 0;
        return 0;
    }
    data[n] = 0;
    return static_cast<int>(n);
}

bool console_read_can_time_out() { return true; }

void set_thread_priority(Thread_Priority) {}
void set_process_high_priority() {}
void detach_from_console() {}
void thread_start_pause(int) {}

bool platform_host_name(char* name, std::size_t size)
{
    if (gethostname(name, size) != 0)
        return false;
    name[size - 1] = 0;
    return true;
}

std::uint32_t platform_resolve_ipv4(const char* host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    std::uint32_t address = 0xFFFFFFFFu;
    if (getaddrinfo(host, nullptr, &hints, &result) == 0 && result != nullptr) {
        address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(result);
    }
    return address;
}

bool platform_replace_file(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}
