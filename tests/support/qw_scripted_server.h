// A QuakeWorld server reduced to what the proxy needs, for the tests that
// must send what no real server sends: it answers the handshake (a
// challenge, then 'j') and every sequenced packet with one of its own,
// numbered in turn and acknowledged with the reliable bit the client
// expects; the test adds the messages behind each answer's header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "support/process.h"

class Qw_Scripted_Server {
public:
    int port() const { return udp_.port(); }
    // Answers every datagram that waits. `messages` sees each sequenced
    // datagram as received and gives what follows the answer's header.
    void serve(const std::function<std::string(const std::string& packet)>& messages);

private:
    Test_Udp udp_;
    std::uint32_t sequence_ = 0;
    std::uint32_t reliable_ack_ = 0;
};
