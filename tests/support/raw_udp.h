// Forged UDP datagrams for end-to-end tests inside the private network
// namespace of the real-client tests: the addresses of 10.0.0.0/8 put on
// the namespace's loopback stand for remote hosts, and a raw socket sends
// datagrams from any of them, as a blind forger does (what comes back to
// the forged source is never read).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace realclients {

// Puts 10.0.0.0/8 on the loopback interface of this namespace; empty when
// it is there, else why not.
std::string add_test_net();

class Raw_Udp {
public:
    Raw_Udp();
    ~Raw_Udp();
    Raw_Udp(const Raw_Udp&) = delete;
    Raw_Udp& operator=(const Raw_Udp&) = delete;

    bool open() const { return fd_ >= 0; }
    // One datagram from source (dotted quad) and source_port to
    // 127.0.0.1:port.
    bool send(const std::string& source, int source_port, int port, std::string_view payload);

private:
    int fd_ = -1;
};

// A UDP socket of a host of the test net: bound to address (a port of its
// own), sending to ports of 127.0.0.1.
class Host_Udp {
public:
    explicit Host_Udp(const std::string& address);
    ~Host_Udp();
    Host_Udp(const Host_Udp&) = delete;
    Host_Udp& operator=(const Host_Udp&) = delete;

    bool open() const { return fd_ >= 0; }
    int port() const { return port_; }
    void send_to(int port, std::string_view bytes);
    // One datagram within the time; false on time-out.
    bool receive(std::string& data, int timeout_ms);

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace realclients
