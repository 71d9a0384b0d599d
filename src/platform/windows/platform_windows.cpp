#include "platform/platform.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

void init_wsock()
{
    WSADATA data;
    int err = WSAStartup(MAKEWORD(1, 1), &data);
    if (err != 0) {
        std::printf("WSAStartup failed(%s)\n", get_error_msg(err));
        std::exit(1);
    }
}

const char* get_error_msg(int code)
{
    struct Name { int code; const char* text; };
    static const Name names[] = {
        {10004, "WSAEINTR"}, {10014, "WSAEFAULT"}, {10022, "WSAEINVAL"}, {10024, "WSAEMFILE"},
        {10035, "WSAEWOULDBLOCK"}, {10036, "WSAEINPROGRESS"}, {10038, "WSAENOTSOCK"},
        {10040, "WSAEMSGSIZE"}, {10041, "WSAEPROTOTYPE"}, {10043, "WSAEPROTONOSUPPORT"},
        {10044, "WSAESOCKTNOSUPPORT"}, {10045, "WSAEOPNOTSUPP"}, {10047, "WSAEAFNOSUPPORT"},
        {10048, "WSAEADDRINUSE"}, {10050, "WSAENETDOWN"}, {10052, "WSAENETRESET"},
        {10053, "WSAECONNABORTED"}, {10054, "WSAECONNRESET"}, {10055, "WSAENOBUFS"},
        {10057, "WSAENOTCONN"}, {10058, "WSAESHUTDOWN"}, {10060, "WSAETIMEDOUT"},
        {10067, "WSAEPROCLIM"}, {10091, "WSASYSNOTREADY"}, {10092, "WSAVERNOTSUPPORTED"},
        {10093, "WSANOTINITIALISED"}, {11001, "WSAHOST_NOT_FOUND"}, {11002, "WSATRY_AGAIN"},
        {11003, "WSANO_RECOVERY"}, {11004, "WSANO_DATA"},
    };
    for (const Name& n : names)
        if (n.code == code)
            return n.text;
    return "UNKNOWN ERROR!";
}

bool socket_set_nonblocking(socket_t s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

bool socket_set_broadcast(socket_t s)
{
    BOOL on = TRUE;
    return setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

void socket_set_buffer_sizes(socket_t s, int size)
{
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
}

int socket_receive(socket_t s, void* data, int size, sockaddr_in* from)
{
    int len = sizeof(sockaddr_in);
    int n = recvfrom(s, static_cast<char*>(data), size, 0, reinterpret_cast<sockaddr*>(from), &len);
    // Winsock reports a datagram longer than the buffer as an error after
    // filling the buffer; it is taken cut to the buffer's size.
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE)
        return size;
    return n;
}

int socket_send(socket_t s, const sockaddr_in* to, const void* data, int length)
{
    return sendto(s, static_cast<const char*>(data), length, 0, reinterpret_cast<const sockaddr*>(to),
                  sizeof(sockaddr_in));
}

void socket_wait_clear(Socket_Wait_Set& s)
{
    FD_ZERO(&s.set);
    s.highest = 0;
    s.count = 0;
}

bool socket_wait_add(Socket_Wait_Set& s, socket_t sock)
{
    if (sock == INVALID_SOCKET || s.count >= FD_SETSIZE)
        return false;
    FD_SET(sock, &s.set);
    ++s.count;
    return true;
}

int socket_wait(Socket_Wait_Set& s, int seconds, int microseconds)
{
    timeval tv{seconds, microseconds};
    if (s.count == 0) {
        Sleep(static_cast<DWORD>(seconds * 1000 + microseconds / 1000));
        return 0;
    }
    return select(0, &s.set, nullptr, nullptr, &tv);
}

bool socket_wait_ready(const Socket_Wait_Set& s, socket_t sock)
{
    return FD_ISSET(sock, const_cast<fd_set*>(&s.set)) != 0;
}

int console_read(char* data, int size, int)
{
    if (size < 2 || std::fgets(data, size, stdin) == nullptr) {
        if (size > 0)
            data[0] = 0;
        return 0;
    }
    return static_cast<int>(std::strlen(data));
}

bool console_read_can_time_out() { return false; }

void set_thread_priority(Thread_Priority p)
{
    int value = THREAD_PRIORITY_NORMAL;
    if (p == Thread_Priority::lowest)
        value = THREAD_PRIORITY_LOWEST;
    else if (p == Thread_Priority::time_critical)
        value = THREAD_PRIORITY_TIME_CRITICAL;
    SetThreadPriority(GetCurrentThread(), value);
}

void set_process_high_priority() { SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS); }

void detach_from_console() { FreeConsole(); }

void thread_start_pause(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

bool platform_host_name(char* name, std::size_t size)
{
    if (gethostname(name, static_cast<int>(size)) != 0)
        return false;
    name[size - 1] = 0;
    return true;
}

std::uint32_t platform_resolve_ipv4(const char* host)
{
    // Winsock keeps the result of gethostbyname per thread.
    hostent* he = gethostbyname(host);
    std::uint32_t address = 0xFFFFFFFFu;
    if (he != nullptr && he->h_addrtype == AF_INET && he->h_addr_list[0] != nullptr)
        std::memcpy(&address, he->h_addr_list[0], 4);
    return address;
}

bool platform_replace_file(const char* from, const char* to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
