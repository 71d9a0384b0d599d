// Location marks end to end for Quake 2: the built proxy with a location
// folder, the real q2pro server on its room map, and a scripted client that
// enters the map, marks its spot and shows the mark; a second proxy then
// reads the saved file afresh. Skips when q2pro has not been built.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "support/process.h"
#include "support/proxy_process.h"
#include "support/q2_client.h"
#include "support/q2pro.h"

using namespace q2test;

namespace {

// Whether a print holds the text, read without the coloured set's bit 7.
bool has_print(const Client& c, std::string_view text)
{
    for (const Print& p : c.prints) {
        std::string plain = p.text;
        for (char& ch : plain)
            ch = static_cast<char>(ch & 0x7F);
        if (plain.find(text) != std::string::npos)
            return true;
    }
    return false;
}

bool run_until(Q2pro_Server& server, Proxy_Process& proxy, Client& c, const std::function<bool()>& done,
               int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        c.step(1);
        server.pump();
        proxy.drain();
    }
    return done();
}

Client_Options standing(const std::string& name, int qport)
{
    Client_Options o;
    o.userinfo = "\\name\\" + name + "\\skin\\male/grunt\\rate\\25000\\msg\\1\\hand\\2\\fov\\90";
    o.qport = qport;
    o.forward = 0;
    return o;
}

int lines_of(const std::string& text)
{
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

} // namespace

// A proxy with the location folder and one player it takes into the
// server's game.
struct Located_Player {
    Proxy_Process proxy;
    std::unique_ptr<Client> player;

    bool enter(Q2pro_Server& server, const std::string& name, const std::string& locs, int qport)
    {
        proxy.extra_ini = "Q2_LOCDIR=" + locs + "\r\n";
        if (!proxy.start(name, Proxy_Game::quake2, {connect_option(server.port())}))
            return false;
        player = std::make_unique<Client>(proxy.port, standing("Marker", qport));
        player->connect();
        return until(server, [&] { return player->in_game() && player->frames.size() > 5; }, 20000);
    }
    bool until(Q2pro_Server& server, const std::function<bool()>& done, int timeout_ms)
    {
        return run_until(server, proxy, *player, done, timeout_ms);
    }
    bool printed(Q2pro_Server& server, std::string_view text)
    {
        return until(server, [&] { return has_print(*player, text); }, 3000);
    }
    void leave(Q2pro_Server& server)
    {
        player->disconnect();
        until(server, [] { return false; }, 300);
    }
};

TEST(Q2LocationsEndToEnd, MarkShowmarkAndAFreshLoadOnQ2pro)
{
    if (!Q2pro_Server::available())
        GTEST_SKIP() << "the q2pro server is not built in '" << Q2pro_Server::build_dir() << "'";
    Q2pro_Server server;
    ASSERT_TRUE(server.start()) << server.output();
    const std::string locs = std::string(WEXAL2_TEST_TMP) + "/q2_locations_locs";
    std::filesystem::remove_all(locs);
    std::filesystem::create_directories(locs);
    write_file(locs + "/room.loc", "0 0 0 centre\n");
    {
        Located_Player a;
        ASSERT_TRUE(a.enter(server, "q2_locations_proxy", locs, 4101)) << a.proxy.process.output() << server.output();
        EXPECT_TRUE(a.printed(server, "1 positions imported from room.loc!"));
        a.player->say(".mark base");
        EXPECT_TRUE(a.printed(server, "Mark added"));
        a.player->say(".showmark");
        EXPECT_TRUE(a.printed(server, "Mark name: 'base'"));
        const std::string saved = read_file(locs + "/room.loc");
        EXPECT_EQ(lines_of(saved), 2) << saved;
        EXPECT_EQ(saved.rfind("0 0 0 centre\n", 0), 0u) << saved;
        EXPECT_NE(saved.find(" base\n"), std::string::npos) << saved;
        a.leave(server);
    }
    // Another proxy knows nothing of the marks but what the file holds.
    Located_Player b;
    ASSERT_TRUE(b.enter(server, "q2_locations_proxy_again", locs, 4102)) << b.proxy.process.output() << server.output();
    EXPECT_TRUE(b.printed(server, "2 positions imported from room.loc!"));
    b.leave(server);
}
