// A network of the test's own: the test process moves into a network
// namespace where only loopback is up and the whole of 10.0.0.0/8 is local,
// so that 10.x addresses stand for hosts elsewhere (the proxy rightly takes
// 127/8 for its own host). What the test starts afterwards runs in it too.
// Datagrams with forged sources go out of a raw socket; sockets bound to a
// 10.x address stand for real hosts that read what they are sent.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

// Moves this process into its own network; false (the test skips) where no
// namespace can be made. Once in it, later calls return true at once.
bool enter_private_network();

// "10.a.b.c" in network order.
std::uint32_t private_ip(int a, int b, int c);

// Sends UDP datagrams with any source address and port.
class Forger {
public:
    Forger();
    ~Forger();
    Forger(const Forger&) = delete;
    Forger& operator=(const Forger&) = delete;
    bool ready() const { return fd_ >= 0; }
    // From source (network-order address, host-order port) to a port of
    // 127.0.0.1.
    void send(std::uint32_t source_ip, int source_port, int port, std::string_view payload);

private:
    int fd_ = -1;
};

// A UDP socket on a 10.x address (port 0: one the system picks) that
// sends to ports of 127.0.0.1.
class Private_Udp {
public:
    explicit Private_Udp(std::uint32_t ip, int port = 0);
    ~Private_Udp();
    Private_Udp(const Private_Udp&) = delete;
    Private_Udp& operator=(const Private_Udp&) = delete;
    int port() const { return port_; }
    std::uint32_t ip() const { return ip_; }
    void send_to(int port, std::string_view bytes);
    // One datagram within the time; false on time-out. from_port is the
    // sender's port.
    bool receive(std::string& data, int timeout_ms, int* from_port = nullptr);

private:
    int fd_ = -1;
    int port_ = 0;
    std::uint32_t ip_ = 0;
};
