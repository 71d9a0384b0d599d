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

int socket_receive_whole(socket_t s, void* data, int size, sockaddr_in* from, bool* too_long)
{
    *too_long = false;
    int len = sizeof(sockaddr_in);
    int n = recvfrom(s, static_cast<char*>(data), size, 0, reinterpret_cast<sockaddr*>(from), &len);
    // Winsock drops the rest of a datagram longer than the buffer and says so.
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEMSGSIZE) {
        *too_long = true;
        return -1;
    }
    return n;
}

Broadcast_Lookup platform_broadcast_address(socket_t)
{
    return Broadcast_Lookup{true, 0, false, 0};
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

struct Socket_Poller::State {
    struct Member {
        socket_t sock;
        std::uint64_t tag;
    };
    Member members[FD_SETSIZE];
    int count = 0;
};

Socket_Poller::Socket_Poller() : state_(new State) {}

Socket_Poller::~Socket_Poller() { delete state_; }

bool Socket_Poller::add(socket_t sock, std::uint64_t tag)
{
    if (sock == INVALID_SOCKET)
        return false;
    for (int i = 0; i < state_->count; ++i)
        if (state_->members[i].sock == sock) {
            state_->members[i].tag = tag;
            return true;
        }
    if (state_->count >= FD_SETSIZE)
        return false;
    state_->members[state_->count++] = {sock, tag};
    return true;
}

void Socket_Poller::remove(socket_t sock)
{
    for (int i = 0; i < state_->count; ++i)
        if (state_->members[i].sock == sock) {
            state_->members[i] = state_->members[--state_->count];
            return;
        }
}

int Socket_Poller::wait(int timeout_ms, std::uint64_t* ready, int max)
{
    if (state_->count == 0) {
        Sleep(static_cast<DWORD>(timeout_ms));
        return 0;
    }
    fd_set set;
    FD_ZERO(&set);
    for (int i = 0; i < state_->count; ++i)
        FD_SET(state_->members[i].sock, &set);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int n = select(0, &set, nullptr, nullptr, &tv);
    if (n <= 0)
        return n;
    int found = 0;
    for (int i = 0; i < state_->count && found < max; ++i)
        if (FD_ISSET(state_->members[i].sock, &set))
            ready[found++] = state_->members[i].tag;
    return found;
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

process_t process_start(const std::vector<std::string>& args, const char* dir)
{
    if (args.empty() || args[0].empty() || dir == nullptr)
        return 0;
    std::string line = windows_command_line(args);
    std::vector<char> writable(line.begin(), line.end());
    writable.push_back(0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(args[0].c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr, dir, &startup,
                        &info))
        return 0;
    CloseHandle(info.hThread);
    return reinterpret_cast<process_t>(info.hProcess);
}

bool process_running(process_t child)
{
    if (child == 0)
        return false;
    DWORD code = 0;
    if (!GetExitCodeProcess(reinterpret_cast<HANDLE>(child), &code))
        return false;
    return code == STILL_ACTIVE;
}

void process_release(process_t child)
{
    if (child != 0)
        CloseHandle(reinterpret_cast<HANDLE>(child));
}

bool platform_replace_file(const char* from, const char* to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
