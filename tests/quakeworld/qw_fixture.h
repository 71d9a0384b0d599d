// In-process tests of the QuakeWorld analyser: one relayed client profile,
// a builder for server and client messages, and the bytes that come out.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/receive_queue.h"
#include "core/main_loop.h"
#include "core/message.h"
#include "core/queues.h"
#include "quakeworld/client_messages.h"
#include "quakeworld/game_data.h"
#include "quakeworld/server_messages.h"

using Bytes = std::vector<u8>;

// Appends message fields little-endian.
struct Msg {
    Bytes b;
    Msg& u8_(int v) { b.push_back(static_cast<u8>(v)); return *this; }
    Msg& u16_(int v) { u8_(v & 0xFF); return u8_((v >> 8) & 0xFF); }
    Msg& u32_(u32 v) { u16_(static_cast<int>(v & 0xFFFF)); return u16_(static_cast<int>(v >> 16)); }
    Msg& str(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); return u8_(0); }
    Msg& raw(const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); return *this; }
    operator Bytes() const { return b; }
};

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Messages a server sends.
namespace svc {
inline Bytes print(int level, std::string_view text) { return Msg().u8_(8).u8_(level).str(text); }
inline Bytes stufftext(std::string_view text) { return Msg().u8_(9).str(text); }
inline Bytes serverdata(std::string_view gamedir, int player)
{
    Msg m;
    m.u8_(11).u32_(28).u32_(7).str(gamedir).u8_(player).str("The Box");
    for (int i = 0; i < 40; ++i)
        m.u8_(0);
    return m;
}
inline Bytes list(int code, int start, std::initializer_list<std::string_view> names, int next)
{
    Msg m;
    m.u8_(code).u8_(start);
    for (std::string_view n : names)
        m.str(n);
    return m.u8_(0).u8_(next);
}
inline Bytes userinfo(int slot, std::string_view info) { return Msg().u8_(40).u8_(slot).u32_(100 + slot).str(info); }
inline Bytes setinfo(int slot, std::string_view key, std::string_view value)
{
    return Msg().u8_(51).u8_(slot).str(key).str(value);
}
inline Bytes sound(int entity, int channel, int number)
{
    return Msg().u8_(6).u16_((entity << 3) | channel).u8_(number).u16_(8).u16_(16).u16_(24);
}
// A player's frame: origin, frame 0, optional model and effects.
inline Bytes playerinfo(int slot, int flags, int x, int model = 0, int effects = 0)
{
    Msg m;
    m.u8_(42).u8_(slot).u16_(flags).u16_(x).u16_(0).u16_(0).u8_(0);
    if (flags & 0x20)
        m.u8_(model);
    if (flags & 0x80)
        m.u8_(effects);
    return m;
}
} // namespace svc

class Qw_Analyser_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        received_packet_time = 1000;
        // A QuakeWorld datagram is being handled, whatever game the case
        // before this one handled.
        received_game = 0;
        p = new Client_Profile();
        p->game = 0;
        p->client_id = proxy_client_id++;
        add_client_to_table(p);
        init_client(p);
        p->state = CLIENT_CONNECTED_TO_SERVER;
        client_state = p->state;
        client = p;
        qw = p->qw_data;
        qw_init_game_data(p);
    }
    void TearDown() override
    {
        while (connected_clients > 0)
            remove_client(0);
        client = nullptr;
        qw = nullptr;
    }

    // Runs one server packet (sequence header added) and returns what the
    // analyser wrote behind the header.
    Bytes server(const Bytes& messages, u32 sequence = 0)
    {
        Msg m;
        m.u32_(sequence != 0 ? sequence : ++server_sequence).u32_(1).raw(messages);
        std::memcpy(p->packet, m.b.data(), 8);
        p->packet_length = 8;
        qw_analyse_server_data(m.b.data(), m.b.size());
        return Bytes(p->packet + 8, p->packet + p->packet_length);
    }
    // Runs one client packet (10-byte header added).
    Bytes client_packet(const Bytes& messages, u32 sequence = 5)
    {
        Msg m;
        m.u32_(sequence).u32_(1).u16_(27001).raw(messages);
        std::memcpy(p->packet, m.b.data(), 10);
        p->packet_length = 10;
        qw_analyse_client_data(m.b.data(), m.b.size());
        return Bytes(p->packet + 10, p->packet + p->packet_length);
    }
    // The records queued to the client (packet breaks as empty records),
    // and the queue emptied.
    std::vector<Bytes> client_records() { return take(p->client_queue, p->client_queue_length); }
    std::vector<Bytes> server_records() { return take(p->server_queue, p->server_queue_length); }
    static std::vector<Bytes> take(u8* queue, u16& length)
    {
        std::vector<Bytes> out;
        Message_Reader r(queue, length);
        while (!r.at_end()) {
            int n = r.read_ushort();
            const u8* d = r.skip(static_cast<std::size_t>(n));
            if (r.bad())
                break;
            out.emplace_back(d, d + n);
        }
        length = 0;
        return out;
    }
    static Bytes stuff(std::string_view text) { return svc::stufftext(text); }

    // A map start as the server sends it: own player in `player`.
    void start_map(std::string_view gamedir = "qw", int player = 0)
    {
        server(svc::serverdata(gamedir, player));
        client_records();
    }

    Client_Profile* p = nullptr;
    u32 server_sequence = 0;
};
