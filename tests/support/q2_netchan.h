// The Quake 2 protocol-34 netchan for the test harness: sequence and
// acknowledge words with the reliable bit in bit 31, the client's qport,
// one reliable block in flight at a time and its resend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "support/q2_messages.h"

namespace q2test {

struct Packet_Header {
    std::uint32_t sequence = 0;     // word as on the wire, bit 31 = reliable
    std::uint32_t acknowledge = 0;  // word as on the wire, bit 31 = peer's reliable bit
    int qport = -1;                 // client packets only
};

class Netchan {
public:
    // The client side writes its qport behind the two words; the server
    // side reads it.
    Netchan(bool client_side, int qport);

    // Queues one whole message for reliable delivery; messages are never
    // split across reliable blocks.
    void queue_reliable(const Bytes& message);
    // The next datagram: header, the reliable block when one is due (new or
    // resent), then as much of `unreliable` as fits.
    Bytes transmit(const Bytes& unreliable = {});
    // Checks a received datagram's header. False for a datagram too short,
    // out of order or a duplicate; otherwise payload_offset is where the
    // messages begin.
    bool process(const std::uint8_t* data, std::size_t size, std::size_t& payload_offset);

    bool reliable_pending() const { return !reliable_block_.empty() || !queue_.empty(); }
    // Whether every queued message has gone out at least once.
    bool queue_sent() const { return queue_.empty(); }
    // Whether the last accepted datagram carried a reliable block.
    bool last_was_reliable() const { return last_reliable_; }
    std::uint32_t outgoing_sequence() const { return outgoing_sequence_; }
    std::uint32_t incoming_sequence() const { return incoming_sequence_; }
    std::uint32_t incoming_acknowledged() const { return incoming_acknowledged_; }
    int qport() const { return qport_; }
    int dropped() const { return dropped_; }
    long total_dropped() const { return total_dropped_; }  // over every accepted datagram

    std::vector<Packet_Header> sent;      // every header transmitted
    std::vector<Packet_Header> received;  // every header accepted
    int rejected = 0;                     // datagrams refused by process()
    int reliable_resends = 0;

private:
    bool client_side_;
    int qport_;
    std::uint32_t outgoing_sequence_ = 1;
    std::uint32_t incoming_sequence_ = 0;
    std::uint32_t incoming_acknowledged_ = 0;
    int incoming_reliable_acknowledged_ = 0;
    int incoming_reliable_sequence_ = 0;
    int reliable_sequence_ = 0;
    std::uint32_t last_reliable_sequence_ = 0;
    int dropped_ = 0;
    long total_dropped_ = 0;
    bool last_reliable_ = false;
    Bytes reliable_block_;
    std::deque<Bytes> queue_;
};

// The pacing of a poll-driven peer (the scripted client and server): calls
// `step` with waits of at most `max_wait_ms` while `alive`, until `done` or
// `timeout_ms` has passed. Returns `done()`.
bool run_steps(const std::function<bool()>& alive, const std::function<void(int)>& step,
               const std::function<bool()>& done, int timeout_ms, int max_wait_ms);

}  // namespace q2test
