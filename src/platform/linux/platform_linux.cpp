#include "platform/platform.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

void init_wsock() {}

namespace {

// The relay's socket calls go to the kernel directly: the C library's
// wrappers make each of them a point where a thread may be cancelled, which
// in a program with more than one thread costs two calls more per datagram,
// and this program cancels no thread.
ssize_t direct_recvfrom(int s, void* data, size_t size, int flags, sockaddr* from, socklen_t* length)
{
    return syscall(SYS_recvfrom, s, data, size, flags, from, length);
}

ssize_t direct_sendto(int s, const void* data, size_t size, const sockaddr* to, socklen_t length)
{
    return syscall(SYS_sendto, s, data, size, 0, to, length);
}

int direct_recvmmsg(int s, mmsghdr* headers, unsigned count)
{
    return static_cast<int>(syscall(SYS_recvmmsg, s, headers, count, MSG_DONTWAIT, nullptr));
}

int direct_sendmmsg(int s, mmsghdr* headers, unsigned count)
{
    return static_cast<int>(syscall(SYS_sendmmsg, s, headers, count, MSG_DONTWAIT));
}

int direct_epoll_wait(int epoll, epoll_event* events, int max, int timeout_ms)
{
    // epoll_pwait without a signal mask is epoll_wait, on every architecture.
    return static_cast<int>(syscall(SYS_epoll_pwait, epoll, events, max, timeout_ms, nullptr, 0));
}

} // namespace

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

void socket_set_receive_buffer(socket_t s, int size)
{
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

int socket_receive(socket_t s, void* data, int size, sockaddr_in* from)
{
    socklen_t len = sizeof(sockaddr_in);
    ssize_t n = direct_recvfrom(s, data, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(from), &len);
    return static_cast<int>(n);
}

namespace {

// One datagram of a recvmmsg or sendmmsg: its bytes and the address it
// comes from or goes to.
void set_header(mmsghdr& header, iovec& part, void* data, int length, sockaddr_in* address)
{
    part.iov_base = data;
    part.iov_len = static_cast<size_t>(length);
    std::memset(&header, 0, sizeof header);
    header.msg_hdr.msg_name = address;
    header.msg_hdr.msg_namelen = sizeof(sockaddr_in);
    header.msg_hdr.msg_iov = &part;
    header.msg_hdr.msg_iovlen = 1;
}

} // namespace

struct Datagram_Rooms::State {
    std::vector<mmsghdr> headers;
    std::vector<iovec> parts;
};

Datagram_Rooms::Datagram_Rooms(Datagram_Room* rooms, int count)
    : rooms_(rooms), count_(count > 0 ? count : 0), state_(new State)
{
    state_->headers.resize(static_cast<std::size_t>(count_));
    state_->parts.resize(static_cast<std::size_t>(count_));
    for (std::size_t i = 0; i < state_->headers.size(); ++i)
        set_header(state_->headers[i], state_->parts[i], rooms_[i].data, rooms_[i].size, rooms_[i].from);
}

Datagram_Rooms::~Datagram_Rooms() { delete state_; }

int Datagram_Rooms::read(socket_t s, int first, int count)
{
    Datagram_Room& room = rooms_[first];
    if (count == 1) {
        // One datagram: recvfrom costs less than recvmmsg's headers.
        socklen_t len = sizeof(sockaddr_in);
        const ssize_t n = direct_recvfrom(s, room.data, static_cast<size_t>(room.size), MSG_DONTWAIT,
                                          reinterpret_cast<sockaddr*>(room.from), &len);
        if (n < 0) {
            refused_ = socket_call_refused();
            return 0;
        }
        room.length = static_cast<int>(n);
        return 1;
    }
    mmsghdr* const headers = state_->headers.data() + first;
    const int got = direct_recvmmsg(s, headers, static_cast<unsigned>(count));
    if (got < 0)
        refused_ = socket_call_refused();
    for (int i = 0; i < got; ++i) {
        rooms_[first + i].length = static_cast<int>(headers[i].msg_len);
        // The system wrote the sender's length there: the next read
        // offers the whole room again.
        headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    return got > 0 ? got : 0;
}

int socket_send(socket_t s, const sockaddr_in* to, const void* data, int length)
{
    return static_cast<int>(
        direct_sendto(s, data, static_cast<size_t>(length), reinterpret_cast<const sockaddr*>(to), sizeof(sockaddr_in)));
}

int socket_send_to_peer(socket_t s, const void* data, int length)
{
    return static_cast<int>(direct_sendto(s, data, static_cast<size_t>(length), nullptr, 0));
}

// A port unreachable from the peer of a connected datagram socket comes
// back as ECONNREFUSED on its next call.
bool socket_call_refused() { return errno == ECONNREFUSED; }

int socket_send_many(socket_t s, const Datagram_Out* out, int count)
{
    if (count == 1)
        return socket_send(s, out[0].to, out[0].data, out[0].length) >= 0 ? 1 : 0;
    constexpr int most = 64;
    int sent = 0;
    int done = 0;
    while (done < count) {
        const int n = count - done < most ? count - done : most;
        mmsghdr headers[most];
        iovec parts[most];
        for (int i = 0; i < n; ++i) {
            const Datagram_Out& d = out[done + i];
            set_header(headers[i], parts[i], const_cast<void*>(d.data), d.length, const_cast<sockaddr_in*>(d.to));
        }
        const int got = direct_sendmmsg(s, headers, static_cast<unsigned>(n));
        if (got > 0) {
            sent += got;
            done += got;
        } else {
            // The first of them was refused (a full buffer, an unreachable
            // port): it is lost as a single send's would be; go on after it.
            ++done;
        }
    }
    return sent;
}

int socket_receive_whole(socket_t s, void* data, int size, sockaddr_in* from, bool* too_long)
{
    *too_long = false;
    socklen_t len = sizeof(sockaddr_in);
    // With MSG_TRUNC the result is the datagram's own length, also when the
    // buffer held only part of it.
    ssize_t n = recvfrom(s, data, static_cast<size_t>(size), MSG_TRUNC, reinterpret_cast<sockaddr*>(from), &len);
    if (n > size) {
        *too_long = true;
        return -1;
    }
    return static_cast<int>(n);
}

Broadcast_Lookup platform_broadcast_address(socket_t s)
{
    Broadcast_Lookup result{false, 0, false, 0};
    char list[8192];
    ifconf conf{};
    conf.ifc_len = sizeof list;
    conf.ifc_buf = list;
    if (ioctl(s, SIOCGIFCONF, &conf) < 0)
        return result;
    result.configuration = true;
    const int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
    for (int i = 0; i < count; ++i) {
        const ifreq& entry = conf.ifc_req[i];
        if (entry.ifr_addr.sa_family != AF_INET)
            continue;
        ifreq request{};
        std::memcpy(request.ifr_name, entry.ifr_name, sizeof request.ifr_name);
        if (ioctl(s, SIOCGIFFLAGS, &request) < 0) {
            ++result.flag_failures;
            continue;
        }
        const int flags = request.ifr_flags;
        if (!(flags & IFF_UP) || (flags & IFF_LOOPBACK) || (flags & IFF_POINTOPOINT) || !(flags & IFF_BROADCAST))
            continue;
        if (ioctl(s, SIOCGIFBRDADDR, &request) < 0)
            continue;
        sockaddr_in broadcast{};
        std::memcpy(&broadcast, &request.ifr_broadaddr, sizeof broadcast);
        result.found = true;
        result.address = broadcast.sin_addr.s_addr;
        break;
    }
    return result;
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

struct Socket_Poller::State {
    int epoll = -1;
};

Socket_Poller::Socket_Poller() : state_(new State)
{
    state_->epoll = epoll_create1(EPOLL_CLOEXEC);
}

Socket_Poller::~Socket_Poller()
{
    if (state_->epoll >= 0)
        ::close(state_->epoll);
    delete state_;
}

bool (*Socket_Poller::refuse_registration)(socket_t) = nullptr;

bool Socket_Poller::add(socket_t sock, std::uint64_t tag)
{
    if (state_->epoll < 0 || sock < 0 || (refuse_registration != nullptr && refuse_registration(sock)))
        return false;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = tag;
    if (epoll_ctl(state_->epoll, EPOLL_CTL_ADD, sock, &e) == 0)
        return true;
    return errno == EEXIST && epoll_ctl(state_->epoll, EPOLL_CTL_MOD, sock, &e) == 0;
}

void Socket_Poller::remove(socket_t sock)
{
    if (state_->epoll >= 0 && sock >= 0)
        epoll_ctl(state_->epoll, EPOLL_CTL_DEL, sock, nullptr);
}

int Socket_Poller::wait(int timeout_ms, std::uint64_t* ready, int max)
{
    if (state_->epoll < 0 || max < 1)
        return -1;
    epoll_event events[256];
    if (max > 256)
        max = 256;
    int n = direct_epoll_wait(state_->epoll, events, max, timeout_ms);
    if (n < 0)
        return errno == EINTR ? 0 : -1;
    for (int i = 0; i < n; ++i)
        ready[i] = events[i].data.u64;
    return n;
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

process_t process_start(const std::vector<std::string>& args, const char* dir)
{
    if (args.empty() || args[0].empty() || dir == nullptr)
        return 0;
    std::string path = args[0];
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return 0;
        path = std::string(cwd) + "/" + path;
    }
    // Everything the child needs is made before the fork: between fork and
    // exec it only changes folder, execs and reports a failure.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(path.data());
    std::vector<std::string> rest(args.begin() + 1, args.end());
    for (std::string& a : rest)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return 0;
    pid_t pid = fork();
    if (pid < 0) {
        close(report[0]);
        close(report[1]);
        return 0;
    }
    if (pid == 0) {
        close(report[0]);
        int error = 0;
        if (chdir(dir) != 0)
            error = errno;
        else {
            execv(path.c_str(), argv.data());
            error = errno;
        }
        ssize_t written = write(report[1], &error, sizeof error);
        (void)written;
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t n;
    do {
        n = read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n > 0) {
        // The exec failed: the child has ended with 127.
        waitpid(pid, nullptr, 0);
        return 0;
    }
    return static_cast<process_t>(pid);
}

bool process_running(process_t child)
{
    if (child <= 0)
        return false;
    int status = 0;
    pid_t r = waitpid(static_cast<pid_t>(child), &status, WNOHANG);
    return r == 0;
}

void process_release(process_t) {}

void install_console_stop_handler(std::atomic<std::uint8_t>*) {}

bool platform_replace_file(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}

namespace {

constexpr std::size_t large_page = std::size_t{2} << 20;

} // namespace

void* platform_reserve_region(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    const std::size_t rounded = (bytes + large_page - 1) / large_page * large_page;
    // One large page more than asked, so that the region can start on a
    // large page's boundary; the rest is given back at once.
    const std::size_t mapped = rounded + large_page;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + large_page - 1) / large_page * large_page;
    if (aligned > start)
        munmap(raw, aligned - start);
    const std::uintptr_t end = start + mapped;
    if (end > aligned + rounded)
        munmap(reinterpret_cast<void*>(aligned + rounded), end - (aligned + rounded));
    void* region = reinterpret_cast<void*>(aligned);
    // Only a wish: where the system has no large pages to give, the region
    // works with small ones.
    madvise(region, rounded, MADV_HUGEPAGE);
    return region;
}
