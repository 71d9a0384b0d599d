// Helpers for the in-process tests of the main loop: profiles put straight
// into the client table and a proxy bound to 127.0.0.1.
#pragma once

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "core/clients.h"
#include "core/config.h"
#include "core/main_loop.h"
#include "core/receive_queue.h"

inline sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    a.sin_port = htons(static_cast<u16>(port));
    return a;
}

// The socket address of a dotted quad and a port.
inline sockaddr_in ipv4_address(const char* ip, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(ip);
    a.sin_port = htons(static_cast<u16>(port));
    return a;
}

// The next datagram the receive step hands out from the sender on 127.0.0.1
// at from_port, or none within about 16 waits. A stray datagram of another
// test that ran on the same port before (the suite runs in parallel on
// 127.0.0.1) is passed over.
inline Receive_Buffer* receive_from_port(int from_port)
{
    for (int strays = 0; strays < 16; ++strays) {
        Receive_Buffer* slot = udp_receive();
        if (slot == nullptr)
            return nullptr;
        if (ntohs(slot->from.sin_port) == from_port)
            return slot;
    }
    return nullptr;
}

// A profile for a game client at 127.0.0.1:port, without a server socket.
inline Client_Profile* add_test_client(int port, u8 game = 0)
{
    auto* p = new Client_Profile();
    p->client_addr = loopback(port);
    p->game = game;
    p->client_id = proxy_client_id++;
    add_client_to_table(p);
    init_client(p);
    p->last_client_time = received_packet_time;
    p->last_server_time = received_packet_time;
    return p;
}

// Starts the client ids again from the first, as in a fresh process, for a
// case that relies on the first client (its port is kept); returns that id.
// The table must be empty.
inline u32 restart_client_ids()
{
    proxy_client_id = 1;
    first_client_port = 0;
    return proxy_client_id;
}

inline void remove_all_clients()
{
    while (connected_clients > 0)
        remove_client(0);
}

// Puts a datagram into the receive queue as a refill would.
inline void put_slot(int index, const sockaddr_in& from, const std::string& bytes, bool from_server, u32 client_id,
                     int game = 0)
{
    Receive_Buffer& s = receive_buffers[index];
    s.from = from;
    std::memcpy(s.data, bytes.data(), bytes.size());
    s.length = static_cast<i32>(bytes.size());
    s.full = 1;
    s.from_server = from_server ? 1 : 0;
    s.client_id = client_id;
    s.client = -1;
    s.game = game;
    queue_receive_slot(index);
}

// Binds the QuakeWorld listening socket on 127.0.0.1:port.
inline bool start_test_proxy(int port)
{
    world_ip = htonl(0x7F000001);
    qw_proxy = 1;
    qw_port = static_cast<u16>(port);
    return proxy_setup();
}

// The challenge the proxy hands the game client at 127.0.0.1:port, as the
// decimal text of its reply.
inline std::string challenge_for(int port)
{
    return std::to_string(address_challenge(loopback(port)));
}

// A QuakeWorld "connect" with the challenge of 127.0.0.1:port.
inline std::string qw_connect_request(int port)
{
    std::string text = "\xff\xff\xff\xff" "connect 28 1 " + challenge_for(port) + " \"\\name\\p\"\n";
    return text;
}
