// Classification, dispatch, admission and the once-a-second time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include <dirent.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/client_blocks.h"
#include "core/common.h"
#include "core/queues.h"
#include "core/udp.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "core_fixture.h"
#include "services/ip_lists.h"
#include "support/process.h"

TEST(MainLoop, ClassifiesConnectionlessKeywords)
{
    struct Case {
        std::string text;
        u32 id;
    };
    const std::vector<Case> cases = {
        {"getchallenge\n", 512},   {"challenge 123", 513},       {"challengeResponse 5", 513},
        {"connect 28 1 2", 514},   {"connectResponse", 514},     {"client_connect", 515},
        {"print\nhello", 516},     {"info 34", 517},             {"info\n", 518},
        {"info", 0},               {"status\n", 519},            {"ping", 520},
        {"heartbeat 27910", 521},  {"d\n", 522},                 {"d", 0},
        {"c123456", 525},          {"cfoo", 525},                {"j", 526},
        {"n", 527},                {"kill", 528},                {"rcon pw status", 529},
        {"rcon", 0},               {"getinfo xxx", 0},           {"", 0},
        {"Status", 0},
    };
    EXPECT_EQ(std::size(cl_messages), 18u);
    for (const Case& c : cases) {
        std::string d = connectionless(c.text);
        EXPECT_EQ(analyse_connectionless(d.data(), static_cast<int>(d.size())), c.id) << c.text;
    }
    // The keyword must lie inside the datagram, not in whatever follows it.
    char stale[] = "\xff\xff\xff\xffping";
    EXPECT_EQ(analyse_connectionless(stale, 6), 0u);
}

TEST(MainLoop, TimesOutSilentClientsAndSilentServers)
{
    received_packet_time = 1000000;
    Client_Profile* a = add_test_client(40001);  // silent for 30 s: stays
    Client_Profile* b = add_test_client(40002);  // silent for 31 s: removed
    Client_Profile* c = add_test_client(40003);  // right behind b, also 31 s: removed
    Client_Profile* d = add_test_client(40004);  // relaying, server silent for 31 s
    Client_Profile* e = add_test_client(40005, 2);  // Quake 3: no server time-out
    Client_Profile* f = add_test_client(40006, 1);  // Quake 2, relaying, server silent for 31 s
    u32 a_id = a->client_id, d_id = d->client_id;
    (void)e;
    received_packet_time += 31;
    a->last_client_time = received_packet_time - 30;
    b->last_client_time = received_packet_time - 31;
    c->last_client_time = received_packet_time - 31;
    d->last_client_time = received_packet_time;
    d->state = CLIENT_CONNECTED_TO_SERVER;
    d->last_server_time = received_packet_time - 31;
    d->in_game = 1;
    e->last_client_time = received_packet_time;
    e->state = CLIENT_CONNECTED_TO_SERVER;
    e->last_server_time = received_packet_time - 31;
    f->last_client_time = received_packet_time;
    f->state = CLIENT_CONNECTED_TO_SERVER;
    f->last_server_time = received_packet_time - 31;
    f->in_game = 1;
    f->menu_on = 0;  // went off when the server's world began
    proxy_menu = 1;
    check_client_timeouts();
    ASSERT_EQ(connected_clients, 4);
    EXPECT_EQ(clients[0]->client_id, a_id);
    EXPECT_EQ(clients[1]->client_id, d_id);
    EXPECT_EQ(clients[2], e);
    EXPECT_EQ(clients[3], f);
    EXPECT_EQ(clients[4], nullptr);
    // The relaying client goes back to the proxy, is brought into the
    // proxy's world (its menu map) as after a server's disconnect, and is
    // told why behind the stufftext that starts the way back.
    EXPECT_EQ(d->state, CLIENT_CONNECTED);
    EXPECT_EQ(d->in_game, 0);
    auto record = [](const std::string& body) {
        return std::string(1, static_cast<char>(body.size())) + '\0' + body;
    };
    const std::string expected =
        record(std::string("\x09") + "changing;cmd new\n" + '\0') + std::string(10, '\0') +
        record(std::string("\x09") + "say .menu_startup\n" + '\0') +
        record(std::string("\x08\x02") +
               "\xd3\xe5\xf2\xf6\xe5\xf2\xa0\xf4\xe9\xed\xe5\xef\xf5\xf4\xa0\xe4\xe5\xf4\xe5\xe3\xf4\xe5\xe4\xa0"
               "\xae\xae\xae\x0a" +
               '\0');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d->client_queue), d->client_queue_length), expected);
    EXPECT_EQ(e->state, CLIENT_CONNECTED_TO_SERVER);
    EXPECT_EQ(e->client_queue_length, 0);
    // A Quake 2 player the same way, with the game's own words.
    EXPECT_EQ(f->state, CLIENT_CONNECTED);
    EXPECT_EQ(f->in_game, 0);
    EXPECT_EQ(f->menu_on, 1);
    const std::string expected_q2 =
        record(std::string("\x0a\x02") +
               "\xd3\xe5\xf2\xf6\xe5\xf2\xa0\xf4\xe9\xed\xe5\xef\xf5\xf4\xa0\xe4\xe5\xf4\xe5\xe3\xf4\xe5\xe4\xa0"
               "\xae\xae\xae\x0a" +
               '\0') +
        record(std::string("\x0b") + "cmd new\n" + '\0') + std::string(10, '\0') +
        record(std::string("\x0b") + "cmd say .menu_startup\n" + '\0');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(f->client_queue), f->client_queue_length), expected_q2);
    remove_all_clients();
}

// A relayed player whose server's port no longer answers (the server has
// gone: the system reports the port unreachable on the socket fixed to it)
// is back with the proxy at the next second's check, with the time-out's
// words, whether the wait or the next send heard it; one whose server is
// silent but there waits for the time-out, and one still connecting keeps
// asking for a challenge.
TEST(MainLoop, AServerWhosePortNoLongerAnswersIsGoneAtOnce)
{
    struct Case {
        const char* name;
        u8 game;
        u8 state;
        bool server_there;
        bool heard_by_the_wait;  // else by the next send
        u8 state_after;
    };
    const std::vector<Case> cases = {
        {"QuakeWorld, heard by the wait", 0, CLIENT_CONNECTED_TO_SERVER, false, true, CLIENT_CONNECTED},
        {"QuakeWorld, heard by the next send", 0, CLIENT_CONNECTED_TO_SERVER, false, false, CLIENT_CONNECTED},
        {"Quake 2, heard by the wait", 1, CLIENT_CONNECTED_TO_SERVER, false, true, CLIENT_CONNECTED},
        {"Quake 2, heard by the next send", 1, CLIENT_CONNECTED_TO_SERVER, false, false, CLIENT_CONNECTED},
        {"a silent server that is there", 0, CLIENT_CONNECTED_TO_SERVER, true, true, CLIENT_CONNECTED_TO_SERVER},
        {"a server not up yet while connecting", 1, CLIENT_CONNECTING_SERVER, false, true, CLIENT_CONNECTING_SERVER},
    };
    proxy_menu = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received_packet_time = monotonic_seconds();
        auto server = std::make_unique<Test_Udp>();
        const int server_port = server->port();
        if (!c.server_there)
            server.reset();
        Client_Profile* p = add_test_client(40101, c.game);
        p->server_socket = get_and_bind_socket(0, &p->server_socket_addr, 8192);
        ASSERT_NE(p->server_socket, no_socket);
        ASSERT_TRUE(watch_server_socket(p));
        p->server_addr = loopback(server_port);
        p->state = c.state;
        p->in_game = 1;
        p->menu_on = 0;
        u8 move[12] = {1, 0, 0, 0, 0, 0, 0, 0, 0x39, 0x30, 1, 0};
        send_to_game_server(p, move, sizeof move);
        if (c.heard_by_the_wait) {
            EXPECT_EQ(udp_receive(), nullptr);  // nothing came, but the system spoke
        } else {
            // The system's answer comes within a moment on the loopback.
            pollfd wait{p->server_socket, POLLIN, 0};
            poll(&wait, 1, 1000);
            send_to_game_server(p, move, sizeof move);
        }
        p->client_queue_length = 0;
        check_client_timeouts();
        ASSERT_EQ(connected_clients, 1);
        EXPECT_EQ(p->state, c.state_after);
        const std::string queued(reinterpret_cast<char*>(p->client_queue), p->client_queue_length);
        EXPECT_EQ(queued.find("\xd3\xe5\xf2\xf6\xe5\xf2\xa0\xf4\xe9\xed\xe5\xef\xf5\xf4") != std::string::npos,
                  c.state_after == CLIENT_CONNECTED)
            << "Server timeout detected ...";
        // Told once: the next second's check leaves the player where he is.
        if (c.state_after == CLIENT_CONNECTED) {
            p->state = CLIENT_CONNECTED_TO_SERVER;
            check_client_timeouts();
            EXPECT_EQ(p->state, CLIENT_CONNECTED_TO_SERVER);
        }
        remove_all_clients();
    }
}

// A relayed client whose server is a proxy of this kind waits longer for
// it than for a game server, some seconds more for each proxy above: the
// top proxy's time-out brings the player back and keeps the chain, where
// the proxies below timing out at the same moment ended it.
TEST(MainLoop, AServerThatIsAProxyIsGivenMoreTimeForEachProxyAbove)
{
    struct Case {
        const char* what;
        u8 server_is_proxy;
        u8 chain_length;
        u8 chain_position;
        u32 silent;
        bool back;
    };
    const std::vector<Case> cases = {
        {"a game server, 31 s", 0, 1, 0, 31, true},
        {"a game server above the middle of a chain, 31 s", 0, 3, 2, 31, true},
        {"one proxy above, 31 s", 1, 2, 0, 31, false},
        {"one proxy above, 35 s", 1, 2, 0, 35, false},
        {"one proxy above, 36 s", 1, 2, 0, 36, true},
        {"a proxy not yet counted, 35 s", 1, 1, 0, 35, false},
        {"a proxy not yet counted, 36 s", 1, 1, 0, 36, true},
        {"the middle of three, 36 s", 1, 3, 1, 36, true},
        {"the bottom of three, 36 s", 1, 3, 0, 36, false},
        {"the bottom of three, 40 s", 1, 3, 0, 40, false},
        {"the bottom of three, 41 s", 1, 3, 0, 41, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        received_packet_time = 2000000;
        Client_Profile* p = add_test_client(40001);
        p->state = CLIENT_CONNECTED_TO_SERVER;
        p->in_game = 1;
        p->server_is_proxy = c.server_is_proxy;
        p->chain_length = c.chain_length;
        p->chain_position = c.chain_position;
        p->last_client_time = received_packet_time;
        p->last_server_time = received_packet_time - c.silent;
        check_client_timeouts();
        ASSERT_EQ(connected_clients, 1);
        EXPECT_EQ(p->state, c.back ? CLIENT_CONNECTED : CLIENT_CONNECTED_TO_SERVER);
        EXPECT_EQ(p->in_game, c.back ? 0 : 1);
        remove_all_clients();
    }
}

TEST(MainLoop, DispatchIgnoresOrFlagsWrongStates)
{
    Client_Profile* p = add_test_client(40001, 0);
    struct Case {
        u8 game;
        u8 state;
        bool server;
        bool error;
    };
    const std::vector<Case> cases = {
        {0, 6, false, false}, {0, 7, false, false}, {0, 6, true, true},  {0, 7, true, true},
        {1, 6, true, true},   {0, 4, true, false},  {2, 3, false, false}, {0, 9, false, true},
        {0, 1, true, false},
    };
    for (const Case& c : cases) {
        error_string = nullptr;
        received_game = c.game;
        client = p;
        client_state = c.state;
        static char data[] = "\x01\x00\x00\x00";
        received_data = data;
        received_bytes = 4;
        if (c.server)
            game_server_handling();
        else
            game_client_handling();
        EXPECT_EQ(error_string != nullptr, c.error) << int(c.game) << " " << int(c.state) << " " << c.server;
        if (c.error) {
            EXPECT_STREQ(error_string, "unknown proxy mode!!!\n");
        }
    }
    error_string = nullptr;
    remove_all_clients();
}

TEST(MainLoop, AdmissionRefusesBannedSendersAndAFullTable)
{
    int port = free_udp_port();
    ASSERT_TRUE(start_test_proxy(port));
    PROXY_MAX_CLIENTS = 1;
    // The process's first client is the one whose port is kept.
    const u32 first_id = restart_client_ids();
    Test_Udp first, second, banned;
    auto offer = [&](Test_Udp& from, const std::string& bytes) {
        from.send_to(port, bytes);
        Receive_Buffer* slot = receive_from_port(from.port());
        ASSERT_NE(slot, nullptr);
        proxy_handle_datagram(slot);
    };
    // A sequenced datagram and an "info " query from strangers make no client.
    offer(first, std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8));
    offer(first, connectionless("info 34"));
    EXPECT_EQ(connected_clients, 0);
    std::string reply;
    EXPECT_FALSE(first.receive(reply, 200));

    // A challenge request leaves nothing behind; the connect with its
    // challenge makes the client.
    offer(first, connectionless("getchallenge\n"));
    ASSERT_TRUE(first.receive(reply, 2000));
    EXPECT_EQ(reply, connectionless("c" + challenge_for(first.port())));
    EXPECT_EQ(connected_clients, 0);
    offer(first, qw_connect_request(first.port()));
    ASSERT_EQ(connected_clients, 1);
    EXPECT_EQ(clients[0]->client_id, first_id);
    EXPECT_EQ(first_client_port, first.port());
    EXPECT_NE(clients[0]->server_socket, no_socket);
    EXPECT_EQ(clients[0]->state, CLIENT_NEW);

    offer(second, connectionless("getchallenge\n"));
    ASSERT_TRUE(second.receive(reply, 2000));
    EXPECT_EQ(reply, connectionless("n\nWexal2: Sorry, no more Clients allowed!\n"));
    EXPECT_EQ(connected_clients, 1);

    // The ban is looked at before the client limit.
    ip_list_active = 1;
    ASSERT_TRUE(interprete_ip("127.*"));
    ASSERT_TRUE(add_ip(new_ip_list_entry, &ip_ban_list, &ip_ban_list_number));
    offer(banned, connectionless("getchallenge\n"));
    ASSERT_TRUE(banned.receive(reply, 2000));
    EXPECT_EQ(reply, connectionless("n\nWexal2: Sorry you are banned!\n"));
    cleanup_iplist(&ip_ban_list, &ip_ban_list_number);

    // After a removal the next client gets a new id; the first port stays.
    remove_client(0);
    offer(second, qw_connect_request(second.port()));
    ASSERT_EQ(connected_clients, 1);
    EXPECT_EQ(clients[0]->client_id, first_id + 1);
    EXPECT_EQ(first_client_port, first.port());
    remove_all_clients();
    proxy_close();
}

TEST(MainLoop, AListeningSocketTheWaitCannotTakeRefusesTheStart)
{
    static int refused_game = -1;
    struct Case {
        int game;
        std::vector<const char*> announced, not_announced;
    };
    const std::vector<Case> cases = {
        {0, {}, {"QW Proxy - initialised", "Q2 Proxy - initialised", "Q3 Proxy - initialised"}},
        {1, {"QW Proxy - initialised"}, {"Q2 Proxy - initialised", "Q3 Proxy - initialised"}},
        {2, {"QW Proxy - initialised", "Q2 Proxy - initialised"}, {"Q3 Proxy - initialised"}},
    };
    for (const Case& c : cases) {
        const int ports[3] = {free_udp_port(), free_udp_port(), free_udp_port()};
        world_ip = htonl(0x7F000001);
        qw_proxy = q2_proxy = q3_proxy = 1;
        qw_port = static_cast<u16>(ports[0]);
        q2_port = static_cast<u16>(ports[1]);
        q3_port = static_cast<u16>(ports[2]);
        refused_game = c.game;
        watch_listening = [](int game, socket_t s) { return game != refused_game && watch_listening_socket(game, s); };
        wexal_shutdown = 0;
        testing::internal::CaptureStdout();
        const bool started = proxy_setup();
        const std::string out = testing::internal::GetCapturedStdout();
        watch_listening = watch_listening_socket;
        EXPECT_FALSE(started) << c.game;
        EXPECT_EQ(wexal_shutdown, 1) << c.game;
        EXPECT_NE(out.find("\nERROR: couldn't wait on the listening socket (port:" + std::to_string(ports[c.game]) +
                           ")\n\n"),
                  std::string::npos)
            << out;
        for (const char* line : c.announced)
            EXPECT_NE(out.find(line), std::string::npos) << c.game << " " << line << "\n" << out;
        for (const char* line : c.not_announced)
            EXPECT_EQ(out.find(line), std::string::npos) << c.game << " " << line << "\n" << out;
        socket_t refused = c.game == 0 ? qw_client_socket : c.game == 1 ? q2_client_socket : q3_client_socket;
        EXPECT_EQ(refused, no_socket) << c.game;
        proxy_close();
    }
    wexal_shutdown = 0;
    qw_proxy = q2_proxy = q3_proxy = 0;
}

TEST(MainLoop, RemovalKeepsTheTableDense)
{
    Client_Profile* a = add_test_client(40001, 0);
    Client_Profile* b = add_test_client(40002, 1);
    Client_Profile* c = add_test_client(40003, 2);
    const u32 b_id = b->client_id;
    a->settings.groups = own_strdup("ab");
    a->chat_lines[1].text = own_strdup("line");
    b->q2_data->configstrings[5] = own_strdup("maps/q2dm1.bsp");
    b->q2_data->settings.teamskin = own_strdup("male/grunt");
    EXPECT_EQ(c->qw_data, nullptr);
    EXPECT_EQ(c->q2_data, nullptr);
    EXPECT_EQ(c->print_code, 0);
    remove_client(3);
    remove_client(-1);
    EXPECT_EQ(connected_clients, 3);
    remove_client(0);
    ASSERT_EQ(connected_clients, 2);
    EXPECT_EQ(clients[0], b);
    EXPECT_EQ(clients[1], c);
    EXPECT_EQ(clients[2], nullptr);
    EXPECT_EQ(clients[0]->client_id, b_id);
    EXPECT_EQ(find_client_by_id(b_id), 0);
    remove_all_clients();
}

TEST(MainLoop, AdministratorWithoutPasswordOnlyOnThisHost)
{
    struct Case {
        const char* address;
        bool password;
        u8 admin;
    };
    host_ip = inet_addr("192.0.2.7");
    const std::vector<Case> cases = {
        {"127.0.0.1", false, 1}, {"127.1.2.3", false, 1}, {"192.0.2.7", false, 1},
        {"192.0.2.8", false, 0}, {"198.51.100.1", false, 0}, {"127.0.0.1", true, 0},
    };
    for (const Case& c : cases) {
        PROXY_ADMIN_PASSWORD = c.password ? own_strdup("secret") : nullptr;
        Client_Profile p{};
        p.client_addr.sin_addr.s_addr = inet_addr(c.address);
        init_client(&p);
        EXPECT_EQ(p.admin, c.admin) << c.address << " " << c.password;
        delete_qw_game_data(p.qw_data);
        own_free(&PROXY_ADMIN_PASSWORD);
    }
    host_ip = 0;
}

TEST(MainLoop, ResolverResultIsTakenOnceAndAbandonedLookupsAreIgnored)
{
    Client_Profile* p = add_test_client(40001);
    p->connect_addr = loopback(27500);
    start_resolver(p, "localhost");
    EXPECT_EQ(p->resolving, 1);
    for (int i = 0; i < 500 && !collect_resolver_result(p); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(p->resolved, 1);
    EXPECT_EQ(p->resolving, 0);
    EXPECT_EQ(p->connect_addr.sin_addr.s_addr, htonl(0x7F000001));
    EXPECT_EQ(ntohs(p->connect_addr.sin_port), 27500);
    EXPECT_STREQ(p->resolve_host, "localhost");

    // An abandoned look-up, and one whose client is removed at once, never
    // reach the profile (the sanitizer build sees any late write).
    p->resolved = 0;
    start_resolver(p, "localhost");
    stop_resolver(p);
    EXPECT_FALSE(collect_resolver_result(p));
    // The removal does not wait for the look-up: the thread writes only
    // into its own request, which outlives the profile until the thread ends.
    for (int i = 0; i < 500 && resolver_busy(p); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    static std::atomic<bool> release{false};
    release = false;
    resolve_ipv4 = [](const char*) -> u32 {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return htonl(0x7F000009);
    };
    ASSERT_TRUE(start_resolver(p, "held.invalid"));
    std::weak_ptr<Resolve_Request> request = p->resolve_request;
    remove_all_clients();
    {
        const std::shared_ptr<Resolve_Request> held = request.lock();
        ASSERT_NE(held, nullptr);
        EXPECT_FALSE(held->done.load());
    }
    release = true;
    for (int i = 0; i < 500 && !request.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(request.expired());
    EXPECT_EQ(lookups_running(), 0);
    resolve_ipv4 = platform_resolve_ipv4;
}

// Where no thread may be started (the fuzz targets), a look-up runs in the
// caller: the result is there at once and the thread count stays.
TEST(MainLoop, LookupInTheCallerStartsNoThread)
{
    auto threads = [] {
        int n = 0;
        if (DIR* d = opendir("/proc/self/task")) {
            while (dirent* e = readdir(d))
                n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    };
    Client_Profile* p = add_test_client(40001);
    resolve_ipv4 = [](const char*) -> u32 { return htonl(0x7F000005); };
    const auto saved = run_lookup;
    run_lookup = run_lookup_in_caller;
    const int before = threads();
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(start_resolver(p, "somewhere"));
        ASSERT_TRUE(collect_resolver_result(p));
    }
    EXPECT_EQ(threads(), before);
    EXPECT_EQ(p->connect_addr.sin_addr.s_addr, htonl(0x7F000005));
    EXPECT_EQ(lookups_running(), 0);
    run_lookup = saved;
    resolve_ipv4 = platform_resolve_ipv4;
    remove_all_clients();
}
