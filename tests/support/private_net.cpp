#include "support/private_net.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

bool enter_private_network()
{
    static int entered = -1;
    if (entered >= 0)
        return entered == 1;
    entered = 0;
    if (std::getenv("WEXAL2_NO_PRIVATE_NETWORK") != nullptr || unshare(CLONE_NEWNET) != 0)
        return false;
    // The shell runs in the new network: loopback up, 10/8 local on it.
    entered = std::system("ip link set lo up && ip addr add 10.0.0.1/8 dev lo") == 0 ? 1 : 0;
    return entered == 1;
}

std::uint32_t private_ip(int a, int b, int c)
{
    return htonl(0x0A000000u | static_cast<std::uint32_t>(a) << 16 | static_cast<std::uint32_t>(b) << 8 |
                 static_cast<std::uint32_t>(c));
}

Forger::Forger() : fd_(socket(AF_INET, SOCK_RAW, IPPROTO_RAW)) {}

Forger::~Forger()
{
    if (fd_ >= 0)
        close(fd_);
}

void Forger::send(std::uint32_t source_ip, int source_port, int port, std::string_view payload)
{
    unsigned char packet[2048];
    if (fd_ < 0 || payload.size() > sizeof packet - sizeof(iphdr) - sizeof(udphdr))
        return;
    const std::size_t length = sizeof(iphdr) + sizeof(udphdr) + payload.size();
    iphdr ip{};
    ip.version = 4;
    ip.ihl = 5;
    ip.ttl = 64;
    ip.protocol = IPPROTO_UDP;
    ip.tot_len = htons(static_cast<std::uint16_t>(length));
    ip.saddr = source_ip;
    ip.daddr = htonl(INADDR_LOOPBACK);
    // The kernel fills in the header's checksum; a UDP checksum of 0 is none.
    udphdr udp{};
    udp.source = htons(static_cast<std::uint16_t>(source_port));
    udp.dest = htons(static_cast<std::uint16_t>(port));
    udp.len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + payload.size()));
    std::memcpy(packet, &ip, sizeof ip);
    std::memcpy(packet + sizeof ip, &udp, sizeof udp);
    std::memcpy(packet + sizeof ip + sizeof udp, payload.data(), payload.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip.daddr;
    sendto(fd_, packet, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

Private_Udp::Private_Udp(std::uint32_t ip, int port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)), ip_(ip)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        return;
    socklen_t size = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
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
    char bytes[65536];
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
