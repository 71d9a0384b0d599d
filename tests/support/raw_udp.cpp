#include "support/raw_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace realclients {

std::string add_test_net()
{
    // "File exists" when an earlier case of this binary put it there.
    if (std::system("ip addr add 10.0.0.0/8 dev lo 2>/dev/null || ip addr show dev lo | grep -q 'inet 10.0.0.0/8'") !=
        0)
        return "10.0.0.0/8 cannot be put on the loopback interface";
    return "";
}

Raw_Udp::Raw_Udp() { fd_ = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW); }

Raw_Udp::~Raw_Udp()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool Raw_Udp::send(const std::string& source, int source_port, int port, std::string_view payload)
{
    if (fd_ < 0 || payload.size() > 1400)
        return false;
    std::vector<unsigned char> packet(sizeof(iphdr) + sizeof(udphdr) + payload.size());
    iphdr ip{};
    ip.version = 4;
    ip.ihl = 5;
    ip.ttl = 64;
    ip.protocol = IPPROTO_UDP;
    ip.tot_len = htons(static_cast<std::uint16_t>(packet.size()));
    ip.saddr = inet_addr(source.c_str());
    ip.daddr = htonl(INADDR_LOOPBACK);
    // The kernel fills in the header checksum; a UDP checksum of 0 is none.
    udphdr udp{};
    udp.source = htons(static_cast<std::uint16_t>(source_port));
    udp.dest = htons(static_cast<std::uint16_t>(port));
    udp.len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + payload.size()));
    std::memcpy(packet.data(), &ip, sizeof ip);
    std::memcpy(packet.data() + sizeof ip, &udp, sizeof udp);
    std::memcpy(packet.data() + sizeof ip + sizeof udp, payload.data(), payload.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(packet.size());
}

Host_Udp::Host_Udp(const std::string& address)
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = inet_addr(address.c_str());
    socklen_t length = sizeof at;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(at.sin_port);
}

Host_Udp::~Host_Udp()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void Host_Udp::send_to(int port, std::string_view bytes)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool Host_Udp::receive(std::string& data, int timeout_ms)
{
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&p, 1, timeout_ms) != 1)
        return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0)
        return false;
    data.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace realclients
