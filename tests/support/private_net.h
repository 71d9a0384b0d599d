// A network of the test's own: a thread in a fresh network namespace with
// only its loopback up (127.0.0.1, and 10.0.0.0/8 for remote hosts), where
// the programs it starts run too, and a raw socket there that sends UDP
// datagrams with any source, as a blind spoofer sends them.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// Runs body in a thread of its own inside a new network namespace; the
// processes it starts inherit it. False (body not run) where no namespace
// can be made: the test skips then.
bool run_in_private_network(const std::function<void()>& body);

class Udp_Forger {
public:
    // Opens the raw socket in the calling thread's namespace.
    Udp_Forger();
    ~Udp_Forger();
    Udp_Forger(const Udp_Forger&) = delete;
    Udp_Forger& operator=(const Udp_Forger&) = delete;

    bool ready() const { return fd_ >= 0; }
    // One datagram from from_ip:from_port to to_ip:to_port (addresses and
    // ports in host order).
    bool send(std::uint32_t from_ip, int from_port, std::uint32_t to_ip, int to_port, std::string_view payload);

private:
    int fd_ = -1;
};

// The local ports of the UDP sockets in the calling thread's namespace.
std::vector<int> udp_ports_in_use();

// The local port of a bound socket.
int local_port(int fd);
