// The dispatcher's reply rule and the connection and client commands, run
// through execute_command for clients put straight into the client table.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_fixture.h"
#include "commands/connection_commands.h"
#include "commands/dispatcher.h"
#include "core/game_launch.h"
#include "quake2/game_data.h"

namespace {

void run(int id, const char* argument)
{
    std::string copy = argument != nullptr ? argument : "";
    execute_command(id, argument != nullptr ? copy.data() : nullptr);
}

// Waits until the client's last look-up, abandoned or not, has ended.
void wait_lookup_ended(const Client_Profile* p)
{
    for (int i = 0; i < 500 && resolver_busy(p); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Waits until no look-up of any client is running, those that earlier
// cases gave up included: their threads end in their own time.
void wait_no_lookups()
{
    for (int i = 0; i < 500 && lookups_running() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A name look-up that waits until the test lets it end.
std::atomic<bool> lookup_released{false};
u32 held_lookup(const char*)
{
    while (!lookup_released.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return inet_addr("127.0.0.1");
}

// Installs held_lookup for a test and, however the test ends, lets every
// held look-up go and puts the system's resolver and the client limit back,
// so no later case meets a look-up that never ends.
struct Held_Lookups {
    Held_Lookups()
    {
        lookup_released = false;
        resolve_ipv4 = held_lookup;
    }
    ~Held_Lookups()
    {
        lookup_released = true;
        wait_no_lookups();
        resolve_ipv4 = platform_resolve_ipv4;
        PROXY_MAX_CLIENTS = limit;
    }
    Held_Lookups(const Held_Lookups&) = delete;
    Held_Lookups& operator=(const Held_Lookups&) = delete;
    const u8 limit = PROXY_MAX_CLIENTS;
};

} // namespace

TEST_F(Command_Test, ReplyRuleAndUnknownIds)
{
    struct Case {
        int id;
        u8 echo;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {151, 1, {}},                               // no id of the tables
        {-1, 1, {}},
        {151, 0, {}},
        {34, 1, {"no Location File active!\n"}},     // mark before any map
        {59, 1, {"SYNTAX: .follow cid\nget the client id by using the\n.listclients command"}},
        {124, 1, {"not connecting a server!\n"}},
        {124, 0, {}},                               // a refusal obeys echo
    };
    for (const Case& c : cases) {
        clear_queues(first);
        first->settings.echo = c.echo;
        run(c.id, nullptr);
        EXPECT_EQ(proxy_messages(first), c.shown) << c.id;
    }
    // The connect family shares its bodies between the two games.
    EXPECT_EQ(command_body(94), command_body(122));
    EXPECT_EQ(command_body(97), command_body(125));
    EXPECT_NE(command_body(95), command_body(123));
    EXPECT_EQ(command_body(151), nullptr);
    EXPECT_EQ(command_body(-1), nullptr);
}

// The start-up check passes the program's own tables and names the first
// id a table leaves without a body, in the start-up error form.
TEST(CommandBodies, StartUpCheckNamesTheFirstIdWithoutABody)
{
    static std::vector<int> missing;
    struct Case {
        std::vector<int> missing;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{0}, "\nERROR: command id 0 has no body\n\n"},
        {{150}, "\nERROR: command id 150 has no body\n\n"},
        {{122, 77}, "\nERROR: command id 77 has no body\n\n"},
    };
    for (const Case& c : cases) {
        missing = c.missing;
        auto lookup = [](int id) -> Command_Body {
            return std::find(missing.begin(), missing.end(), id) != missing.end() ? nullptr : command_body(id);
        };
        testing::internal::CaptureStdout();
        const bool whole = every_command_has_a_body(lookup);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown);
        EXPECT_EQ(whole, c.missing.empty()) << c.shown;
    }
    testing::internal::CaptureStdout();
    EXPECT_TRUE(every_command_has_a_body());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Command_Test, ArgumentInTheSharedBuffer)
{
    first->settings.echo = 1;
    // The intermission calls pass the buffer itself: an empty argument.
    std::snprintf(buffer, buffer_size, "%s", "7 lost text");
    execute_command(57, buffer);
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"->all(0):\n"});
    // The proxy chat's argument at byte 1000 of the buffer survives the
    // answer written into the buffer.
    clear_queues(first);
    std::snprintf(buffer + 1000, buffer_size - 1000, "%s", "0 hello there");
    execute_command(57, buffer + 1000);
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"->all(0): hello there\n"});
}

TEST_F(Command_Test, ConnectWithAddress)
{
    struct Case {
        u8 game;
        u8 state;
        const char* argument;
        const char* ip;
        int port;
        u8 state_after;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {0, CLIENT_CONNECTED, "10.1.2.3", "10.1.2.3", 27500, CLIENT_CONNECTED, {}},
        {1, CLIENT_CONNECTED, "10.1.2.3", "10.1.2.3", 27910, CLIENT_CONNECTED, {}},
        {0, CLIENT_CONNECTED, "10.1.2.3:27501", "10.1.2.3", 27501, CLIENT_CONNECTED, {}},
        {0, CLIENT_CONNECTING_SERVER, "10.1.2.3:1", "10.1.2.3", 1, CLIENT_CONNECTED, {}},
        {1, CLIENT_CONNECTED_TO_SERVER, "10.1.2.3", "10.1.2.3", 27910, CLIENT_DISCONNECTING_SERVER,
         {"disconnecting ...\n"}},
    };
    for (const Case& c : cases) {
        remove_all_clients();
        Client_Profile* p = add_test_client(27002, c.game);
        p->menu_on = 0;
        p->settings.echo = 1;
        serve(p);
        set_state(p, c.state);
        run(c.game == 1 ? 94 : 122, c.argument);
        EXPECT_EQ(p->connect_pending, 1) << c.argument;
        EXPECT_EQ(p->connect_addr.sin_addr.s_addr, inet_addr(c.ip)) << c.argument;
        EXPECT_EQ(ntohs(p->connect_addr.sin_port), c.port) << c.argument;
        EXPECT_EQ(p->state, c.state_after) << c.argument;
        if (c.state_after == CLIENT_DISCONNECTING_SERVER) {
            EXPECT_EQ(p->drop_count, 3);
        }
        EXPECT_EQ(proxy_messages(p), c.shown) << c.argument;
        EXPECT_EQ(p->resolving, 0);
    }
}

TEST_F(Command_Test, ConnectWithHostNameAndStopResolve)
{
    first->settings.echo = 1;
    run(122, "localhost:27777");
    EXPECT_EQ(first->resolving, 1);
    EXPECT_EQ(first->connect_pending, 0);
    EXPECT_STREQ(first->resolve_host, "localhost");
    EXPECT_EQ(ntohs(first->connect_addr.sin_port), 27777);
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"resolving ...\n"});

    // A second name while the first is resolved changes nothing.
    clear_queues(first);
    set_state(first, CLIENT_CONNECTED_TO_SERVER);
    run(122, "otherhost");
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"you are already resolving an ip!\n"});
    EXPECT_EQ(first->state, CLIENT_CONNECTED_TO_SERVER);
    EXPECT_STREQ(first->resolve_host, "localhost");

    // The resolver thread finds the loopback address.
    for (int i = 0; i < 500 && !collect_resolver_result(first); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(first->resolved, 1);
    EXPECT_EQ(first->connect_addr.sin_addr.s_addr, inet_addr("127.0.0.1"));

    clear_queues(first);
    run(126, nullptr);
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"not resolving an ip!\n"});
    set_state(first, CLIENT_CONNECTED);
    run(122, "localhost");
    clear_queues(first);
    run(126, nullptr);
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"resolving of 'localhost' stopped!\n"});
    EXPECT_EQ(first->resolving, 0);
    // The stopped look-up's thread is this case's own: it ends here.
    wait_lookup_ended(first);
}

// While a host name is looked up, a second name is refused and leaves the
// pending connect (its port included) alone; a dotted address replaces the
// look-up, so its late result cannot take the player elsewhere.
TEST_F(Command_Test, ConnectWhileANameIsLookedUp)
{
    first->settings.echo = 1;
    struct Case {
        const char* argument;
        const char* ip;  // null: no address stored yet
        int port;
        u8 resolving;
        u8 pending;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"otherhost", nullptr, 27777, 1, 0, {"you are already resolving an ip!\n"}},
        {"otherhost:27600", nullptr, 27777, 1, 0, {"you are already resolving an ip!\n"}},
        {"10.1.2.3:27501", "10.1.2.3", 27501, 0, 1, {}},
    };
    for (const Case& c : cases) {
        stop_resolver(first);
        wait_lookup_ended(first);
        first->connect_pending = 0;
        first->connect_addr = sockaddr_in{};
        run(122, "localhost:27777");
        ASSERT_EQ(first->resolving, 1);
        clear_queues(first);
        run(122, c.argument);
        EXPECT_EQ(ntohs(first->connect_addr.sin_port), c.port) << c.argument;
        if (c.ip != nullptr) {
            EXPECT_EQ(first->connect_addr.sin_addr.s_addr, inet_addr(c.ip)) << c.argument;
        }
        EXPECT_EQ(first->resolving, c.resolving) << c.argument;
        EXPECT_EQ(first->connect_pending, c.pending) << c.argument;
        EXPECT_STREQ(first->resolve_host, "localhost") << c.argument;
        EXPECT_EQ(proxy_messages(first), c.shown) << c.argument;
    }
    // The abandoned look-up never reaches the profile.
    EXPECT_FALSE(collect_resolver_result(first));
    EXPECT_EQ(first->connect_addr.sin_addr.s_addr, inet_addr("10.1.2.3"));

    // A finished look-up not yet connected to is dropped the same way, so
    // it cannot start a second connect once the player is back.
    wait_lookup_ended(first);
    run(122, "localhost:27777");
    for (int i = 0; i < 500 && !collect_resolver_result(first); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(first->resolved, 1);
    run(122, "10.1.2.3:27501");
    EXPECT_EQ(first->resolved, 0);
    EXPECT_EQ(first->connect_pending, 1);
}

TEST_F(Command_Test, ConnectWithoutArgument)
{
    first->settings.echo = 1;
    run(122, nullptr);
    first->server_addr = address("10.9.8.7", 27500);
    set_state(first, CLIENT_CONNECTED_TO_SERVER);
    run(122, nullptr);
    first->settings.echo = 0;  // not a query: echo decides
    run(122, nullptr);
    EXPECT_EQ(proxy_messages(first),
              (std::vector<std::string>{"last server ip: 0.0.0.0:0\n", "connected to server 10.9.8.7:27500\n"}));
}

TEST_F(Command_Test, DisconnectStopConnectReconnect)
{
    first->settings.echo = 0;
    proxy_menu = 1;
    autoconnect = 1;
    first->menu_on = 0;
    first->server_is_proxy = 1;
    first->chain_length = 3;
    first->chain_position = 2;
    set_state(first, CLIENT_CONNECTED_TO_SERVER);
    run(123, nullptr);
    EXPECT_EQ(first->state, CLIENT_DISCONNECTING_SERVER);
    EXPECT_EQ(first->drop_count, 3);
    EXPECT_EQ(autoconnect, 0);
    EXPECT_EQ(first->server_is_proxy, 0);
    EXPECT_EQ(first->chain_length, 1);
    EXPECT_EQ(first->chain_position, 0);
    EXPECT_EQ(first->menu_on, 1);
    // The link line is always shown; "disconnecting" obeys echo.
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"Linked to 1 Wexal\n"});

    // A client that is itself a proxy is told the chain length instead.
    clear_queues(first);
    first->client_is_proxy = 1;
    set_state(first, CLIENT_CONNECTED_TO_SERVER);
    run(123, nullptr);
    EXPECT_EQ(to_client(first), std::vector<std::string>{std::string("\x7E\x01", 2)});
    first->client_is_proxy = 0;

    first->settings.echo = 1;
    struct Case {
        int id;
        u8 state;
        u8 state_after;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {123, CLIENT_CONNECTED, CLIENT_CONNECTED, "not connected to a server!\n"},
        {124, CLIENT_CONNECTING_SERVER, CLIENT_CONNECTED, "stopped connecting ...\n"},
        {124, CLIENT_CONNECTED, CLIENT_CONNECTED, "not connecting a server!\n"},
        {125, CLIENT_CONNECTED, CLIENT_CONNECTED, "no Server to reconnect to!\n"},
    };
    for (const Case& c : cases) {
        clear_queues(first);
        autoconnect = 1;
        set_state(first, c.state);
        run(c.id, nullptr);
        EXPECT_EQ(first->state, c.state_after) << c.id;
        EXPECT_EQ(proxy_messages(first), std::vector<std::string>{c.shown}) << c.id;
        if (c.id == 124 && c.state == CLIENT_CONNECTING_SERVER) {
            EXPECT_EQ(autoconnect, 0);
        }
    }

    // Reconnect from the proxy: only the pending connect to the last server.
    first->server_addr = address("10.9.8.7", 27500);
    clear_queues(first);
    run(125, nullptr);
    EXPECT_EQ(first->connect_pending, 1);
    EXPECT_EQ(first->connect_addr.sin_addr.s_addr, first->server_addr.sin_addr.s_addr);
    EXPECT_EQ(first->connect_addr.sin_port, first->server_addr.sin_port);
    EXPECT_EQ(first->state, CLIENT_CONNECTED);
    EXPECT_TRUE(proxy_messages(first).empty());
    // Reconnect while playing leaves the server first.
    set_state(first, CLIENT_CONNECTED_TO_SERVER);
    run(125, nullptr);
    EXPECT_EQ(first->state, CLIENT_DISCONNECTING_SERVER);
    EXPECT_EQ(first->drop_count, 3);
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"disconnecting ...\n"});
}

TEST_F(Command_Test, Quake2Password)
{
    remove_all_clients();
    Client_Profile* p = add_test_client(27003, 1);
    p->menu_on = 0;
    serve(p);
    p->settings.echo = 0;
    run(93, nullptr);  // a query is shown whatever echo says
    run(93, "s3cret");
    EXPECT_STREQ(p->q2_data->password, "s3cret");
    run(93, nullptr);
    run(93, "off");
    EXPECT_EQ(p->q2_data->password, nullptr);
    EXPECT_EQ(proxy_messages(p),
              (std::vector<std::string>{"no Quake2 Server Password set!\n",
                                        "Quake2 Server Password : '******'\nuse .password off to clear a set password!\n"}));
}

// The answer hides the password behind one star for each of its
// characters, however long it is.
TEST_F(Command_Test, Quake2PasswordStarsCountEveryCharacter)
{
    remove_all_clients();
    Client_Profile* p = add_test_client(27003, 1);
    p->menu_on = 0;
    p->settings.echo = 1;
    serve(p);
    for (std::size_t n : {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{600}}) {
        clear_queues(p);
        run(93, std::string(n, 'x').c_str());
        EXPECT_EQ(proxy_messages(p), std::vector<std::string>{"Quake2 Server Password : '" + std::string(n, '*') +
                                                              "'\nuse .password off to clear a set password!\n"})
            << n;
    }
}

// The password goes into the stored userinfo, which the next connect to a
// server sends; "off" takes it out again. The text stays in its quotes and
// the marker pair stays whole.
TEST_F(Command_Test, Quake2PasswordReachesTheStoredUserinfo)
{
    remove_all_clients();
    Client_Profile* p = add_test_client(27003, 1);
    p->menu_on = 0;
    serve(p);
    std::snprintf(p->userinfo, sizeof p->userinfo, "%s", "\"\\name\\Alice\\Wexal2\\V0.50\"");
    run(93, "s3cret");
    EXPECT_STREQ(p->userinfo, "\"\\name\\Alice\\Wexal2\\V0.50\\password\\s3cret\"");
    run(93, "other");
    EXPECT_STREQ(p->userinfo, "\"\\name\\Alice\\Wexal2\\V0.50\\password\\other\"");
    run(93, "off");
    EXPECT_STREQ(p->userinfo, "\"\\name\\Alice\\Wexal2\\V0.50\"");
}

TEST_F(Command_Test, SayToOtherClients)
{
    Client_Profile* other = add_test_client(27004, 0);
    std::snprintf(first->name, sizeof first->name, "%s", "Alice");
    std::snprintf(other->name, sizeof other->name, "%s", "Bob");
    serve(first);
    first->settings.echo = 1;
    const std::string to_bob = std::to_string(other->client_id) + " hi";
    const std::string to_self = std::to_string(first->client_id) + " hi";
    struct Case {
        const char* argument;
        u8 other_state;
        u8 other_is_proxy;
        u8 say_to_playing;
        std::vector<std::string> sender;
        std::vector<std::string> receiver;
    };
    const std::vector<Case> cases = {
        {"0 hi", CLIENT_CONNECTED, 0, 0, {"->all(1): hi\n"}, {"{Alice}: hi\n"}},
        {"0 hi", CLIENT_CONNECTED, 1, 0, {"->all(1): hi\n"}, {"{1:Alice}: hi\n"}},
        {"0 hi", CLIENT_CONNECTED_TO_SERVER, 0, 0, {"->all(0): hi\n"}, {}},
        {to_bob.c_str(), CLIENT_CONNECTED, 0, 0, {"->Bob: hi\n"}, {"[Alice]: hi\n"}},
        {to_bob.c_str(), CLIENT_CONNECTED, 1, 0, {"->Bob: hi\n"}, {"[1:Alice]: hi\n"}},
        {to_bob.c_str(), CLIENT_CONNECTED_TO_SERVER, 0, 0, {}, {}},
        {to_bob.c_str(), CLIENT_CONNECTED_TO_SERVER, 0, 1, {"->Bob: hi\n"}, {"[Alice]: hi\n"}},
        {to_bob.c_str(), CLIENT_DISCONNECTING_PROXY, 0, 0, {"client is unavailable ...\n"}, {}},
        {to_self.c_str(), CLIENT_CONNECTED, 0, 0, {"you wisper something to yourself ...\n"}, {}},
        {"999 hi", CLIENT_CONNECTED, 0, 0, {"unknown client id!\n"}, {}},
        {nullptr, CLIENT_CONNECTED, 0, 0,
         {"SYNTAX: .say cid text\nget the client id by using the\n.listclients command\n"}, {}},
    };
    for (const Case& c : cases) {
        clear_queues(first);
        clear_queues(other);
        other->state = c.other_state;
        other->client_is_proxy = c.other_is_proxy;
        first->settings.say_to_playing = c.say_to_playing;
        run(57, c.argument);
        EXPECT_EQ(proxy_messages(first), c.sender) << (c.argument ? c.argument : "null");
        EXPECT_EQ(prints(other, 3), c.receiver) << (c.argument ? c.argument : "null");
    }
}

TEST_F(Command_Test, ListClients)
{
    Client_Profile* other = add_test_client(27005, 0);
    std::snprintf(other->name, sizeof other->name, "%s", "AVeryLongPlayerName");
    other->state = CLIENT_CONNECTED_TO_SERVER;
    other->connect_time = received_packet_time - 185;
    serve(first);
    set_state(first, CLIENT_CONNECTED);
    first->settings.echo = 0;  // the list is always shown
    run(47, nullptr);
    const std::string underline = "\x1D" + std::string(10, '\x1E') + "\x1F \x1D" + std::string(3, '\x1E') + "\x1F \x1D" +
                                  std::string(11, '\x1E') + "\x1F \x1D" + std::string(2, '\x1E') + "\x1F";
    char row1[64], row2[64];
    std::snprintf(row1, sizeof row1, "Unnamed     % 5d Connected   P    0\n", static_cast<int>(first->client_id));
    std::snprintf(row2, sizeof row2, "AVeryLongPla% 5d Connected   S    3\n", static_cast<int>(other->client_id));
    // The header is a proxy message, the rows plain prints at level 2.
    EXPECT_EQ(prints(first, 2),
              (std::vector<std::string>{"Client       ID    State         Time\n" + underline + "\n", row1, row2}));
    const std::vector<std::string> records = to_client(first);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(static_cast<u8>(records[0][2]) & 0x80, 0);  // highlighted
    EXPECT_EQ(static_cast<u8>(records[1][2]) & 0x80, 0);
    for (u8 s = 0; s < 8; ++s)
        EXPECT_EQ(std::strlen(client_state_label(s)), 13u) << int(s);
}

TEST_F(Command_Test, WayTellsTheRoute)
{
    qw_port = 27500;
    first->server_socket_addr = address("0.0.0.0", 28001);
    first->server_addr = address("10.9.8.7", 27501);
    run(86, nullptr);
    EXPECT_EQ(to_server(first),
              std::vector<std::string>{std::string("\x04say 127.0.0.1:27001 -> 27500 -> 28001 -> 10.9.8.7:27501") +
                                       std::string(1, '\0')});
    EXPECT_TRUE(to_client(first).empty());
    // Through a chain the next proxy up adds its own route.
    clear_queues(first);
    first->server_is_proxy = 1;
    run(86, nullptr);
    ASSERT_EQ(to_server(first).size(), 2u);
    EXPECT_EQ(to_server(first)[1], std::string("\x79\x01.way\0", 7));
}

// " [ok]": the proxy started the game, knows it, it still runs, and this is
// its client.
TEST_F(Command_Test, WayVouchesForTheGameTheProxyStarted)
{
    qw_port = 27500;
    first->server_socket_addr = address("0.0.0.0", 28001);
    first->server_addr = address("10.9.8.7", 27501);
    first_client_port = 27001;
    const process_t game = process_start({"/bin/sleep", "30"}, ".");
    ASSERT_NE(game, 0);
    struct Case {
        u8 known;
        u8 already_running;
        u16 first_port;
        bool ok;
    };
    const std::vector<Case> cases = {
        {1, 0, 27001, true},
        {0, 0, 27001, false},
        {1, 1, 27001, false},
        {1, 0, 27002, false},
    };
    for (const Case& c : cases) {
        clear_queues(first);
        proxy_game_pid = game;
        game_started_by_proxy = 1;
        game_is_known = c.known;
        game_already_running = c.already_running;
        first_client_port = c.first_port;
        run(86, nullptr);
        const std::string route = "\x04say 127.0.0.1:27001 -> 27500 -> 28001 -> 10.9.8.7:27501";
        EXPECT_EQ(to_server(first), std::vector<std::string>{route + (c.ok ? " [ok]" : "") + std::string(1, '\0')})
            << int(c.known) << int(c.already_running) << c.first_port;
    }
    kill(static_cast<pid_t>(game), SIGKILL);
    for (int i = 0; i < 100 && process_running(game); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    clear_queues(first);
    first_client_port = 27001;
    run(86, nullptr);
    EXPECT_EQ(to_server(first)[0].find("[ok]"), std::string::npos);
    EXPECT_EQ(proxy_game_pid, 0);
    game_started_by_proxy = game_is_known = 0;
    game_already_running = 1;
}

// A look-up that was given up (".stopresolve", a dotted ".connect", a new
// handshake) still holds the client's resolver until its thread has ended:
// a client can never have more than one look-up running.
TEST_F(Command_Test, AnAbandonedLookupHoldsTheResolverUntilItEnds)
{
    first->settings.echo = 1;
    // The count below is of this case's look-ups alone.
    wait_no_lookups();
    const Held_Lookups held;
    const int before = lookups_running();
    struct Case {
        const char* what;
        void (*abandon)(Client_Profile*);
    };
    const std::vector<Case> cases = {
        {".stopresolve", [](Client_Profile*) { run(126, nullptr); }},
        {"dotted .connect", [](Client_Profile*) { run(122, "10.1.2.3:27501"); }},
        {"new handshake", [](Client_Profile* p) { init_client(p); }},
    };
    for (const Case& c : cases) {
        lookup_released = false;
        run(122, "slowhost:27777");
        ASSERT_EQ(first->resolving, 1) << c.what;
        c.abandon(first);
        EXPECT_EQ(first->resolving, 0) << c.what;
        first->connect_addr = sockaddr_in{};
        clear_queues(first);
        for (int i = 0; i < 3; ++i)
            run(122, "otherhost");
        EXPECT_EQ(proxy_messages(first), std::vector<std::string>(3, "resolver busy, try again later!\n")) << c.what;
        EXPECT_EQ(first->resolving, 0) << c.what;
        EXPECT_EQ(first->connect_addr.sin_port, 0) << c.what;  // the target stays as it was
        EXPECT_EQ(lookups_running(), before + 1) << c.what;
        lookup_released = true;
        wait_lookup_ended(first);
        clear_queues(first);
        run(122, "otherhost");
        EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"resolving ...\n"}) << c.what;
        wait_lookup_ended(first);
        stop_resolver(first);
    }
    // The look-ups of all clients together are bounded by the client limit,
    // those of removed clients included.
    lookup_released = false;
    PROXY_MAX_CLIENTS = static_cast<u8>(lookups_running() + 1);
    Client_Profile* leaving = add_test_client(27003, 0);
    Client_Profile* second = add_test_client(27002, 0);
    EXPECT_TRUE(start_resolver(leaving, "slowhost"));
    remove_client(leaving->table_index);
    EXPECT_FALSE(start_resolver(second, "slowhost"));
    EXPECT_EQ(second->resolving, 0);
    lookup_released = true;
    for (int i = 0; i < 500 && lookups_running() > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(start_resolver(second, "slowhost"));
    wait_lookup_ended(second);
}
