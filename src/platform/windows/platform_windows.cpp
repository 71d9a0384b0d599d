#include "platform/platform.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

void socket_set_receive_buffer(socket_t s, int size)
{
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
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

struct Datagram_Rooms::State {};

Datagram_Rooms::Datagram_Rooms(Datagram_Room* rooms, int count)
    : rooms_(rooms), count_(count > 0 ? count : 0), state_(nullptr)
{
}

Datagram_Rooms::~Datagram_Rooms() = default;

int Datagram_Rooms::read(socket_t s, int first, int count)
{
    int total = 0;
    while (total < count) {
        Datagram_Room& room = rooms_[first + total];
        const int n = socket_receive(s, room.data, room.size, room.from);
        if (n < 0)
            refused_ = socket_call_refused();
        if (n < 1)
            break;
        room.length = n;
        ++total;
    }
    return total;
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

int socket_send_to_peer(socket_t s, const void* data, int length)
{
    return send(s, static_cast<const char*>(data), length, 0);
}

// Winsock reports a port unreachable for a datagram socket as a reset
// connection on the socket's next call.
bool socket_call_refused() { return WSAGetLastError() == WSAECONNRESET; }

int socket_send_many(socket_t s, const Datagram_Out* out, int count)
{
    int sent = 0;
    for (int i = 0; i < count; ++i)
        if (socket_send(s, out[i].to, out[i].data, out[i].length) >= 0)
            ++sent;
    return sent;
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

// Winsock's select takes a set of any size: fd_set is a count followed by
// that many sockets, and the 64 of the header's FD_SETSIZE only sizes the
// header's own type. The poller keeps a set of its own size, so that every
// client's server socket can end the wait.
struct Socket_Poller::State {
    struct Member {
        socket_t sock;
        std::uint64_t tag;
    };
    std::vector<Member> members;
    std::vector<unsigned char> storage;  // a count followed by the sockets, as fd_set
};

namespace {

struct Set_View {
    u_int* count;
    SOCKET* sockets;
};

// The storage laid out as fd_set with room for n sockets.
Set_View set_view(std::vector<unsigned char>& storage, std::size_t n)
{
    const std::size_t head = offsetof(fd_set, fd_array);
    storage.resize(head + (n > 0 ? n : 1) * sizeof(SOCKET));
    return {reinterpret_cast<u_int*>(storage.data()), reinterpret_cast<SOCKET*>(storage.data() + head)};
}

} // namespace

Socket_Poller::Socket_Poller() : state_(new State) {}

Socket_Poller::~Socket_Poller() { delete state_; }

bool (*Socket_Poller::refuse_registration)(socket_t) = nullptr;

bool Socket_Poller::add(socket_t sock, std::uint64_t tag)
{
    if (sock == INVALID_SOCKET || (refuse_registration != nullptr && refuse_registration(sock)))
        return false;
    for (State::Member& m : state_->members)
        if (m.sock == sock) {
            m.tag = tag;
            return true;
        }
    try {
        state_->members.push_back({sock, tag});
    } catch (...) {
        return false;
    }
    return true;
}

void Socket_Poller::remove(socket_t sock)
{
    std::vector<State::Member>& m = state_->members;
    for (std::size_t i = 0; i < m.size(); ++i)
        if (m[i].sock == sock) {
            m[i] = m.back();
            m.pop_back();
            return;
        }
}

int Socket_Poller::wait(int timeout_ms, std::uint64_t* ready, int max)
{
    const std::vector<State::Member>& members = state_->members;
    if (members.empty()) {
        Sleep(static_cast<DWORD>(timeout_ms));
        return 0;
    }
    Set_View set;
    try {
        set = set_view(state_->storage, members.size());
    } catch (...) {
        return -1;
    }
    *set.count = static_cast<u_int>(members.size());
    for (std::size_t i = 0; i < members.size(); ++i)
        set.sockets[i] = members[i].sock;
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int n = select(0, reinterpret_cast<fd_set*>(state_->storage.data()), nullptr, nullptr, &tv);
    if (n <= 0)
        return n;
    // select leaves only the readable sockets in the set.
    int found = 0;
    for (u_int k = 0; k < *set.count && found < max; ++k)
        for (const State::Member& m : members)
            if (m.sock == set.sockets[k]) {
                ready[found++] = m.tag;
                break;
            }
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

void* platform_reserve_region(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    // Committed pages take memory only when they are first written.
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}
