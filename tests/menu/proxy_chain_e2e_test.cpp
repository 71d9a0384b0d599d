// Two built proxies chained on one host, each in its own folder with its
// own port and ini file, in front of a real mvdsv (by the menu's connect
// commands and by the start-up option): the scripted client at
// the bottom sees the chain found and counted, the server sees one marker
// pair, the upper proxy's menu reaches the client, and after the chain is
// left nothing of the link reaches the server. A scripted server that
// claims to be a proxy cannot have the player's chat run as a command, and
// a command carried up the chain has only the rights of the player who
// typed it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commands/dot_e2e.h"
#include "core/config.h"
#include "support/q2_client.h"
#include "support/q2_server.h"
#include "support/q2pro.h"
#include "support/qw_scripted_server.h"

namespace {

// Whether a centerprint from print `from` on holds the text, plain or in
// the highlighted set.
bool centerprinted(const Qw_Client& c, const std::string& text, std::size_t from = 0)
{
    for (std::size_t i = from; i < c.centerprints().size(); ++i)
        if (c.centerprints()[i].find(text) != std::string::npos ||
            c.centerprints()[i].find(coloured(text)) != std::string::npos)
            return true;
    return false;
}

std::string centerprints_of(const Qw_Client& c)
{
    std::string out;
    for (std::string s : c.centerprints()) {
        for (char& ch : s)
            ch = static_cast<char>(ch & 0x7F);
        out += s + "\n----\n";
    }
    return out;
}

// Whether one print holds both texts.
bool printed_with(const Qw_Client& c, const std::string& a, const std::string& b)
{
    for (const Qw_Print& p : c.prints())
        if (p.text.find(a) != std::string::npos && p.text.find(b) != std::string::npos)
            return true;
    return false;
}

// The folder a proxy of the tests runs in.
std::string proxy_dir(const std::string& name)
{
    return std::string(WEXAL2_TEST_TMP) + "/" + name;
}

// mvdsv with two QuakeWorld proxies before it, each in a test folder named
// after prefix, and a client of the lower proxy that keeps all three going
// while it waits.
struct Mvdsv_Chain {
    Mvdsv_Server server;
    Proxy_Process upper;
    Proxy_Process lower;

    // Empty when all three started, else the output of the one that did not.
    std::string start(const std::string& prefix)
    {
        if (!server.start(prefix + "_server"))
            return server.output();
        if (!upper.start(prefix + "_upper", Proxy_Game::quakeworld))
            return upper.process.output();
        if (!lower.start(prefix + "_lower", Proxy_Game::quakeworld))
            return lower.process.output();
        return "";
    }
    Qw_Client_Options client_options(const std::string& name)
    {
        Qw_Client_Options options;
        options.name = name;
        options.idle = [this] {
            server.pump();
            upper.drain();
            lower.drain();
        };
        return options;
    }
};

} // namespace

TEST(ProxyChainEndToEnd, TwoProxiesBeforeMvdsv)
{
    REQUIRE_MVDSV();
    Mvdsv_Chain chain;
    ASSERT_EQ(chain.start("link_e2e"), "");
    Mvdsv_Server& server = chain.server;
    Proxy_Process& upper = chain.upper;
    Proxy_Process& lower = chain.lower;
    Qw_Client client(lower.port, chain.client_options("chained"));
    ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);

    // The lower proxy connects to the upper one as to a game server: the
    // upper one announces itself with its host name and the chain is
    // counted. The upper proxy starts no menu map for a proxy.
    client.send_command("say .connect 127.0.0.1:" + std::to_string(upper.port));
    EXPECT_TRUE(client.run_until([&] { return printed_with(client, coloured("uplink to "), coloured(" detected\n")); },
                                 10000))
        << all_prints(client);
    EXPECT_TRUE(client.wait_for_print(coloured("Linked to 2 Wexal's\n"), 5000)) << all_prints(client);

    // A comma command goes through the lower proxy to the upper one, which
    // takes the player on to the game server.
    int before = begins(client);
    client.send_command("say ,connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(enters_world(client, before, 15000)) << client.failure() << "\n" << all_prints(client);
    ASSERT_TRUE(server_has_player(server, "chained"));
    EXPECT_EQ(client.gamedir(), "ktx");

    // The server sees one marker pair: the lower proxy's, passed on.
    // The status reply's player lines begin with the user id.
    const std::string status = server.query_status(1000);
    const std::size_t row = status.rfind('\n', status.find("\"chained\""));
    ASSERT_NE(row, std::string::npos) << status;
    const std::string userid = std::to_string(std::atoi(status.c_str() + row + 1));
    std::size_t mark = server.output().size();
    server.command("user " + userid);
    ASSERT_TRUE(server.wait_for_output("chained", 3000, mark)) << server.output().substr(mark);
    client.run_for(300);
    EXPECT_EQ(count_of(server.output().substr(mark), Proxy_Ident), 1u) << server.output().substr(mark);

    // The upper proxy's menu, shown at the bottom: its footer counts it the
    // second of two.
    std::size_t from = client.centerprints().size();
    client.send_command("say .menu_proxy+");
    EXPECT_TRUE(client.run_until([&] { return centerprinted(client, "Host[2/2]:", from); }, 5000))
        << centerprints_of(client);
    client.send_command("say .menu");
    client.run_for(300);
    from = client.centerprints().size();
    client.send_command("say .menu");
    EXPECT_TRUE(client.run_until([&] { return centerprinted(client, "Host[2/2]:", from); }, 5000))
        << centerprints_of(client);

    // The chain is left with the upper menu shown; back on the server
    // without the upper proxy, with the menu on, nothing of the link
    // reaches it.
    client.send_command("say .menu_proxy+");
    client.run_for(300);
    ASSERT_TRUE(answered(client, "say .disconnect", "Linked to 1 Wexal\n")) << all_prints(client);
    EXPECT_TRUE(client.run_until([&] { return !server_has_player(server, "chained"); }, 8000));
    mark = server.output().size();
    before = begins(client);
    client.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(enters_world(client, before, 15000)) << client.failure() << "\n" << all_prints(client);
    from = client.centerprints().size();
    client.send_command("say .menu");
    EXPECT_TRUE(client.run_until([&] { return centerprinted(client, "Host[1/1]:", from); }, 5000))
        << centerprints_of(client);
    client.run_for(2500);
    EXPECT_EQ(server.output().find("unknown command char", mark), std::string::npos) << server.output().substr(mark);
    EXPECT_TRUE(server_has_player(server, "chained")) << server.output().substr(mark);
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}

// How many prints hold the text.
int prints_holding(const Qw_Client& c, const std::string& text)
{
    int n = 0;
    for (const Qw_Print& p : c.prints())
        n += p.text.find(text) != std::string::npos;
    return n;
}

// Through two proxies to mvdsv: the sign-on is the server's alone, once:
// one serverdata, ktx's Kombat Teams notice once, and the menu the player
// opens during the sign-on brings no world of the lower proxy into it.
// The upper proxy's .disconnect, carried up, brings the lower proxy's world
// back, and the player connects on again from there; his own reconnect
// then signs him on to the server once more.
TEST(ProxyChainEndToEnd, OneSignOnThroughTheChainAndTheWayBackFromAbove)
{
    REQUIRE_MVDSV();
    Mvdsv_Chain chain;
    ASSERT_EQ(chain.start("link_e2e_signon"), "");
    Mvdsv_Server& server = chain.server;
    Proxy_Process& upper = chain.upper;
    Proxy_Process& lower = chain.lower;
    Qw_Client client(lower.port, chain.client_options("chained"));
    ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
    client.send_command("say .connect 127.0.0.1:" + std::to_string(upper.port));
    ASSERT_TRUE(client.wait_for_print(coloured("Linked to 2 Wexal's\n"), 10000)) << all_prints(client);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first connect" : "connect again after the way back");
        const int serverdata_before = client.code_count(11);
        const int kombat_before = prints_holding(client, "Kombat Teams mod");
        const int before = begins(client);
        client.send_command("say ,connect 127.0.0.1:" + std::to_string(server.port()));
        // The player opens the menu as soon as the server's world begins.
        bool menu_asked = false;
        ASSERT_TRUE(client.run_until(
            [&] {
                if (!menu_asked && client.code_count(11) > serverdata_before && client.gamedir() == "ktx") {
                    client.send_command("say .menu_on");
                    menu_asked = true;
                }
                return client.parse_failed() || (menu_asked && begins(client) > before && client.in_game());
            },
            15000))
            << client.failure() << "\n" << all_prints(client);
        client.run_for(1000);
        EXPECT_FALSE(client.parse_failed()) << client.failure();
        EXPECT_EQ(client.gamedir(), "ktx");
        EXPECT_NE(client.level_name(), "Wexal2");
        EXPECT_GT(client.model_list().size(), 1u);
        EXPECT_EQ(client.code_count(11), serverdata_before + 1);
        EXPECT_EQ(prints_holding(client, "Kombat Teams mod"), kombat_before + 1) << all_prints(client);
        EXPECT_TRUE(server_has_player(server, "chained"));
        if (round == 1)
            break;

        // The upper proxy leaves the server: the lower proxy's world
        // comes back, the chain stays.
        const int in_server = begins(client);
        client.send_command("say ..disconnect");
        ASSERT_TRUE(enters_world(client, in_server, 8000)) << client.failure() << "\n" << all_prints(client);
        EXPECT_EQ(client.level_name(), "Wexal2");
        EXPECT_TRUE(client.run_until([&] { return !server_has_player(server, "chained"); }, 8000));
        const int proxy_world = client.code_count(11);
        client.run_for(1500);
        EXPECT_EQ(client.code_count(11), proxy_world) << "the world was loaded again";
    }

    // The player's own reconnect in the server's game (his drop, then at
    // once a new handshake from the same port): each proxy takes its client
    // back to the server it left, and the player signs on to mvdsv once
    // more, loading its world once.
    const int serverdata_before = client.code_count(11);
    const int kombat_before = prints_holding(client, "Kombat Teams mod");
    const std::size_t mark = server.output().size();
    const int before = begins(client);
    client.disconnect();
    ASSERT_TRUE(client.restart(5000)) << client.rejection() << all_prints(client);
    ASSERT_TRUE(enters_world(client, before, 15000)) << client.failure() << "\n" << all_prints(client);
    client.run_for(1500);
    EXPECT_EQ(client.gamedir(), "ktx");
    EXPECT_NE(client.level_name(), "Wexal2");
    EXPECT_EQ(client.code_count(11), serverdata_before + 1);
    EXPECT_EQ(prints_holding(client, "Kombat Teams mod"), kombat_before + 1) << all_prints(client);
    EXPECT_EQ(count_of(server.output().substr(mark), "chained entered the game"), 1u) << server.output().substr(mark);
    EXPECT_TRUE(server_has_player(server, "chained"));
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}

// A lower proxy started to connect its player to an upper one (its
// start-up option), the upper one alone or itself started to connect on to
// mvdsv: the player, a client that numbers its first packet 0 as the game's
// own does, signs on and gets frames, in the lower proxy's menu map or in
// the server's game, and the proxies cost his link no packet.
TEST(ProxyChainEndToEnd, ChainsByStartUpOptionSignThePlayerOn)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("link_e2e_option_server")) << server.output();
    for (const bool upper_alone : {true, false}) {
        SCOPED_TRACE(upper_alone ? "the upper proxy alone" : "the upper proxy connects to mvdsv");
        const std::string name = upper_alone ? "link_e2e_option_alone" : "link_e2e_option_mvdsv";
        Proxy_Process upper, lower;
        ASSERT_EQ(start_proxy_chain(upper, lower, name, Proxy_Game::quakeworld, upper_alone ? 0 : server.port()), "");
        Qw_Client_Options options;
        options.name = "chained";
        options.first_sequence = 0;
        options.frame_ms = 13;
        options.idle = [&] {
            server.pump();
            upper.drain();
            lower.drain();
        };
        Qw_Client client(lower.port, options);
        ASSERT_TRUE(client.connect(5000)) << client.rejection();
        ASSERT_TRUE(client.sign_on(15000)) << client.failure() << "\n" << all_prints(client);
        EXPECT_TRUE(client.wait_for_print(coloured("Linked to 2 Wexal's\n"), 5000)) << all_prints(client);
        // Frames keep coming: the player's own state and the entity lists.
        const int players = client.code_count(42);
        const int entity_lists = client.code_count(47) + client.code_count(48);
        client.run_for(1000);
        EXPECT_GT(client.code_count(42), players + 20);
        EXPECT_GT(client.code_count(47) + client.code_count(48), entity_lists + 20);
        EXPECT_EQ(client.out_of_order_packets(), 0);
        EXPECT_EQ(client.delta_base_mismatches(), 0) << "of " << client.delta_packets() << " delta packets";
        if (upper_alone) {
            EXPECT_EQ(client.level_name(), "Wexal2");
            // Only a move that waited for a busy proxy behind a later one
            // goes unanswered.
            EXPECT_LE(client.drop_reports(), 3) << client.dropped_packets() << " packets counted lost";
        } else {
            EXPECT_EQ(client.gamedir(), "ktx");
            EXPECT_TRUE(server_has_player(server, "chained"));
            EXPECT_GT(client.delta_packets(), 20);
            // The server itself answers some moves only with a later packet.
            EXPECT_LT(client.largest_gap(), 30) << client.dropped_packets() << " packets counted lost";
        }
        EXPECT_FALSE(client.parse_failed()) << client.failure();
        client.disconnect();
        client.run_for(200);
    }
}

// A scripted QuakeWorld server that announces itself as a proxy and then
// sends a prompt for ".clearips" that no menu key asked for: the player's
// next chat is chat, and the ban list stays as it was.
TEST(ProxyChainEndToEnd, UnaskedPromptFromAboveRunsNothing)
{
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("link_e2e_prompt", Proxy_Game::quakeworld)) << proxy.process.output();
    // Its first answers after the connect carry the link messages.
    Qw_Scripted_Server server;
    std::vector<std::string> heard;  // the sequenced packets that reached the server
    std::string link_messages;
    int link_packets = 0;
    auto serve = [&] {
        server.serve([&](const std::string& packet) {
            heard.push_back(packet);
            if (link_messages.empty() || link_packets >= 3)
                return std::string();
            ++link_packets;
            return link_messages;
        });
    };
    Qw_Client_Options options;
    options.name = "victim";
    options.idle = [&] {
        serve();
        proxy.drain();
    };
    Qw_Client client(proxy.port, options);
    ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);

    // The player on this host may change the lists: a ban of its own first.
    ASSERT_TRUE(answered(client, "say .banip 10.9.8.7", "ip added to ban list\n")) << all_prints(client);
    const std::string ban_list = read_file(proxy_dir("link_e2e_prompt") + "/banip.ini");
    ASSERT_NE(ban_list.find("10.9.8.7"), std::string::npos) << ban_list;

    client.send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(client.run_until([&] { return !heard.empty(); }, 8000)) << all_prints(client);
    link_messages = std::string("\x7F" "evil\0", 6) + std::string("\x7A\0clearips\0", 11);
    EXPECT_TRUE(client.wait_for_print(coloured("uplink to evil detected\n"), 5000)) << all_prints(client);

    client.send_command("say yes please");
    EXPECT_TRUE(client.run_until(
        [&] {
            for (const std::string& d : heard)
                if (d.find("yes please") != std::string::npos)
                    return true;
            return false;
        },
        5000))
        << all_prints(client);
    client.run_for(300);
    EXPECT_EQ(read_file(proxy_dir("link_e2e_prompt") + "/banip.ini"), ban_list);
    EXPECT_FALSE(file_exists(proxy_dir("link_e2e_prompt") + "/banip.bak"));
}

// A player who is no administrator at the lower proxy types administrator
// commands for the upper one: the lower proxy's connection from this host
// gives the player no rights there. Without a password at the upper proxy
// the commands are refused; with one, the player gains the rights with it,
// as any remote player does.
TEST(ProxyChainEndToEnd, CarriedCommandsHaveOnlyThePlayersRights)
{
    struct Case {
        const char* what;
        std::string upper_ini;
        std::string admin_answer;  // to ",admin upperpw"
        bool gains_rights;
    };
    const std::vector<Case> cases = {
        {"no password at the upper proxy", "", "no Admin Password set: only local clients have admin rights!\n",
         false},
        {"a password at the upper proxy", "ADMIN_PASSWORD=upperpw\n", "you are now in Admin mode!\n", true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string upper_name = "link_e2e_rights_upper" + std::to_string(round);
        const std::string lower_name = "link_e2e_rights_lower" + std::to_string(round);
        ++round;
        Proxy_Process upper;
        upper.extra_ini = c.upper_ini;
        ASSERT_TRUE(upper.start(upper_name, Proxy_Game::quakeworld)) << upper.process.output();
        Proxy_Process lower;
        lower.extra_ini = "ADMIN_PASSWORD=lowerpw\n";
        ASSERT_TRUE(lower.start(lower_name, Proxy_Game::quakeworld)) << lower.process.output();
        Qw_Client_Options options;
        options.name = "guest";
        options.idle = [&] {
            upper.drain();
            lower.drain();
        };
        Qw_Client client(lower.port, options);
        ASSERT_TRUE(joins_proxy(client)) << client.rejection() << all_prints(client);
        ASSERT_TRUE(answered(client, "say .banip 10.1.2.3", "admin status is required for this operation!\n"))
            << all_prints(client);
        client.send_command("say .connect 127.0.0.1:" + std::to_string(upper.port));
        ASSERT_TRUE(client.wait_for_print(coloured("Linked to 2 Wexal's\n"), 10000)) << all_prints(client);

        EXPECT_TRUE(answered(client, "say ,banip 10.1.2.3", "admin status is required for this operation!\n"))
            << all_prints(client);
        EXPECT_TRUE(answered(client, "say ,clearips", "admin status is required for this operation!\n"))
            << all_prints(client);
        EXPECT_TRUE(answered(client, "say ,admin", "you are in Client mode\n")) << all_prints(client);
        EXPECT_TRUE(answered(client, "say ,admin upperpw", c.admin_answer)) << all_prints(client);
        if (c.gains_rights) {
            EXPECT_TRUE(answered(client, "say ,banip 10.1.2.3", "ip added to ban list\n")) << all_prints(client);
        } else {
            EXPECT_TRUE(answered(client, "say ,banip 10.1.2.3", "admin status is required for this operation!\n"))
                << all_prints(client);
        }
        client.run_for(300);
        EXPECT_EQ(read_file(proxy_dir(upper_name) + "/banip.ini").find("10.1.2.3") != std::string::npos,
                  c.gains_rights);
        EXPECT_EQ(read_file(proxy_dir(lower_name) + "/banip.ini").find("10.1.2.3"), std::string::npos);
        EXPECT_FALSE(client.parse_failed()) << client.failure();
    }
}

namespace {

// Two Quake 2 proxies chained before a Quake 2 server on server_port, each
// connecting its client on by its start-up option: the chain is found and
// counted, the server sees one marker pair (marker_pairs counts them once
// the player is in), and the upper proxy's menu reaches the client over the
// game. step_server serves the server's side for a moment. With no server
// (port 0) the upper proxy is alone, and the player gets the frames of the
// lower proxy's menu map.
void quake2_chain(const std::string& name, int server_port, const std::function<void()>& step_server,
                  const std::function<std::size_t()>& marker_pairs)
{
    Proxy_Process upper, lower;
    ASSERT_EQ(start_proxy_chain(upper, lower, name, Proxy_Game::quake2, server_port), "");
    q2test::Client game(lower.port);
    auto printed = [&](const std::string& a, const std::string& b) {
        for (const q2test::Print& p : game.prints) {
            std::string text = p.text;
            for (char& ch : text)
                ch = static_cast<char>(ch & 0x7F);
            if (text.find(a) != std::string::npos && text.find(b) != std::string::npos)
                return true;
        }
        return false;
    };
    auto run = [&](const std::function<bool()>& done, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end) {
            step_server();
            game.step(2);
            upper.drain();
            lower.drain();
        }
        return done();
    };
    game.connect();
    ASSERT_TRUE(run([&] { return game.in_game() && game.frames.size() >= 3 && printed("Linked to 2 Wexal's\n", ""); },
                    20000))
        << upper.process.output() << lower.process.output();
    EXPECT_TRUE(printed("uplink to ", " detected\n"));
    if (marker_pairs) {
        EXPECT_EQ(marker_pairs(), 1u);
    }

    const std::size_t from = game.centerprints.size();
    game.say(".menu_proxy+");
    EXPECT_TRUE(run(
        [&] {
            for (std::size_t i = from; i < game.centerprints.size(); ++i)
                if (game.centerprints[i].find(coloured("Host[2/2]:")) != std::string::npos)
                    return true;
            return false;
        },
        5000));
    run([] { return false; }, 300);
    EXPECT_TRUE(game.parse_failures.empty());
}

} // namespace

TEST(ProxyChainEndToEnd, TwoQuakeTwoProxiesTheUpperOneAlone)
{
    quake2_chain("link_e2e_q2_alone", 0, [] {}, nullptr);
}

TEST(ProxyChainEndToEnd, TwoQuakeTwoProxiesBeforeTheScriptedServer)
{
    q2test::Server server;
    quake2_chain("link_e2e_q2", server.port(), [&] { server.step(2); },
                 [&] { return server.userinfos.empty() ? 0 : count_of(server.userinfos.back(), "\\Wexal2\\"); });
    EXPECT_TRUE(server.parse_failures.empty());
}

TEST(ProxyChainEndToEnd, TwoQuakeTwoProxiesBeforeQ2pro)
{
    if (!q2test::Q2pro_Server::available())
        GTEST_SKIP() << "the q2pro server is not built in '" << q2test::Q2pro_Server::build_dir() << "'";
    q2test::Q2pro_Server server;
    ASSERT_TRUE(server.start()) << server.output();
    quake2_chain("link_e2e_q2pro", server.port(), [&] { server.pump(); },
                 [&] {
                     // The pair stands on a line of its own: "Wexal2", blanks, the version.
                     const std::size_t mark = server.output().size();
                     server.command("dumpuser Tester");
                     server.wait_for_output("\nname ", 5000, mark);
                     server.wait_for_output("\n]", 500, mark);
                     return count_of(server.output().substr(mark), "\nWexal2 ");
                 });
}
