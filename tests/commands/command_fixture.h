// A proxy with game clients put straight into the client table, for the
// tests of the dot commands and the command filter, and readers for what
// the commands queue towards the clients and the servers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands/command_filter.h"
#include "commands/dispatcher.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/core_fixture.h"
#include "core/main_loop.h"
#include "core/receive_queue.h"

// The records of a queue, each as its bytes.
inline std::vector<std::string> queue_records(const u8* queue, u16 length)
{
    std::vector<std::string> records;
    for (std::size_t pos = 0; pos + 2 <= length;) {
        const std::size_t n = queue[pos] | (queue[pos + 1] << 8);
        pos += 2;
        if (pos + n > length)
            break;
        records.emplace_back(reinterpret_cast<const char*>(queue + pos), n);
        pos += n;
    }
    return records;
}

inline std::string plain(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
    return text;
}

// The command filter's result for a string command as a text ("<null>"
// for a swallowed command).
inline std::string filter(const std::string& command)
{
    static char text[4097];
    std::snprintf(text, sizeof text, "%s", command.c_str());
    const char* r = analyse_console_command(text);
    return r != nullptr ? std::string(r) : std::string("<null>");
}

// Runs a dot command with a copy of its argument (null: none), as the
// filter hands it over.
inline void run_command(int id, const char* argument)
{
    std::vector<char> copy;
    if (argument != nullptr)
        copy.assign(argument, argument + std::strlen(argument) + 1);
    execute_command(id, argument != nullptr ? copy.data() : nullptr);
}

struct Command_Test : ::testing::Test {
    void SetUp() override
    {
        reset_config();
        received_packet_time = 100000;
        first = add_test_client(27001, 0);
        serve(first);
    }
    void TearDown() override
    {
        remove_all_clients();
        client = nullptr;
    }

    // Makes p the client being served, as the main loop does.
    void serve(Client_Profile* p)
    {
        client = p;
        for (int i = 0; i < connected_clients; ++i)
            if (clients[i] == p)
                current_client = static_cast<u8>(i);
        qw = p->qw_data;
        q2 = p->q2_data;
        received_game = p->game;
        client_state = p->state;
    }
    void set_state(Client_Profile* p, u8 state)
    {
        p->state = state;
        if (p == client)
            client_state = state;
    }

    static std::vector<std::string> to_client(const Client_Profile* p)
    {
        return queue_records(p->client_queue, p->client_queue_length);
    }
    static std::vector<std::string> to_server(const Client_Profile* p)
    {
        return queue_records(p->server_queue, p->server_queue_length);
    }
    // The texts of the print messages queued to p at a level (the proxy
    // messages are level 2 in the highlighted set, given back plain).
    static std::vector<std::string> prints(const Client_Profile* p, int level)
    {
        std::vector<std::string> texts;
        for (const std::string& r : to_client(p))
            if (r.size() >= 3 && static_cast<u8>(r[0]) == p->print_code && r[1] == level)
                texts.push_back(plain(r.substr(2, r.size() - 3)));
        return texts;
    }
    static std::vector<std::string> proxy_messages(const Client_Profile* p) { return prints(p, 2); }
    static std::vector<std::string> stufftexts(const Client_Profile* p)
    {
        std::vector<std::string> texts;
        for (const std::string& r : to_client(p))
            if (r.size() >= 2 && static_cast<u8>(r[0]) == p->stufftext_code)
                texts.push_back(r.substr(1, r.size() - 2));
        return texts;
    }
    static void clear_queues(Client_Profile* p)
    {
        p->client_queue_length = 0;
        p->server_queue_length = 0;
    }

    static sockaddr_in address(const char* ip, int port) { return ipv4_address(ip, port); }

    Client_Profile* first = nullptr;
};
