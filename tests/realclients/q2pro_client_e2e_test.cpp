// The q2pro client that Quake 2 players use, through the built proxy, in a
// private network namespace with only loopback: with the proxy alone the
// sign-on goes on (it asks for the menu map by "cmd say", which q2pro
// forwards before it has a world, where a plain "say" is refused) and a file
// the proxy has not got is refused at once; relayed to q2proded by the
// auto-connect the player enters the game, records a demo through the proxy
// and q2pro plays it back to its end; and a short stay from the proxy's own
// world (a base1.bsp fitted to the menu map's checksum) to the server, back
// and in again, with the dead-body filter and the observation of a second
// player of the proxy (a scripted client on the same server). Each test
// reads q2pro's console log.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "quake2/configstrings.h"
#include "quake2/q2pro_session.h"
#include "support/process.h"
#include "support/proxy_process.h"
#include "support/q2pro.h"
#include "support/q2pro_client.h"
#include "support/q2_client.h"
#include "support/q2_demo.h"
#include "support/real_clients.h"

using realclients::Q2pro_Client;

namespace {

// The base1.bsp fitted to the checksum the proxy's menu map names, which
// lets q2pro load the proxy's own world.
std::string fitted_base1() { return realclients::generators_dir() + "/base1_fit.bsp"; }

std::string skip_reason(bool needs_server, bool needs_fitted_base1 = false)
{
    std::string why = realclients::missing_private_network();
    if (why.empty())
        why = Q2pro_Client::missing();
    if (why.empty())
        why = realclients::missing_program("/usr/bin/Xvfb");
    if (why.empty() && !file_exists(realclients::generators_dir() + "/mkq2data.py"))
        why = "the game-data generator mkq2data.py is not in " + realclients::generators_dir();
    if (why.empty() && needs_server && !q2test::Q2pro_Server::available())
        why = "the q2pro dedicated server is not built (scripts/build_q2pro.sh)";
    if (why.empty() && needs_fitted_base1 && !file_exists(fitted_base1()))
        why = "no " + fitted_base1();
    return why;
}

// The lines of the log from offset from on, for a failure message.
std::string log_from(const Q2pro_Client& c, std::size_t from)
{
    const std::string log = c.log();
    return from < log.size() ? log.substr(from) : std::string();
}

// Waits (at most tries tenths of a second) until a file the client writes
// stands still at a size above 0; returns that size, 0 when it never did.
std::uintmax_t wait_until_written(const std::string& path, int tries)
{
    std::error_code ec;
    std::uintmax_t size = 0;
    for (int i = 0; i < tries; ++i) {
        realclients::sleep_ms(100);
        const std::uintmax_t now = std::filesystem::file_size(path, ec);
        if (!ec && now > 0 && now == size)
            return size;
        size = ec ? 0 : now;
    }
    return 0;
}

// The game data without the generator's base1, and the fitted one in its
// place; the server runs the box map of the same data. Empty when done,
// else the generator's output.
std::string prepare_with_fitted_base1(Q2pro_Client& game, q2test::Q2pro_Server& server)
{
    std::string output;
    if (!game.prepare({"--no-base1"}, &output))
        return output.empty() ? "the game data could not be written" : output;
    server.use_game_data(game.pak_file(), "box");
    const std::filesystem::path maps = std::filesystem::path(game.pak_file()).parent_path() / "maps";
    std::filesystem::create_directories(maps);
    std::filesystem::copy_file(fitted_base1(), maps / "base1.bsp", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(maps, std::filesystem::perms::all & ~std::filesystem::perms::group_write
                                           & ~std::filesystem::perms::others_write);
    std::filesystem::permissions(maps / "base1.bsp", std::filesystem::perms::owner_read
                                                         | std::filesystem::perms::owner_write
                                                         | std::filesystem::perms::group_read
                                                         | std::filesystem::perms::others_read);
    return "";
}

}  // namespace

TEST(Q2proClientEndToEnd, WithTheProxyAloneTheSignOnGoesOnAndAMissingMapIsRefusedAtOnce)
{
    if (const std::string why = skip_reason(false); !why.empty())
        GTEST_SKIP() << why;
    // Without base1.bsp, the map the proxy names for its menu, the client
    // must ask for it.
    Q2pro_Client game;
    std::string generator;
    ASSERT_TRUE(game.prepare({"--no-base1"}, &generator)) << generator;
    realclients::Virtual_Display display;
    ASSERT_TRUE(display.start());
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2pro_client_alone", Proxy_Game::quake2)) << proxy.process.output();
    ASSERT_TRUE(game.start(display, proxy.port));

    std::size_t connected = 0;
    ASSERT_TRUE(game.wait_for_log("Connected to 127.0.0.1:" + std::to_string(proxy.port) + " (protocol 34).", 30000,
                                  0, &connected))
        << game.log();
    // The menu map's serverdata: q2pro shows its level name, then asks for
    // the map and is told at once that the proxy has not got it.
    std::size_t level = 0;
    EXPECT_TRUE(game.wait_for_log("] Wexal2\n", 15000, connected, &level)) << log_from(game, connected);
    EXPECT_TRUE(game.wait_for_log("maps/base1.bsp [FAIL]", 15000, level)) << log_from(game, connected);
    // The client cannot load a map it has not got; the proxy's part is done.
    game.wait_for_log("Couldn't load maps/base1.bsp", 5000, level);
    const std::string log = log_from(game, connected);
    EXPECT_EQ(realclients::count_text(log, "Can't \"say\", not connected"), 0) << log;
    EXPECT_EQ(realclients::count_text(log, "Unknown command"), 0) << log;
    game.stop();
}

namespace {

// The client's game data, q2proded on the client's own box map, the
// display and the proxy (its ini lines from proxy_ini, once the data is
// there) that connects its first client to that server: "" when all run,
// else what failed.
std::string start_relayed(Q2pro_Client& game, q2test::Q2pro_Server& server, realclients::Virtual_Display& display,
                          Proxy_Process& proxy, const std::string& name,
                          const std::function<std::string()>& proxy_ini = [] { return std::string(); })
{
    std::string generator;
    if (!game.prepare({}, &generator))
        return "generator: " + generator;
    server.use_game_data(game.pak_file(), "box");
    if (!server.start())
        return "server: " + server.output();
    if (!display.start())
        return "no display";
    proxy.extra_ini = proxy_ini();
    if (!proxy.start(name, Proxy_Game::quake2, {connect_option(server.port())}))
        return "proxy: " + proxy.process.output();
    return "";
}

// The client's game data with the fitted base1, q2proded (started with
// server_args) on the box map, the display, the proxy alone, and q2pro
// started towards it, naming every delta fault and stufftext it meets
// (developer 1): "" when all run, else what failed.
std::string start_in_proxy_world(Q2pro_Client& game, q2test::Q2pro_Server& server,
                                 realclients::Virtual_Display& display, Proxy_Process& proxy, const std::string& name,
                                 const std::vector<std::string>& server_args = {})
{
    if (std::string why = prepare_with_fitted_base1(game, server); !why.empty())
        return why;
    if (!server.start(server_args))
        return "server: " + server.output();
    if (!display.start())
        return "no display";
    if (!proxy.start(name, Proxy_Game::quake2))
        return "proxy: " + proxy.process.output();
    if (!game.start(display, proxy.port, {"+set", "allow_download", "0", "+set", "developer", "1"}))
        return "the client did not start";
    return "";
}

}  // namespace

TEST(Q2proClientEndToEnd, RelayedToQ2proDemoRecordedThroughTheProxyPlaysToItsEnd)
{
    if (const std::string why = skip_reason(true); !why.empty())
        GTEST_SKIP() << why;
    Q2pro_Client game;
    q2test::Q2pro_Server server;
    realclients::Virtual_Display display;
    Proxy_Process proxy;
    ASSERT_EQ(start_relayed(game, server, display, proxy, "q2pro_client_relay",
                            [&] { return "ADMIN_PASSWORD=secret\r\nQ2_RECDIR=" + game.demos_dir() + "\r\n"; }),
              "");
    // The generated data holds no models or sounds: the client would ask
    // the server for each of them in turn, and that is not what this test
    // is about.
    ASSERT_TRUE(game.start(display, proxy.port, {"+set", "allow_download", "0"}));

    std::size_t entered = 0;
    ASSERT_TRUE(game.wait_for_log("entered the game", 40000, 0, &entered)) << game.log() << server.output();
    // The player records a few seconds of the game through the proxy.
    game.command("say .admin secret");
    realclients::sleep_ms(1000);
    game.command("say .record wexal2_q2pro.dm2");
    const std::string demo = game.demos_dir() + "/wexal2_q2pro.dm2";
    for (int i = 0; i < 50 && !file_exists(demo); ++i)
        realclients::sleep_ms(100);
    ASSERT_TRUE(file_exists(demo)) << log_from(game, entered);
    realclients::sleep_ms(4000);
    game.command("say .stop");
    ASSERT_GT(wait_until_written(demo, 50), 0u);
    const std::size_t before = game.log().size();
    const std::string played = log_from(game, entered);
    EXPECT_EQ(realclients::count_text(played, "ERROR"), 0) << played;
    EXPECT_EQ(realclients::count_text(played, "Disconnected"), 0) << played;

    // Played back by q2pro, the demo runs to its end.
    game.command("disconnect");
    game.command("demo wexal2_q2pro.dm2");
    EXPECT_TRUE(game.wait_for_log("Demo finished", 30000, before)) << log_from(game, before);
    const std::string playback = log_from(game, before);
    EXPECT_EQ(realclients::count_text(playback, "ERROR"), 0) << playback;
    EXPECT_EQ(realclients::count_text(playback, "Local map version differs"), 0) << playback;
    game.stop();
}

// The q2pro player and a second player of the proxy (a scripted client)
// whose clients chose the same qport: both reach q2proded from the
// proxy's address, where the server tells players apart by qport alone,
// and both enter the game and stay there, each hearing the other's chat.
TEST(Q2proClientEndToEnd, TwoPlayersWithOneQportBothPlayThroughTheProxy)
{
    if (const std::string why = skip_reason(true); !why.empty())
        GTEST_SKIP() << why;
    Q2pro_Client game;
    q2test::Q2pro_Server server;
    realclients::Virtual_Display display;
    Proxy_Process proxy;
    ASSERT_EQ(start_relayed(game, server, display, proxy, "q2pro_client_one_qport"), "");
    constexpr int qport = 77;
    ASSERT_TRUE(game.start(display, proxy.port,
                           {"+set", "allow_download", "0", "+set", "qport", std::to_string(qport)}));
    std::size_t entered = 0;
    ASSERT_TRUE(game.wait_for_log("entered the game", 40000, 0, &entered)) << game.log() << server.output();

    q2test::Client other(proxy.port, q2test::named("Other", qport));
    q2test::Session session{server, proxy, {&other}};
    other.connect();
    ASSERT_TRUE(session.run_until(
        [&] { return other.netchan() != nullptr && other.netchan()->incoming_sequence() >= 3; }, 10000))
        << proxy.process.output();
    other.say(".connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(session.run_until(
        [&] { return other.in_game() && other.configstrings[33] == "maps/box.bsp" && other.frames.size() > 5; },
        20000))
        << proxy.process.output() << server.output();
    std::size_t other_entered = 0;
    EXPECT_TRUE(game.wait_for_log("Other entered the game", 5000, entered, &other_entered)) << log_from(game, entered);
    game.command("say hello from q2pro");
    EXPECT_TRUE(session.run_until([&] { return q2test::has_print(other, "hello from q2pro"); }, 10000))
        << server.output();
    session.run_for(3000);
    EXPECT_NE(game.log().find("hello from q2pro", entered), std::string::npos) << log_from(game, entered);
    other.say("hello from the other");
    EXPECT_TRUE(session.run_until([&] { return game.log().find("hello from the other", entered) != std::string::npos; },
                                  10000))
        << log_from(game, entered);
    EXPECT_TRUE(other.in_game());
    const std::string status = server.query_status(1000);
    EXPECT_NE(status.find("\"Other\""), std::string::npos) << status;
    EXPECT_EQ(std::count(status.begin(), status.end(), '"'), 4) << "two players, each name in quotes: " << status;
    const std::string log = log_from(game, entered);
    EXPECT_EQ(realclients::count_text(log, "Disconnected"), 0) << log;
    EXPECT_EQ(realclients::count_text(log, "ERROR"), 0) << log;
    other.disconnect();
    session.run_for(300);
    q2test::expect_clean_session(other, "Other");
    game.stop();
}

namespace {

// Plays a demo the client recorded itself into player, that is what the
// client held, calling after_frame after each block that brought a frame;
// false when the demo cannot be read.
bool replay_client_demo(const std::string& path, q2test::Client& player,
                        const std::function<void()>& after_frame = [] {})
{
    const q2test::Demo_File d = q2test::read_demo_file(path);
    if (!d.error.empty() || d.blocks.empty())
        return false;
    for (const q2test::Bytes& b : d.blocks) {
        const std::size_t frames = player.frames.size();
        player.replay(b);
        if (player.frames.size() != frames)
            after_frame();
    }
    return true;
}

// Dead player bodies (model 255, no longer solid) other than the player's
// own in any frame of a demo the client recorded itself; -1 when the demo
// cannot be read.
int bodies_in_client_demo(const std::string& path)
{
    q2test::Client player(1);  // replays only
    int bodies = 0;
    const bool read = replay_client_demo(path, player, [&] {
        for (const auto& [number, e] : player.entities)
            if (number != player.serverdata.player_num + 1 && e.modelindex[0] == 255 && e.solid == 0)
                ++bodies;
    });
    return read ? bodies : -1;
}

// Records a short client demo and waits until its file is written; its path.
std::string record_client_demo(Q2pro_Client& game, const std::string& name)
{
    game.command("record " + name);
    realclients::sleep_ms(2500);
    game.command("stop");
    const std::string path = game.demos_dir() + "/" + name + ".dm2";
    wait_until_written(path, 30);
    return path;
}

// Records a short client demo and counts the bodies in it.
int bodies_seen(Q2pro_Client& game, const std::string& name)
{
    return bodies_in_client_demo(record_client_demo(game, name));
}

// What a demo the client recorded shows: the map, the name of the player
// whose view it is (his skin configstring) and the frames, each read as the
// game reads it.
struct Demo_View {
    bool read = false;
    std::string map;
    std::string viewer;
    std::size_t frames = 0;
    std::size_t faults = 0;  // unreadable messages, unknown delta bases, bad removals
};

Demo_View view_in_client_demo(const std::string& path)
{
    q2test::Client player(1);  // replays only
    Demo_View v;
    v.read = replay_client_demo(path, player);
    v.map = player.configstrings[33];
    const std::string skin = player.configstrings[q2_cs_playerskins + player.serverdata.player_num];
    v.viewer = skin.substr(0, skin.find('\\'));
    v.frames = player.frames.size();
    v.faults = player.parse_failures.size() + static_cast<std::size_t>(player.unknown_delta_frames) +
               static_cast<std::size_t>(player.bad_removals);
    return v;
}

// Steps the scripted players, the server and the proxy in a thread of its
// own while the test waits on the real client's log; nothing else touches
// them until it is stopped.
class Background_Session {
public:
    explicit Background_Session(q2test::Session& s)
        : thread_([this, &s] { s.run_until([this] { return stop_.load(); }, 120000); })
    {
    }
    ~Background_Session() { stop(); }
    Background_Session(const Background_Session&) = delete;
    Background_Session& operator=(const Background_Session&) = delete;
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The layout stat (13) as the client holds it after each frame of a demo
// it recorded itself: the demo writes each frame against the one before, so
// a stat that is not written keeps its value. Empty when the demo cannot
// be read.
std::vector<int> held_layout_stats(const std::string& path)
{
    q2test::Client player(1);  // replays only
    std::vector<int> held;
    int value = 0;
    const bool read = replay_client_demo(path, player, [&] {
        if (player.player.statbits & (1u << 13))
            value = player.player.stats[13];
        held.push_back(value);
    });
    return read ? held : std::vector<int>{};
}

}  // namespace

// q2pro in the proxy's own world with the menu up, as every player arrives:
// the answer to "say .help" reaches its console whole, every line of it,
// not only the last four (the chat lines under the menu). Then in the game
// on q2proded: with ".clock on" the client holds the proxy's layout stat,
// and after ".clock off" no frame it holds keeps it, so the clock goes from
// its screen instead of standing there frozen.
TEST(Q2proClientEndToEnd, UnderTheMenuTheHelpComesWholeAndTheClockGoesWhenSwitchedOff)
{
    if (const std::string why = skip_reason(true, true); !why.empty())
        GTEST_SKIP() << why;
    Q2pro_Client game;
    q2test::Q2pro_Server server;
    realclients::Virtual_Display display;
    Proxy_Process proxy;
    ASSERT_EQ(start_in_proxy_world(game, server, display, proxy, "q2pro_client_help_clock"), "");

    std::size_t alone = 0;
    ASSERT_TRUE(game.wait_for_log("stufftext: cmd say .menu_welcome", 30000, 0, &alone)) << game.log();
    realclients::sleep_ms(1500);
    const std::size_t before_help = game.log().size();
    game.command("say .help");
    const std::vector<std::string> help_lines = {
        "type                   for help on",
        ".ha   .helpadmin       Administration",
        ".hme  .helpmenu        Menu Controlls",
        ".hq2  .helpquake2      Quake2 specific",
        "if you are only connected to the Proxy",
        "just type: .command",
    };
    for (const std::string& line : help_lines)
        EXPECT_TRUE(game.wait_for_log(line, 8000, before_help)) << line << "\n" << log_from(game, before_help);

    game.command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    std::size_t entered = 0;
    ASSERT_TRUE(game.wait_for_log("entered the game", 30000, alone, &entered)) << log_from(game, alone);
    // Without the centerprinted chat the clock is all the proxy's layout
    // shows.
    realclients::sleep_ms(1000);
    game.command("say .cchat off");
    game.command("say .clock on");
    realclients::sleep_ms(2500);
    const std::vector<int> on = held_layout_stats(record_client_demo(game, "clock_on"));
    ASSERT_FALSE(on.empty());
    EXPECT_EQ(on.back(), 1) << "the clock's layout is not shown";
    game.command("say .clock off");
    realclients::sleep_ms(2500);
    const std::vector<int> off = held_layout_stats(record_client_demo(game, "clock_off"));
    ASSERT_FALSE(off.empty());
    for (std::size_t i = 0; i < off.size(); ++i)
        EXPECT_EQ(off[i], 0) << "frame " << i << " of " << off.size();
    EXPECT_EQ(realclients::count_text(log_from(game, 0), "ERROR"), 0) << log_from(game, entered);
    game.stop();
}

// A player's stay with q2pro: in the proxy's own world (its menu map, which
// the fitted base1.bsp matches), ".connect" to q2proded, back to the proxy's
// world by ".disconnect" and in again. On the server the player dies and
// respawns, and the game leaves his body: with ".deadbodyfilter" on the
// client holds no body (its own recording shows what it holds), with the
// filter off it does. Then he leaves the server again and, from the proxy's
// world, observes a second player of the proxy who plays there (a scripted
// client): his client signs on to that player's game and shows it (his own
// recording holds the server's map from the other player's view, frame
// after frame), and again after the server changes the map, until
// ".observestop" brings back the proxy's world, from where he connects once
// more. His log has no delta or parse error at any time.
TEST(Q2proClientEndToEnd, AStayFromTheProxysWorldToTheServerAndBackWithTheBodyFilterAndAnObservation)
{
    if (const std::string why = skip_reason(true, true); !why.empty())
        GTEST_SKIP() << why;
    Q2pro_Client game;
    q2test::Q2pro_Server server;
    realclients::Virtual_Display display;
    Proxy_Process proxy;
    // The server respawns a dead player at once (dmflags 1024), which
    // leaves his body behind.
    ASSERT_EQ(start_in_proxy_world(game, server, display, proxy, "q2pro_client_stay", {"+set", "dmflags", "1024"}),
              "");
    const std::string to_server = "say .connect 127.0.0.1:" + std::to_string(server.port());

    // In the proxy's world: its menu greets the player once he is in.
    const std::string in_proxy_world = "stufftext: cmd say .menu_welcome";
    std::size_t alone = 0;
    ASSERT_TRUE(game.wait_for_log(in_proxy_world, 30000, 0, &alone)) << game.log();
    realclients::sleep_ms(1000);
    game.command(to_server);
    std::size_t entered = 0;
    ASSERT_TRUE(game.wait_for_log("entered the game", 30000, alone, &entered)) << log_from(game, alone);

    // Back to the proxy's world, and in again.
    realclients::sleep_ms(1000);
    game.command("say .disconnect");
    std::size_t back = 0;
    ASSERT_TRUE(game.wait_for_log(in_proxy_world, 20000, entered, &back)) << log_from(game, entered);
    realclients::sleep_ms(1000);
    game.command(to_server);
    std::size_t again = 0;
    ASSERT_TRUE(game.wait_for_log("entered the game", 30000, back, &again)) << log_from(game, back);

    // Dead and respawned: the body lies in the room.
    game.command("say .deadbodyfilter on");
    realclients::sleep_ms(5500);  // the game allows "kill" 5 s after a spawn
    game.command("kill");
    realclients::sleep_ms(2500);
    const int filtered = bodies_seen(game, "filtered");
    game.command("say .deadbodyfilter off");
    realclients::sleep_ms(500);
    const int shown = bodies_seen(game, "shown");
    EXPECT_EQ(filtered, 0) << log_from(game, again);
    EXPECT_GT(shown, 0) << log_from(game, again);

    // Out of the server again; a second player comes to the proxy and
    // connects to the server from its world.
    const std::size_t before_leaving = game.log().size();
    game.command("say .disconnect");
    q2test::Client watched(proxy.port, q2test::named("Watched", 2301));
    q2test::Session session{server, proxy, {&watched}};
    watched.connect();
    ASSERT_TRUE(session.run_until(
        [&] { return watched.netchan() != nullptr && watched.netchan()->incoming_sequence() >= 3; }, 10000))
        << proxy.process.output();
    watched.say(".listclients");
    ASSERT_TRUE(session.run_until([&] { return q2test::listed_id(watched, "Watched") > 0; }, 5000));
    const int watched_id = q2test::listed_id(watched, "Watched");
    watched.say(".connect 127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(session.run_until(
        [&] { return watched.in_game() && watched.configstrings[33] == "maps/box.bsp" && watched.frames.size() > 5; },
        20000))
        << proxy.process.output() << server.output();
    std::size_t alone_again = 0;
    ASSERT_TRUE(game.wait_for_log(in_proxy_world, 5000, before_leaving, &alone_again))
        << log_from(game, before_leaving);

    // What the observer's client holds a second after his sign-on ended
    // (the proxy's "precache", which it answers with "begin" once it has
    // loaded the map): the server's map from the other player's view, frame
    // after frame, each standing alone and holding every entity it speaks
    // of.
    auto shows_the_watched_game = [&](const std::string& demo, std::size_t from) {
        std::size_t signed_on = 0;
        if (!game.wait_for_log("stufftext: precache 42", 20000, from, &signed_on))
            return ::testing::AssertionFailure() << "no sign-on\n" << log_from(game, from);
        realclients::sleep_ms(1000);
        const Demo_View view = view_in_client_demo(record_client_demo(game, demo));
        const std::string watching = log_from(game, signed_on);
        if (!view.read || view.map != "maps/box.bsp" || view.viewer != "Watched" || view.frames <= 10 ||
            view.faults != 0 || realclients::count_text(watching, "SERVER BUG") != 0)
            return ::testing::AssertionFailure()
                   << "read " << view.read << " map '" << view.map << "' viewer '" << view.viewer << "' frames "
                   << view.frames << " faults " << view.faults << "\n" << log_from(game, from);
        return ::testing::AssertionSuccess();
    };
    {
        // From here on the scripted player plays by himself.
        std::optional<Background_Session> playing(std::in_place, session);
        realclients::sleep_ms(500);
        game.command("say .observe " + std::to_string(watched_id));
        ASSERT_TRUE(shows_the_watched_game("observed", alone_again));

        // The server changes the map: the observer signs on again.
        playing.reset();
        const std::size_t before_change = game.log().size();
        server.command("gamemap box");
        playing.emplace(session);
        std::size_t told = 0;
        ASSERT_TRUE(game.wait_for_log("Server changes Map", 15000, before_change, &told))
            << log_from(game, before_change);
        ASSERT_TRUE(shows_the_watched_game("observed_again", told));

        // Stopping brings back the proxy's world.
        const std::size_t before_stop = game.log().size();
        game.command("say .observestop");
        EXPECT_TRUE(game.wait_for_log("observing stopped", 5000, before_stop)) << log_from(game, before_stop);
        std::size_t back_home = 0;
        ASSERT_TRUE(game.wait_for_log(in_proxy_world, 15000, before_stop, &back_home)) << log_from(game, before_stop);
        realclients::sleep_ms(1000);
        game.command(to_server);
        EXPECT_TRUE(game.wait_for_log("entered the game", 30000, back_home)) << log_from(game, back_home);
    }
    watched.disconnect();
    session.run_for(300);
    q2test::expect_clean_session(watched, "Watched");

    const std::string log = log_from(game, 0);
    EXPECT_EQ(realclients::count_text(log, "U_REMOVE"), 0) << log;
    EXPECT_EQ(realclients::count_text(log, "delta frame"), 0) << log;
    EXPECT_EQ(realclients::count_text(log, "delta from"), 0) << log;
    EXPECT_EQ(realclients::count_text(log, "delta entities"), 0) << log;
    EXPECT_EQ(realclients::count_text(log, "Local map version differs"), 0) << log;
    EXPECT_EQ(realclients::count_text(log, "ERROR"), 0) << log;
    EXPECT_EQ(realclients::count_text(log, "Bad "), 0) << log;
    EXPECT_EQ(realclients::count_text(log, "Illegible"), 0) << log;
    game.stop();
}

// The player's own "reconnect" at q2pro's console while the proxy relays
// him to q2proded (his client drops the server and at once shakes hands
// anew with the proxy): he lands back in the server's game, as he does
// playing on the server directly, not in the proxy's own world.
TEST(Q2proClientEndToEnd, ThePlayersOwnReconnectLandsBackInTheServersGame)
{
    if (const std::string why = skip_reason(true, true); !why.empty())
        GTEST_SKIP() << why;
    Q2pro_Client game;
    q2test::Q2pro_Server server;
    realclients::Virtual_Display display;
    Proxy_Process proxy;
    ASSERT_EQ(start_in_proxy_world(game, server, display, proxy, "q2pro_client_reconnect"), "");

    const std::string in_proxy_world = "stufftext: cmd say .menu_welcome";
    std::size_t alone = 0;
    ASSERT_TRUE(game.wait_for_log(in_proxy_world, 30000, 0, &alone)) << game.log();
    realclients::sleep_ms(1000);
    game.command("say .connect 127.0.0.1:" + std::to_string(server.port()));
    std::size_t entered = 0;
    ASSERT_TRUE(game.wait_for_log("entered the game", 30000, alone, &entered)) << log_from(game, alone);
    realclients::sleep_ms(1500);

    const std::size_t server_mark = server.output().size();
    game.command("reconnect");
    std::size_t again = 0;
    EXPECT_TRUE(game.wait_for_log("entered the game", 30000, entered, &again)) << log_from(game, entered);
    const std::string between = log_from(game, entered).substr(0, again > entered ? again - entered : std::string::npos);
    EXPECT_EQ(realclients::count_text(between, in_proxy_world), 0) << between;
    EXPECT_EQ(realclients::count_text(between, "maps/base1.bsp"), 0) << between;
    // The server has the player in its game again, and he plays on there.
    EXPECT_TRUE(server.wait_for_output("entered the game", 10000, server_mark)) << server.output().substr(server_mark);
    realclients::sleep_ms(2000);
    const std::string after = log_from(game, again);
    EXPECT_EQ(realclients::count_text(after, in_proxy_world), 0) << after;
    EXPECT_EQ(realclients::count_text(log_from(game, 0), "ERROR"), 0) << log_from(game, 0);
    game.stop();
}
