// The proxy with its Quake 3 port open on a free 127.0.0.1 port, and a
// game client's socket that offers it datagrams one at a time.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "core/config.h"
#include "core/udp.h"
#include "core_fixture.h"
#include "support/process.h"

struct Q3_Proxy : ::testing::Test {
    int port = free_udp_port();
    Test_Udp game;
    void SetUp() override
    {
        reset_config();
        world_ip = htonl(0x7F000001);
        q3_proxy = 1;
        q3_port = static_cast<u16>(port);
        ASSERT_TRUE(proxy_setup());
    }
    void TearDown() override
    {
        remove_all_clients();
        proxy_close();
    }
    void offer(const std::string& bytes)
    {
        game.send_to(port, bytes);
        Receive_Buffer* slot = udp_receive();
        ASSERT_NE(slot, nullptr);
        proxy_handle_datagram(slot);
    }
    // A connect that carries this sender's challenge before the pairs.
    std::string connect_with_challenge(const std::string& pairs)
    {
        return connectionless("connect \"\\challenge\\" + challenge_for(game.port()) + pairs + "\"");
    }
    std::string answer(int timeout_ms = 2000)
    {
        std::string got;
        if (!game.receive(got, timeout_ms))
            return "(none)";
        return got;
    }
};
