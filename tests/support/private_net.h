// A network namespace of a test's own, with only the loopback interface up
// and the 10.0.0.0/8 addresses on it: there a 10.x address stands for a
// remote host (the proxy rightly treats 127/8 as its own), and a forger's
// raw socket sends datagrams with any source, without reaching anything
// outside the namespace. Everything the test starts or opens while it is
// entered lives there; it is left when the object goes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
    // One datagram from from_ip:from_port to to_ip:to_port; false when the
    // system did not take it.
    bool send(const char* from_ip, int from_port, const char* to_ip, int to_port, std::string_view payload);

private:
    int fd_ = -1;
};
