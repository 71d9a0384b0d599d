// A real Quake 2 server (q2pro) that stuffs into its player, through the
// built proxy, the texts that would have the game client send the proxy's
// ".banip" back as the player's own (the scripted client runs "cmd" and
// "say" as the game does). The player on the proxy's host is its
// administrator, so any of them that reached the client would write a ban;
// none does, what stands beside them does reach it, and the player is told
// once that his server tried.
#include <gtest/gtest.h>

#include <string>

#include "support/process.h"
#include "support/proxy_process.h"
#include "support/q2_client.h"
#include "support/q2pro.h"
#include "q2pro_session.h"

using namespace q2test;

TEST(Q2proEndToEnd, StuffedProxyCommandsNeverReachThePlayer)
{
    SKIP_WITHOUT_Q2PRO();
    Q2pro_Server server;
    ASSERT_TRUE(server.start()) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2pro_stuffed_banip", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    Client a(proxy.port, named("Victim", 1301));
    Session s{server, proxy, {&a}};
    a.connect();
    ASSERT_TRUE(s.run_until([&] { return a.in_game() && a.frames.size() > 5; }, 20000))
        << proxy.process.output() << server.output();

    // The server's "stuffall" sends its text as typed, in quotes here so
    // that its own console keeps the separators, and adds no line feed.
    for (const char* text : {"cmd .banip 10.9.9.1;", "\"say\" .banip 10.9.9.2;", "CMD .banip 10.9.9.3;",
                             "echo x;cmd .banip 10.9.9.4;", "alias go cmd .kick 1;", "echo stuffed done;"})
        server.command(std::string("stuffall \"") + text + "\"");
    ASSERT_TRUE(s.run_until([&] { return has_stufftext(a, "echo stuffed done;"); }, 5000))
        << proxy.process.output() << server.output();
    s.run_for(500);

    for (const std::string& t : a.stufftexts) {
        EXPECT_EQ(t.find("banip"), std::string::npos) << t;
        EXPECT_EQ(t.find("BANIP"), std::string::npos) << t;
    }
    EXPECT_TRUE(has_stufftext(a, "echo x;")) << proxy.process.output();
    EXPECT_EQ(server.output().find("Unknown command"), std::string::npos) << server.output();
    int told = 0;
    for (const Print& p : a.prints) {
        std::string plain = p.text;
        for (char& ch : plain)
            ch = static_cast<char>(ch & 0x7F);
        told += plain.find("the server tried to run a proxy command in your name: not run") != std::string::npos;
    }
    EXPECT_EQ(told, 1);
    EXPECT_EQ(read_file(std::string(WEXAL2_TEST_TMP) + "/q2pro_stuffed_banip/banip.ini").find("10.9.9"),
              std::string::npos);
    a.disconnect();
    s.run_for(300);
    expect_clean_session(a, "Victim");
}
