// Administration and settings commands end to end: the built proxy, a real
// mvdsv server and scripted QuakeWorld clients of the proxy, one of which
// administers the other, and the replay of a client configuration file.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commands/config_file.h"
#include "commands/dot_e2e.h"
#include "core/common.h"
#include "core/core_fixture.h"
#include "quakeworld/game_data.h"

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
    // With the menu off (-m) the proxy shows no menu map.
    ASSERT_TRUE(joins_proxy(boss, false)) << boss.rejection() << all_prints(boss);
    ASSERT_TRUE(joins_proxy(victim, false)) << victim.rejection() << all_prints(victim);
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

// The configuration file of a client with settings of every kind, replayed
// line by line as the game runs it, sets them on a fresh proxy: silently,
// and with echo on again at the end.
TEST(AdminEndToEnd, ConfigurationFileReplayedOnAFreshProxy)
{
    REQUIRE_MVDSV();
    std::string script;
    {
        Client_Profile* p = add_test_client(27001, 0);
        client = p;
        current_client = 0;
        qw = p->qw_data;
        Client_Settings& c = p->settings;
        c.clockpos_row = 5;
        c.clockpos_column = 20;
        c.groups = own_strdup("ab");
        p->msgcmdtoken = '#';
        QW_Settings& q = p->qw_data->settings;
        q.cdtracks = 0;
        q.enemycolor[0] = 4;
        q.enemycolor[1] = 12;
        q.explosion_style = 8;
        q.needed_limits[5] = 99;
        q.bestweapon = 1;
        q.bestweapon_slots[1][0] = 8;
        q.bestweapon_slots[1][1] = 7;
        script = client_config_text();
        remove_all_clients();
        client = nullptr;
    }
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("admin_e2e_replay_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    Qw_Client_Options options;
    options.name = "player";
    options.idle = [&] { proxy.drain(); };
    Qw_Client player(proxy.port, options);
    ASSERT_TRUE(joins_proxy(player)) << player.rejection() << all_prints(player);

    const std::size_t before = player.prints().size();
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find('\n', start);
        if (end == std::string::npos)
            end = script.size();
        const std::string line = script.substr(start, end - start);
        // One line a frame, so that no packet outgrows the client's
        // message buffer.
        if (line.rfind("say ", 0) == 0) {
            player.send_command(line);
            player.run_for(options.frame_ms + 5);
        }
        start = end + 1;
    }
    // The last line switches echo on; its own answer is none.
    player.run_for(1000);
    for (std::size_t i = before; i < player.prints().size(); ++i)
        ADD_FAILURE() << "answered during the replay: " << player.prints()[i].text;

    struct Query {
        const char* command;
        const char* answer;
    };
    const Query queries[] = {
        {"say .clockpos", "Clock line,column : 5,20\n"},
        {"say .groups", "Groups: 'ab'\n"},
        {"say .msgcmdtoken", "MessageCommand token: #\n"},
        {"say .cdtracks", "CDTrack disabled\n"},
        {"say .enemycolor", "EnemyColor set to bottom:4 top:12\n"},
        {"say .teamcolor", "TeamColor is disabled\n"},
        {"say .setexplosion", "ExplosionStyle set to bigblood\n"},
        {"say .setneed", "Needed Limits:\n Health :50\n Armor  :30\n Cells  :10\n Rockets:5\n Nails  :25\n Shells :99\n"},
        {"say .bestweapon", "2.Best Weapon Slot on Impulse 8\n  set to : 7\n"},
        {"say .echo", "Echo enabled\n"},
    };
    for (const Query& q : queries)
        EXPECT_TRUE(answered(player, q.command, q.answer)) << q.command << "\n" << all_prints(player);
    EXPECT_FALSE(player.parse_failed()) << player.failure();
}
