// Demos and observers through the built program against the real Quake 2
// server (q2pro), all on 127.0.0.1: a recording read back as the game's
// demo player reads it and played into a scripted client, the numbered
// names and the mod prefix, the end of a recording at the end of a map; a
// second client on the proxy alone that watches the first one's game, two
// observers at once, the end of an observation when the player leaves and
// when his server goes silent. The tests skip when the server is not built.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "q2pro_session.h"
#include "quake2/configstrings.h"
#include "support/q2_demo.h"

using namespace q2test;

namespace {

std::string proxy_dir(const std::string& name) { return (std::filesystem::path(WEXAL2_TEST_TMP) / name).string(); }

// What a client held after each frame, by the frame's number.
struct Snapshot {
    Vec3 origin{};
    std::map<int, Entity_State> entities;
};

// A session in which every datagram of one client is looked at: his
// origin comes only when it changes, so the last one sent is kept.
struct Watch {
    explicit Watch(const Client& watched) : c(watched) {}
    const Client& c;
    std::map<int, Snapshot> seen;
    Vec3 origin{};

    void take()
    {
        if (c.frames.empty())
            return;
        if (c.player.flags & PS_M_ORIGIN)
            origin = c.player.origin;
        Snapshot& s = seen[c.frames.back().serverframe];
        s.origin = origin;
        s.entities = c.entities;
    }
    bool run_until(Session& s, const std::function<bool()>& done, int ms)
    {
        return s.run_until([&] {
            take();
            return done();
        }, ms);
    }
};

// The configstrings the server sent: without the proxy's own explosion
// sound, which only the player's rebuilt explosions play.
std::map<int, std::string> from_server(std::map<int, std::string> configstrings, const std::map<int, std::string>& other)
{
    std::erase_if(configstrings, [&](const auto& cs) {
        return cs.second == q2_explosion_sound_name && other.count(cs.first) == 0;
    });
    return configstrings;
}

// What a client was told and what it sent, for a failure's message.
std::string exchange(const Client& c)
{
    std::string all;
    for (const Print& p : c.prints) {
        all += "{" + std::to_string(p.level) + ":";
        for (char ch : p.text)
            all += static_cast<char>(ch & 0x7F);
        all += "}";
    }
    for (const std::string& command : c.sent_commands)
        all += "[" + command + "]";
    return all;
}

// Entities as the screen shows them: where they are and what is drawn.
std::map<int, std::pair<Vec3, int>> drawn(const std::map<int, Entity_State>& entities)
{
    std::map<int, std::pair<Vec3, int>> out;
    for (const auto& [n, e] : entities)
        out[n] = {e.origin, e.modelindex[0]};
    return out;
}

} // namespace

// A player records twice: demo_0.dm2, then demo_1.dm2 beside it. Each file
// reads back block by block to the -1, begins with serverdata, holds the
// configstrings the player had, has every frame uncompressed or compressed
// against a frame from the recording, and played into a scripted client
// gives the player's state of its last frame. The second recording ends at
// the end of the map with "recording stopped".
TEST(Q2proDemos, RecordingsPlayBackAsTheGameSawThem)
{
    SKIP_WITHOUT_Q2PRO();
    Q2pro_Server server;
    ASSERT_TRUE(server.start()) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2pro_demos", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    Client a(proxy.port, named("Alpha", 4001));
    Session s{server, proxy, {&a}};
    Watch watch(a);
    auto run_until = [&](const std::function<bool()>& done, int ms) { return watch.run_until(s, done, ms); };
    std::map<int, Snapshot>& seen = watch.seen;
    a.connect();
    ASSERT_TRUE(run_until([&] { return a.in_game() && a.frames.size() > 5; }, 20000)) << proxy.process.output();
    a.say(".easyrecord");
    ASSERT_TRUE(run_until([&] { return has_print(a, "recording to 'demo_0.dm2'"); }, 5000)) << proxy.process.output();
    run_until([] { return false; }, 1500);
    a.say(".stop");
    ASSERT_TRUE(run_until([&] { return has_print(a, "recording stopped"); }, 5000));
    const std::map<int, std::string> configstrings = a.configstrings;
    a.say(".easyrecord");
    ASSERT_TRUE(run_until([&] { return has_print(a, "recording to 'demo_1.dm2'"); }, 5000));
    run_until([] { return false; }, 500);
    // The time is up at once: the intermission; after five seconds a key
    // press ends the map.
    server.command("timelimit 0.01");
    run_until([] { return false; }, 5500);
    a.set_buttons(1 | 128);  // attack, and "any key" as the game's client adds
    EXPECT_TRUE(run_until([&] { return has_print(a, "recording stopped ..."); }, 10000)) << proxy.process.output() << server.output();
    a.set_buttons(0);
    a.disconnect();
    s.run_for(300);

    for (const char* name : {"demo_0.dm2", "demo_1.dm2"}) {
        SCOPED_TRACE(name);
        const Demo_File d = read_demo_file(proxy_dir("q2pro_demos") + "/" + name);
        ASSERT_EQ(d.error, "") << d.error;
        ASSERT_TRUE(d.ended);
        ASSERT_GE(d.blocks.size(), 4u);
        EXPECT_EQ(d.parsed[0].messages.at(0).code, svc_serverdata);
        EXPECT_EQ(d.parsed[0].messages.at(0).attract_loop, 1);
        std::size_t start = 0;
        for (std::size_t b = 0; b < d.blocks.size() && start == 0; ++b)
            for (const Server_Message& m : d.parsed[b].messages)
                if (m.code == svc_frame)
                    start = b;
        ASSERT_GT(start, 0u);
        const Server_Message& opening = d.parsed[start].messages.at(0);
        EXPECT_EQ(opening.deltaframe, -1);
        EXPECT_EQ(d.parsed[start - 1].messages.back().text, "precache\n");
        int frames = 0;
        for (std::size_t b = start + 1; b < d.blocks.size(); ++b)
            for (const Server_Message& m : d.parsed[b].messages)
                if (m.code == svc_frame) {
                    ++frames;
                    EXPECT_TRUE(m.deltaframe == -1 || m.deltaframe >= opening.serverframe)
                        << m.serverframe << " against " << m.deltaframe;
                }
        EXPECT_GT(frames, 10);

        Client replay(free_udp_port());
        Vec3 replayed_origin{};
        for (const Bytes& b : d.blocks) {
            replay.replay(b);
            if (replay.player.flags & PS_M_ORIGIN)
                replayed_origin = replay.player.origin;
        }
        EXPECT_TRUE(replay.parse_failures.empty());
        EXPECT_EQ(replay.unknown_delta_frames, 0);
        EXPECT_EQ(replay.bad_removals, 0);
        ASSERT_FALSE(replay.frames.empty());
        const int last = replay.frames.back().serverframe;
        ASSERT_TRUE(seen.count(last)) << last;
        EXPECT_EQ(replayed_origin, seen[last].origin);
        EXPECT_EQ(drawn(replay.entities), drawn(seen[last].entities));
        if (std::string(name) == "demo_0.dm2") {
            EXPECT_EQ(replay.configstrings, from_server(configstrings, replay.configstrings));
        }
    }
}

// A server of the ctf folder: the numbered demo carries the folder's name.
TEST(Q2proDemos, ModificationNamesTheDemo)
{
    SKIP_WITHOUT_Q2PRO();
    Q2pro_Server server;
    ASSERT_TRUE(server.start({"+set", "game", "ctf"})) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2pro_demo_ctf", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    Client a(proxy.port, named("Alpha", 4101));
    Session s{server, proxy, {&a}};
    a.connect();
    ASSERT_TRUE(s.run_until([&] { return a.in_game() && a.frames.size() > 5; }, 20000)) << proxy.process.output();
    a.say(".easyrecord");
    EXPECT_TRUE(s.run_until([&] { return has_print(a, "recording to 'ctf_demo_0.dm2'"); }, 5000))
        << proxy.process.output();
    a.say(".stop");
    EXPECT_TRUE(s.run_until([&] { return has_print(a, "recording stopped"); }, 5000));
    const Demo_File d = read_demo_file(proxy_dir("q2pro_demo_ctf") + "/ctf_demo_0.dm2");
    EXPECT_EQ(d.error, "") << d.error;
    a.disconnect();
    s.run_for(300);
}

// Alpha plays on q2pro, Bravo and Charlie stay on the proxy alone and
// observe him: each gets Alpha's serverdata and configstrings, then a frame
// for every frame Alpha gets, uncompressed, in consecutive packets of its
// own, with Alpha's origin and Alpha's entities; what one observer asks the
// proxy reaches only him. Alpha's .disconnect sends Bravo back with
// "Observed Player left the Server".
TEST(Q2proObservers, ObserversWatchThePlayersGame)
{
    SKIP_WITHOUT_Q2PRO();
    Q2pro_Server server;
    ASSERT_TRUE(server.start()) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2pro_observers", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    Client a(proxy.port, named("Alpha", 4201));
    Client b(proxy.port, named("Bravo", 4202));
    Client c(proxy.port, named("Charlie", 4203));
    Session s{server, proxy, {&a, &b, &c}};
    // Each observer's frames are kept too: one may take a frame before the
    // player does.
    Watch watch(a);
    Watch watch_b(b);
    Watch watch_c(c);
    auto run_until = [&](const std::function<bool()>& done, int ms) {
        return watch.run_until(s, [&] {
            watch_b.take();
            watch_c.take();
            return done();
        }, ms);
    };
    std::map<int, Snapshot>& seen = watch.seen;
    a.connect();
    ASSERT_TRUE(run_until([&] { return a.in_game() && a.frames.size() > 5; }, 20000)) << proxy.process.output();
    for (Client* o : {&b, &c}) {
        o->connect();
        ASSERT_TRUE(run_until([&] { return o->netchan() != nullptr && o->netchan()->incoming_sequence() >= 3; }, 10000));
    }
    b.say(".listclients");
    ASSERT_TRUE(run_until([&] { return listed_id(b, "Bravo") > 0; }, 5000));
    // Alpha came to the proxy just before Bravo.
    const std::string observe = ".observe " + std::to_string(listed_id(b, "Bravo") - 1);
    b.say(observe);
    c.say(observe);
    const std::size_t b_before = b.frames.size();
    const std::size_t c_before = c.frames.size();
    ASSERT_TRUE(run_until([&] {
        return b.serverdata_count > 1 && c.serverdata_count > 1 && b.frames.size() > b_before + 20
               && c.frames.size() > c_before + 20;
    }, 20000)) << proxy.process.output() << exchange(b) << exchange(c);
    c.say(".proxystate");
    run_until([&] { return has_print(c, "Proxy State:"); }, 5000);
    run_until([] { return false; }, 1000);

    for (Client* o : {&b, &c}) {
        SCOPED_TRACE(o == &b ? "Bravo" : "Charlie");
        EXPECT_EQ(o->serverdata.servercount, a.serverdata.servercount);
        EXPECT_EQ(o->serverdata.player_num, a.serverdata.player_num);
        EXPECT_EQ(o->serverdata.text, a.serverdata.text);
        EXPECT_EQ(o->configstrings, from_server(a.configstrings, o->configstrings));
        expect_clean_session(*o, "observer");
        // Every datagram is one a stock game client reads (below 1400 bytes).
        EXPECT_LT(o->largest_datagram, 1400u);
        // The observed frames: all of them from the first on, each whole.
        std::vector<int> observed;
        for (std::size_t i = (o == &b ? b_before : c_before); i < o->frames.size(); ++i)
            if (o->frames[i].deltaframe == -1 && seen.count(o->frames[i].serverframe))
                observed.push_back(o->frames[i].serverframe);
        ASSERT_GT(observed.size(), 20u);
        std::vector<int> played;
        for (const Frame_Seen& f : a.frames)
            if (f.serverframe >= observed.front() && f.serverframe <= observed.back())
                played.push_back(f.serverframe);
        EXPECT_EQ(observed, played);
        // The last frame both hold: the same view and the same entities.
        const std::map<int, Snapshot>& own = (o == &b ? watch_b : watch_c).seen;
        int last = -1;
        for (const auto& [frame, snapshot] : own)
            if (seen.count(frame))
                last = frame;
        ASSERT_GE(last, observed.back() - 2);
        EXPECT_EQ(own.at(last).origin, seen[last].origin);
        EXPECT_EQ(drawn(own.at(last).entities), drawn(seen[last].entities));
        // Its own numbering, one packet after the other.
        const std::vector<Packet_Header>& got = o->netchan()->received;
        int gaps = 0;
        for (std::size_t i = got.size() - 20; i < got.size(); ++i)
            if ((got[i].sequence & 0x7FFFFFFFu) != (got[i - 1].sequence & 0x7FFFFFFFu) + 1)
                ++gaps;
        EXPECT_EQ(gaps, 0);
    }
    EXPECT_FALSE(has_print(b, "Proxy State:"));

    a.say(".disconnect");
    for (Client* o : {&b, &c})
        EXPECT_TRUE(run_until([&] { return has_print(*o, "Observed Player left the Server"); }, 10000))
            << proxy.process.output();
    b.disconnect();
    c.disconnect();
    a.disconnect();
    s.run_for(300);
}

// The observed player's server stops (SIGSTOP) for eleven seconds: the
// observer is sent back with "Observed Player is timing out!".
TEST(Q2proObservers, SilentServerTimesTheObserverOut)
{
    SKIP_WITHOUT_Q2PRO();
    Q2pro_Server server;
    ASSERT_TRUE(server.start()) << server.output();
    Proxy_Process proxy;
    ASSERT_TRUE(proxy.start("q2pro_observer_timeout", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    Client a(proxy.port, named("Alpha", 4301));
    Client b(proxy.port, named("Bravo", 4302));
    Session s{server, proxy, {&a, &b}};
    a.connect();
    ASSERT_TRUE(s.run_until([&] { return a.in_game() && a.frames.size() > 5; }, 20000)) << proxy.process.output();
    b.connect();
    ASSERT_TRUE(s.run_until([&] { return b.netchan() != nullptr && b.netchan()->incoming_sequence() >= 3; }, 10000));
    b.say(".listclients");
    ASSERT_TRUE(s.run_until([&] { return listed_id(b, "Bravo") > 0; }, 5000));
    b.say(".observe " + std::to_string(listed_id(b, "Bravo") - 1));
    const std::size_t before = b.frames.size();
    ASSERT_TRUE(s.run_until([&] { return b.serverdata_count > 1 && b.frames.size() > before + 10; }, 20000))
        << exchange(b);
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);
    const bool timed_out = s.run_until([&] { return has_print(b, "Observed Player is timing out!"); }, 16000);
    kill(server.pid(), SIGCONT);
    EXPECT_TRUE(timed_out) << proxy.process.output();
    b.disconnect();
    a.disconnect();
    s.run_for(300);
}
