// Administration and settings commands end to end: the built proxy, a real
// mvdsv server and two scripted QuakeWorld clients of the proxy, one of
// which administers the other.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commands/dot_e2e.h"

namespace {

// Whether a .listclients answer (from print `from` on) names the client.
bool lists_name(const Qw_Client& c, const std::string& name, std::size_t from)
{
    for (std::size_t i = from; i < c.prints().size(); ++i)
        if (c.prints()[i].text.rfind(name + " ", 0) == 0)
            return true;
    return false;
}

// Lists the clients until the name is gone from the list.
bool unlisted(Qw_Client& c, const std::string& name, int tries)
{
    for (int i = 0; i < tries; ++i) {
        const std::size_t from = c.prints().size();
        c.send_command("say .listclients");
        if (!c.wait_for_print(list_row("boss", 1, "Connected   P"), 3000, from))
            return false;
        c.run_for(200);
        if (!lists_name(c, name, from))
            return true;
        c.run_for(500);
    }
    return false;
}

constexpr int svc_cdtrack = 32;

} // namespace

TEST(AdminEndToEnd, KickBanClearAndSettingsOnTheRealStream)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("admin_e2e_server")) << server.output();
    Proxy_Process proxy;
    // Without the proxy's menu the chat time goes to the game at once.
    ASSERT_TRUE(proxy.start("admin_e2e_proxy", Proxy_Game::quakeworld, {"-m"})) << proxy.process.output();
    const std::string proxy_dir = std::string(WEXAL2_TEST_TMP) + "/admin_e2e_proxy";
    std::function<void()> idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client_Options boss_options;
    boss_options.name = "boss";
    boss_options.idle = idle;
    Qw_Client_Options victim_options;
    victim_options.name = "victim";
    victim_options.idle = idle;
    Qw_Client boss(proxy.port, boss_options);
    Qw_Client victim(proxy.port, victim_options);
    ASSERT_TRUE(joins_proxy(boss)) << boss.rejection() << all_prints(boss);
    ASSERT_TRUE(joins_proxy(victim)) << victim.rejection() << all_prints(victim);
    const std::string server_address = "127.0.0.1:" + std::to_string(server.port());

    int before = begins(victim);
    victim.send_command("say .connect " + server_address);
    ASSERT_TRUE(enters_world(victim, before, 10000)) << victim.failure() << "\n" << all_prints(victim);
    ASSERT_TRUE(server_has_player(server, "victim"));
    EXPECT_GT(victim.code_count(svc_cdtrack), 0);

    // The kick: the victim is told and dropped, the server lets it go, and
    // the proxy no longer holds it.
    ASSERT_TRUE(answered(boss, "say .kick 2", "victim kicked!\n")) << all_prints(boss);
    EXPECT_TRUE(victim.run_until([&] { return victim.server_disconnected(); }, 5000)) << all_prints(victim);
    EXPECT_TRUE(victim.wait_for_print("you have been kicked by boss!!!\n", 1000)) << all_prints(victim);
    EXPECT_TRUE(boss.run_until([&] { return !server_has_player(server, "victim"); }, 5000)) << server.output();
    EXPECT_TRUE(unlisted(boss, "victim", 8)) << all_prints(boss);

    // Settings on the real stream: no cd track in the next sign-on, and the
    // chat time goes to the game's console.
    ASSERT_TRUE(answered(boss, "say .cdtracks off", "CDTrack disabled\n")) << all_prints(boss);
    const std::size_t stuffed = boss.stufftexts().size();
    ASSERT_TRUE(answered(boss, "say .chattime 7", "Chat Remove Time: 7\n")) << all_prints(boss);
    bool notify = false;
    for (std::size_t i = stuffed; i < boss.stufftexts().size(); ++i)
        notify = notify || boss.stufftexts()[i].find("con_notifytime 7\n") != std::string::npos;
    EXPECT_TRUE(notify);
    before = begins(boss);
    boss.send_command("say .connect " + server_address);
    ASSERT_TRUE(enters_world(boss, before, 10000)) << boss.failure() << "\n" << all_prints(boss);
    EXPECT_EQ(boss.code_count(svc_cdtrack), 0);
    ASSERT_TRUE(answered(boss, "say .disconnect", "Linked to 1 Wexal\n")) << all_prints(boss);

    // The configuration is the started game's own, and this one was not
    // started by the proxy.
    EXPECT_TRUE(answered(boss, "say .saveconfig", "game has to be started by the proxy to save the configuration!\n"))
        << all_prints(boss);

    // A ban of the clients' address: written to banip.ini, and the next
    // connect from it is refused.
    const std::size_t from = boss.prints().size();
    ASSERT_TRUE(answered(boss, "say .banip 127.0.0.1", "ip added to ban list\n")) << all_prints(boss);
    EXPECT_TRUE(boss.wait_for_print(coloured("you are banned!!!\nyou will not be able to reconnect...\n"), 3000, from));
    EXPECT_EQ(read_file(proxy_dir + "/banip.ini"), "127.0.0.1\n");
    Qw_Client_Options again_options;
    again_options.name = "again";
    again_options.idle = idle;
    Qw_Client again(proxy.port, again_options);
    EXPECT_FALSE(again.connect(3000));
    EXPECT_NE(again.rejection().find("Sorry you are banned!"), std::string::npos) << again.rejection();

    // .clearips keeps the old list as banip.bak and empties banip.ini.
    ASSERT_TRUE(answered(boss, "say .clearips", "banip.ini deleted - old ban list backuped to 'banip.bak'!\n"))
        << all_prints(boss);
    EXPECT_EQ(read_file(proxy_dir + "/banip.bak"), "127.0.0.1\n");
    EXPECT_EQ(read_file(proxy_dir + "/banip.ini"), "");
    EXPECT_FALSE(boss.parse_failed()) << boss.failure();
}
