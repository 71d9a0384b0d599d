#include "support/private_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

Private_Network::Private_Network()
{
    home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home_ < 0) {
        missing_ = "no network namespace to come back to";
        return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        missing_ = std::string("no network namespace of the test's own: ") + std::strerror(errno);
        close(home_);
        home_ = -1;
        return;
    }
    if (std::system("PATH=\"$PATH:/usr/sbin:/sbin\"; ip link set lo up && ip addr add 10.0.0.1/8 dev lo") != 0)
        missing_ = "the loopback of the test's namespace could not be set up";
}

Private_Network::~Private_Network()
{
    if (home_ < 0)
        return;
    setns(home_, CLONE_NEWNET);
    close(home_);
}

Udp_Forger::Udp_Forger() { fd_ = socket(AF_INET, SOCK_RAW, IPPROTO_RAW); }

Udp_Forger::~Udp_Forger()
{
    if (fd_ >= 0)
        close(fd_);
}

namespace {

void put16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v)
{
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

} // namespace

bool Udp_Forger::send(const char* from_ip, int from_port, const char* to_ip, int to_port, std::string_view payload)
{
    if (fd_ < 0 || payload.size() > 60000)
        return false;
    // The IPv4 header (its checksum and identification filled in by the
    // system), then the UDP header without a checksum (0: none).
    const std::size_t udp_length = 8 + payload.size();
    std::vector<std::uint8_t> d(20 + udp_length, 0);
    d[0] = 0x45;
    put16(d, 2, static_cast<unsigned>(d.size()));
    d[8] = 64;   // time to live
    d[9] = 17;   // UDP
    const in_addr_t from = inet_addr(from_ip), to = inet_addr(to_ip);
    std::memcpy(&d[12], &from, 4);
    std::memcpy(&d[16], &to, 4);
    put16(d, 20, static_cast<unsigned>(from_port));
    put16(d, 22, static_cast<unsigned>(to_port));
    put16(d, 24, static_cast<unsigned>(udp_length));
    std::memcpy(&d[28], payload.data(), payload.size());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = to;
    return sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(d.size());
}
