#include "support/private_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// A new network for the calling thread: loopback up, 10/8 local on it.
bool unshare_network(std::string* why = nullptr)
{
    if (std::getenv("WEXAL2_NO_PRIVATE_NETWORK") != nullptr) {
        if (why != nullptr)
            *why = "private networks are switched off (WEXAL2_NO_PRIVATE_NETWORK)";
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        if (why != nullptr)
            *why = std::string("no network namespace of the test's own: ") + std::strerror(errno);
        return false;
    }
    // The shell runs in the new network.
    if (std::system("PATH=\"$PATH:/usr/sbin:/sbin\"; ip link set lo up && ip addr add 10.0.0.1/8 dev lo") != 0) {
        if (why != nullptr)
            *why = "the loopback of the test's namespace could not be set up";
        return false;
    }
    return true;
}

}  // namespace

bool enter_private_network()
{
    static int entered = -1;
    if (entered < 0)
        entered = unshare_network() ? 1 : 0;
    return entered == 1;
}

bool run_in_private_network(const std::function<void()>& body)
{
    bool entered = false;
    std::thread t([&] {
        if (!unshare_network())
            return;
        entered = true;
        body();
    });
    t.join();
    return entered;
}

Private_Network::Private_Network()
{
    home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
        missing_ = "no network namespace to come back to";
        return;
    }
    if (!unshare_network(&missing_)) {
        setns(home_, CLONE_NEWNET);
        close(home_);
        home_ = -1;
    }
}

Private_Network::~Private_Network()
{
    if (home_ < 0)
        return;
    setns(home_, CLONE_NEWNET);
    close(home_);
}

std::string add_test_net()
{
    // "File exists" when an earlier case of the binary put it there.
    if (std::system("PATH=\"$PATH:/usr/sbin:/sbin\"; ip addr add 10.0.0.0/8 dev lo 2>/dev/null || "
                    "ip addr show dev lo | grep -q 'inet 10.0.0.0/8'") != 0)
        return "10.0.0.0/8 cannot be put on the loopback interface";
    return "";
}

std::uint32_t private_ip(int a, int b, int c)
{
    return htonl(0x0A000000u | static_cast<std::uint32_t>(a) << 16 | static_cast<std::uint32_t>(b) << 8 |
                 static_cast<std::uint32_t>(c));
}

Udp_Forger::Udp_Forger() : fd_(socket(AF_INET, SOCK_RAW, IPPROTO_RAW)) {}

Udp_Forger::~Udp_Forger()
{
    if (fd_ >= 0)
        close(fd_);
}

bool Udp_Forger::send_raw(std::uint32_t from_ip, int from_port, std::uint32_t to_ip, int to_port,
                          std::string_view payload)
{
    unsigned char packet[65536];
    if (fd_ < 0 || payload.size() > sizeof packet - sizeof(iphdr) - sizeof(udphdr))
        return false;
    const std::size_t length = sizeof(iphdr) + sizeof(udphdr) + payload.size();
    // The kernel fills in the IP header's checksum and identification; a
    // UDP checksum of 0 is none.
    iphdr ip{};
    ip.version = 4;
    ip.ihl = 5;
    ip.ttl = 64;
    ip.protocol = IPPROTO_UDP;
    ip.tot_len = htons(static_cast<std::uint16_t>(length));
    ip.saddr = from_ip;
    ip.daddr = to_ip;
    udphdr udp{};
    udp.source = htons(static_cast<std::uint16_t>(from_port));
    udp.dest = htons(static_cast<std::uint16_t>(to_port));
    udp.len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + payload.size()));
    std::memcpy(packet, &ip, sizeof ip);
    std::memcpy(packet + sizeof ip, &udp, sizeof udp);
    std::memcpy(packet + sizeof ip + sizeof udp, payload.data(), payload.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = to_ip;
    return sendto(fd_, packet, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(length);
}

bool Udp_Forger::send(const char* from_ip, int from_port, const char* to_ip, int to_port, std::string_view payload)
{
    return send_raw(inet_addr(from_ip), from_port, inet_addr(to_ip), to_port, payload);
}

bool Udp_Forger::send(std::uint32_t from_ip, int from_port, std::uint32_t to_ip, int to_port,
                      std::string_view payload)
{
    return send_raw(htonl(from_ip), from_port, htonl(to_ip), to_port, payload);
}

bool Udp_Forger::send(std::uint32_t source_ip, int source_port, int port, std::string_view payload)
{
    return send_raw(source_ip, source_port, htonl(INADDR_LOOPBACK), port, payload);
}

bool Udp_Forger::send(const std::string& source, int source_port, int port, std::string_view payload)
{
    return send_raw(inet_addr(source.c_str()), source_port, htonl(INADDR_LOOPBACK), port, payload);
}

Private_Udp::Private_Udp(const std::string& address, int port) : Private_Udp(inet_addr(address.c_str()), port) {}

Private_Udp::Private_Udp(std::uint32_t ip, int port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)), ip_(ip)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return;
    port_ = local_port(fd_);
}

Private_Udp::~Private_Udp()
{
    if (fd_ >= 0)
        close(fd_);
}

void Private_Udp::send_to(int port, std::string_view bytes)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool Private_Udp::receive(std::string& data, int timeout_ms, int* from_port)
{
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&p, 1, timeout_ms) != 1)
        return false;
    static thread_local char bytes[65536];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n = recvfrom(fd_, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0)
        return false;
    data.assign(bytes, static_cast<std::size_t>(n));
    if (from_port != nullptr)
        *from_port = ntohs(from.sin_port);
    return true;
}

std::vector<int> udp_ports_in_use()
{
    std::vector<int> ports;
    std::ifstream in("/proc/thread-self/net/udp");
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        const std::size_t colon = local.find(':');
        if (colon != std::string::npos)
            ports.push_back(static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16)));
    }
    return ports;
}

int local_port(int fd)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return 0;
    return ntohs(a.sin_port);
}
