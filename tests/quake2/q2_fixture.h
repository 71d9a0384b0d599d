// In-process helpers for the Quake 2 analyser and connection tests: a
// Quake 2 profile put straight into the client table and served as the
// current client.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/clients.h"
#include "core/config.h"
#include "core/receive_queue.h"
#include "quake2/game_data.h"
#include "quake2/server_messages.h"
#include "support/q2_messages.h"
#include "../core/core_fixture.h"

// Records of an outgoing queue, each as its bytes (a packet break is empty).
inline std::vector<q2test::Bytes> queue_records(const u8* queue, u16 length)
{
    std::vector<q2test::Bytes> out;
    Message_Reader r(queue, length);
    while (!r.at_end()) {
        int n = r.read_ushort();
        const u8* b = r.skip(static_cast<std::size_t>(n));
        if (r.bad())
            break;
        out.emplace_back(b, b + n);
    }
    return out;
}

// A stufftext or print record as its text (skip: the bytes before the text).
inline std::string record_text(const q2test::Bytes& record, std::size_t skip)
{
    if (record.size() <= skip)
        return {};
    return std::string(record.begin() + static_cast<long>(skip), record.end() - 1);
}

class Q2_Profile_Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        received_packet_time = 1000;
        p = add_test_client(27901, 1);
        p->menu_on = 0;
        serve();
    }
    void TearDown() override { remove_all_clients(); }

    void serve()
    {
        current_client = 0;
        client = p;
        q2 = p->q2_data;
    }

    // The server payload behind an 8-byte header, as the analyser rebuilds it.
    q2test::Bytes analyse(const q2test::Bytes& payload)
    {
        std::vector<std::uint8_t> datagram(8, 0);
        datagram.insert(datagram.end(), payload.begin(), payload.end());
        datagram_copy = datagram;
        p->packet_length = 8;
        q2_analyse_server_data(datagram_copy.data(), static_cast<int>(datagram_copy.size()));
        return q2test::Bytes(p->packet + 8, p->packet + p->packet_length);
    }

    std::vector<q2test::Bytes> client_records() const { return queue_records(p->client_queue, p->client_queue_length); }
    std::vector<q2test::Bytes> server_records() const { return queue_records(p->server_queue, p->server_queue_length); }

    Client_Profile* p = nullptr;
    std::vector<std::uint8_t> datagram_copy;
};
