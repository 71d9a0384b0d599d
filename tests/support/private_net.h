// A network of the test's own: a network namespace where only loopback is
// up and the whole of 10.0.0.0/8 is local on it, so that 10.x addresses
// stand for hosts elsewhere (the proxy rightly takes 127/8 for its own
// host). What the test starts while it is in there runs in it too.
// Datagrams with forged sources go out of a raw socket, as a blind forger
// sends them; sockets bound to a 10.x address stand for real hosts that read
// what they are sent.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Moves this process into its own network; false (the test skips) where no
// namespace can be made. Once in it, later calls return true at once.
bool enter_private_network();

// Runs body in a thread of its own inside a new network namespace; the
// processes it starts inherit it, the rest of the test process keeps the
// host's network. False (body not run) where no namespace can be made.
bool run_in_private_network(const std::function<void()>& body);

// The calling thread enters a network of its own for the object's life and
// comes back to the one it came from when the object goes.
class Private_Network {
public:
    Private_Network();
    ~Private_Network();
    Private_Network(const Private_Network&) = delete;
    Private_Network& operator=(const Private_Network&) = delete;

    // Empty once entered, else why not (the test then skips).
    const std::string& missing() const { return missing_; }

private:
    int home_ = -1;  // the namespace the test came from
    std::string missing_;
};

// Puts 10.0.0.0/8 on the loopback interface of the namespace the test
// already runs in (the real-client tests' own); empty when it is there, else
// why not.
std::string add_test_net();

// "10.a.b.c" in network order.
std::uint32_t private_ip(int a, int b, int c);

// A raw IPv4 socket that sends UDP datagrams with a source of its choice:
// a blind forger, who never reads what is sent back to the address it
// writes.
class Udp_Forger {
public:
    Udp_Forger();
    ~Udp_Forger();
    Udp_Forger(const Udp_Forger&) = delete;
    Udp_Forger& operator=(const Udp_Forger&) = delete;

    bool ready() const { return fd_ >= 0; }
    // One datagram from from_ip:from_port to to_ip:to_port (dotted
    // addresses); false when the system did not take it.
    bool send(const char* from_ip, int from_port, const char* to_ip, int to_port, std::string_view payload);
    // The same with addresses in host order.
    bool send(std::uint32_t from_ip, int from_port, std::uint32_t to_ip, int to_port, std::string_view payload);
    // From source (network-order address, host-order port) to a port of
    // 127.0.0.1.
    bool send(std::uint32_t source_ip, int source_port, int port, std::string_view payload);
    // The same from a dotted source address.
    bool send(const std::string& source, int source_port, int port, std::string_view payload);

private:
    // Addresses in network order.
    bool send_raw(std::uint32_t from_ip, int from_port, std::uint32_t to_ip, int to_port, std::string_view payload);

    int fd_ = -1;
};

using Forger = Udp_Forger;

// A UDP socket on a 10.x address (port 0: one the system picks) that
// sends to ports of 127.0.0.1.
class Private_Udp {
public:
    explicit Private_Udp(std::uint32_t ip, int port = 0);
    // The same on a dotted address.
    explicit Private_Udp(const std::string& address, int port = 0);
    ~Private_Udp();
    Private_Udp(const Private_Udp&) = delete;
    Private_Udp& operator=(const Private_Udp&) = delete;
    bool open() const { return port_ != 0; }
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

// The local ports of the UDP sockets in the calling thread's namespace.
std::vector<int> udp_ports_in_use();

// The local port of a bound socket.
int local_port(int fd);
