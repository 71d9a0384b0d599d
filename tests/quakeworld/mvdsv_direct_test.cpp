// The scripted QuakeWorld client against a real mvdsv server, without the
// proxy: it reaches the game, chats, parses everything the server sends, and
// quakestat reads the server with the player on it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include "support/mvdsv.h"
#include "support/qw_client.h"

namespace {

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string s;
    char b[4];
    for (std::uint8_t c : bytes) {
        std::snprintf(b, sizeof b, "%02x ", c);
        s += b;
    }
    return s;
}

// The player lines of a status reply: after the serverinfo line.
std::string status_players(const std::string& status)
{
    std::size_t nl = status.find('\n');
    return nl == std::string::npos ? std::string() : status.substr(nl + 1);
}

} // namespace

TEST(MvdsvDirect, ClientReachesTheGameChatsAndLeaves)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    // developer 1: the server reports every move whose checksum it rejects.
    ASSERT_TRUE(server.start("mvdsv_direct_game", {{"developer 1", "hostname harness"}})) << server.output();

    Qw_Client_Options options;
    options.name = "scripted";
    options.idle = [&] { server.pump(); };
    Qw_Client client(server.port(), options);
    ASSERT_TRUE(client.connect(5000)) << client.rejection();
    ASSERT_TRUE(client.sign_on(8000)) << client.failure() << "\n" << hex(client.failure_bytes());

    EXPECT_EQ(client.gamedir(), "ktx");
    EXPECT_EQ(client.serverinfo().count("hostname"), 1u);
    EXPECT_EQ(client.serverinfo().at("hostname"), "harness");
    ASSERT_FALSE(client.model_list().empty());
    EXPECT_EQ(client.model_list().front(), "maps/box.bsp");
    EXPECT_FALSE(client.sound_list().empty());
    std::string players = status_players(server.query_status(1000));
    EXPECT_NE(players.find("\"scripted\""), std::string::npos) << players;

    std::size_t from = client.prints().size();
    client.send_command("say hello from the harness");
    EXPECT_TRUE(client.wait_for_print("hello from the harness", 3000, from));
    // The server's console is its standard input.
    from = client.prints().size();
    server.command("say from the console");
    EXPECT_TRUE(client.wait_for_print("from the console", 3000, from));
    client.run_for(300);

    EXPECT_FALSE(client.parse_failed()) << client.failure() << "\n" << hex(client.failure_bytes());
    for (int code : {9, 11, 22, 40, 42, 45, 46})
        EXPECT_GT(client.code_count(code), 0) << "message code " << code;
    // The first frame is a full entity list; once the client asks for deltas
    // the server sends delta lists.
    EXPECT_GT(client.code_count(47), 0);
    EXPECT_GT(client.code_count(48), 0);
    EXPECT_FALSE(client.server_disconnected());
    EXPECT_EQ(server.output().find("Failed command checksum"), std::string::npos);

    client.disconnect();
    bool gone = false;
    for (int i = 0; i < 20 && !gone; ++i) {
        gone = status_players(server.query_status(500)).find("\"scripted\"") == std::string::npos;
        if (!gone)
            client.run_for(100);
    }
    EXPECT_TRUE(gone);
}

TEST(MvdsvDirect, QuakestatReadsStatusAndPlayerList)
{
    REQUIRE_MVDSV();
    if (access("/usr/bin/quakestat", X_OK) != 0)
        GTEST_SKIP() << "quakestat not installed";
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("mvdsv_quakestat", {{"hostname statbox"}})) << server.output();
    Qw_Client_Options options;
    options.name = "statted";
    options.idle = [&] { server.pump(); };
    Qw_Client client(server.port(), options);
    ASSERT_TRUE(client.join(8000)) << client.rejection() << client.failure();

    Child_Process stat;
    ASSERT_TRUE(stat.start({"/usr/bin/quakestat", "-raw", ",", "-P", "-timeout", "2", "-qws",
                            "127.0.0.1:" + std::to_string(server.port())},
                           server.dir()));
    // The client keeps playing while quakestat asks; quakestat prints the
    // server line and then the player lines and ends.
    for (int i = 0; i < 80 && !stat.wait_for_output("statted", 1); ++i)
        client.run_for(50);
    ASSERT_NE(stat.wait_exit(3000), -1) << stat.output();
    const std::string& out = stat.output();
    EXPECT_NE(out.find("127.0.0.1:" + std::to_string(server.port())), std::string::npos) << out;
    EXPECT_NE(out.find("statbox"), std::string::npos) << out;
    EXPECT_NE(out.find(",box,"), std::string::npos) << out;
    EXPECT_NE(out.find("statted"), std::string::npos) << out;
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}
