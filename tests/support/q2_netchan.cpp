#include "support/q2_netchan.h"

#include <algorithm>
#include <chrono>

namespace q2test {

namespace {
constexpr std::uint32_t reliable_bit = 0x80000000u;
// Room left for the header and some unreliable data beside a reliable block.
constexpr std::size_t max_reliable_block = max_message_length - 100;
}  // namespace

Netchan::Netchan(bool client_side, int qport) : client_side_(client_side), qport_(qport) {}

void Netchan::queue_reliable(const Bytes& message)
{
    if (!message.empty())
        queue_.push_back(message);
}

Bytes Netchan::transmit(const Bytes& unreliable)
{
    // The peer has acknowledged a packet sent after the reliable block but
    // its reliable bit has not flipped: the block was lost, send it again.
    bool send_reliable = false;
    if (incoming_acknowledged_ > last_reliable_sequence_ && incoming_reliable_acknowledged_ != reliable_sequence_ &&
        !reliable_block_.empty()) {
        send_reliable = true;
        ++reliable_resends;
    }
    if (reliable_block_.empty() && !queue_.empty()) {
        while (!queue_.empty() && (reliable_block_.empty() ||
                                   reliable_block_.size() + queue_.front().size() <= max_reliable_block)) {
            reliable_block_.insert(reliable_block_.end(), queue_.front().begin(), queue_.front().end());
            queue_.pop_front();
        }
        reliable_sequence_ ^= 1;
        send_reliable = true;
    }

    Packet_Header h;
    h.sequence = (outgoing_sequence_ & ~reliable_bit) | (send_reliable ? reliable_bit : 0u);
    h.acknowledge = (incoming_sequence_ & ~reliable_bit) |
                    (incoming_reliable_sequence_ ? reliable_bit : 0u);
    ++outgoing_sequence_;

    Bytes out(max_message_length + 64);
    Message_Writer w(out.data(), out.size());
    w.write_long(static_cast<std::int32_t>(h.sequence));
    w.write_long(static_cast<std::int32_t>(h.acknowledge));
    if (client_side_) {
        h.qport = qport_;
        w.write_short(qport_);
    }
    if (send_reliable) {
        w.write_data(reliable_block_.data(), reliable_block_.size());
        last_reliable_sequence_ = outgoing_sequence_;
    }
    if (w.size() + unreliable.size() <= max_message_length)
        w.write_data(unreliable.data(), unreliable.size());
    out.resize(w.size());
    sent.push_back(h);
    return out;
}

bool Netchan::process(const std::uint8_t* data, std::size_t size, std::size_t& payload_offset)
{
    Message_Reader r(data, size);
    Packet_Header h;
    h.sequence = static_cast<std::uint32_t>(r.read_long());
    h.acknowledge = static_cast<std::uint32_t>(r.read_long());
    if (!client_side_)
        h.qport = r.read_ushort();
    if (r.bad()) {
        ++rejected;
        return false;
    }
    const bool reliable_message = (h.sequence & reliable_bit) != 0;
    const int reliable_ack = (h.acknowledge & reliable_bit) ? 1 : 0;
    const std::uint32_t sequence = h.sequence & ~reliable_bit;
    const std::uint32_t sequence_ack = h.acknowledge & ~reliable_bit;
    if (sequence <= incoming_sequence_) {
        ++rejected;
        return false;
    }
    dropped_ = static_cast<int>(sequence - (incoming_sequence_ + 1));
    total_dropped_ += dropped_;
    incoming_acknowledged_ = sequence_ack;
    incoming_reliable_acknowledged_ = reliable_ack;
    if (reliable_ack == reliable_sequence_)
        reliable_block_.clear();  // the peer has it
    incoming_sequence_ = sequence;
    if (reliable_message)
        incoming_reliable_sequence_ ^= 1;
    last_reliable_ = reliable_message;
    received.push_back(h);
    payload_offset = r.position();
    return true;
}

bool run_steps(const std::function<bool()>& alive, const std::function<void(int)>& step,
               const std::function<bool()>& done, int timeout_ms, int max_wait_ms)
{
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (alive() && !done() && Clock::now() < end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        step(static_cast<int>(std::min<long long>(std::max<long long>(0, left), max_wait_ms)));
    }
    return done();
}

}  // namespace q2test
