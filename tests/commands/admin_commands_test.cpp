// The administration commands: the refusal without rights, the IP list
// commands on their files, kick and ban, the administrator password and
// the proxy's counters.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/admin_commands.h"
#include "commands/command_filter.h"
#include "commands/command_fixture.h"
#include "commands/command_tables.h"
#include "commands/dispatcher.h"
#include "core/udp.h"
#include "services/ip_lists.h"
#include "services/kick_ban.h"
#include "support/process.h"

namespace {

void run_typed(const std::string& command)
{
    static char text[512];
    std::snprintf(text, sizeof text, "%s", command.c_str());
    analyse_console_command(text);
}

} // namespace

struct Admin_Test : Command_Test {
    void SetUp() override
    {
        Command_Test::SetUp();
        previous_dir = std::filesystem::current_path();
        dir = make_test_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::current_path(dir);
        cleanup_iplist(&ip_ban_list, &ip_ban_list_number);
        cleanup_iplist(&ip_allow_list, &ip_allow_list_number);
        first->settings.echo = 1;
        std::snprintf(first->name, sizeof first->name, "%s", "boss");
    }
    void TearDown() override
    {
        cleanup_iplist(&ip_ban_list, &ip_ban_list_number);
        cleanup_iplist(&ip_allow_list, &ip_allow_list_number);
        std::filesystem::current_path(previous_dir);
        Command_Test::TearDown();
    }
    std::filesystem::path previous_dir;
    std::string dir;
};

// Every command reserved to the administrator is refused, untouched, for a
// client without the rights.
TEST_F(Admin_Test, RefusedWithoutAdministratorRights)
{
    first->admin = 0;
    set_state(first, CLIENT_CONNECTED);
    int refused = 0;
    auto check_table = [&](const Console_Command* rows, int count) {
        for (int i = 0; i < count; ++i) {
            if (!rows[i].admin_only)
                continue;
            SCOPED_TRACE(rows[i].long_name);
            clear_queues(first);
            run_typed(std::string("say .") + rows[i].long_name + (rows[i].takes_args ? " 1.2.3.4" : ""));
            EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"admin status is required for this operation!\n"});
            EXPECT_TRUE(to_server(first).empty());
            ++refused;
        }
    };
    check_table(proxy_commands.data(), proxy_commands_count);
    check_table(qw_proxy_commands.data(), qw_proxy_commands_count);
    EXPECT_EQ(refused, 16);
    EXPECT_EQ(ip_ban_list_number, 0);
    EXPECT_FALSE(file_exists(dir + "/banip.ini"));
}

// The list commands, one after the other, with what they print, answer and
// write.
TEST_F(Admin_Test, ListCommandsAndTheirFiles)
{
    struct Step {
        int id;
        const char* argument;
        std::vector<std::string> shown;
        const char* ban_file;    // null: not checked
        const char* allow_file;
    };
    const std::string line = plain(proxy_list_ips_line);
    const std::vector<Step> steps = {
        {37, nullptr, {"no ips available!\n"}, nullptr, nullptr},
        {41, nullptr, {"no ips in allow/ban list!\n"}, nullptr, nullptr},
        {39, nullptr, {"SYNTAX: .banip ip\n"}, nullptr, nullptr},
        {39, "10.1.2", {"illegal ip address!\n"}, nullptr, nullptr},
        {39, "10.*", {"ip added to ban list\n"}, "10.*.*.*\n", nullptr},
        {39, "10.1.2.3", {"ip added to ban list\n"}, "10.*.*.*\n10.1.2.3\n", nullptr},
        {38, "10.1.2.3", {"ip removed from ban list\n", "ip added to allow list\n"}, "10.*.*.*\n", "10.1.2.3\n"},
        {38, "10.1.2.3", {"ip is already in the allow list!\n"}, nullptr, nullptr},
        {39, "10.1.2.3", {"ip removed from allow list\n", "ip added to ban list\n"}, "10.*.*.*\n10.1.2.3\n", ""},
        {38, "192.168.*", {"ip added to allow list\n"}, nullptr, "192.168.*.*\n"},
        {37, nullptr,
         {"Allowed IPs       Banned IPs\n" + line + "\n", "192.168.  *.  *    10.  *.  *.  *\n",
          "                   10.  1.  2.  3\n", "1 Allowed IPs listed\n2 Banned IPs listed\n"},
         nullptr, nullptr},
        {40, "1.1.1.1", {"ip not found in allow/ban list\n"}, nullptr, nullptr},
        {40, "10.1.2.3", {"ip deleted from ban list\n"}, "10.*.*.*\n", nullptr},
        {41, nullptr,
         {"allowip.ini deleted - old allow list backuped to 'allowip.bak'!\n",
          "banip.ini deleted - old ban list backuped to 'banip.bak'!\n"},
         "", ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.id) + " " + (s.argument ? s.argument : "(none)"));
        clear_queues(first);
        run_command(s.id, s.argument);
        EXPECT_EQ(proxy_messages(first), s.shown);
        if (s.ban_file != nullptr) {
            EXPECT_EQ(read_file(dir + "/banip.ini"), s.ban_file);
        }
        if (s.allow_file != nullptr) {
            EXPECT_EQ(read_file(dir + "/allowip.ini"), s.allow_file);
        }
    }
    EXPECT_EQ(read_file(dir + "/banip.bak"), "10.*.*.*\n");
    EXPECT_EQ(read_file(dir + "/allowip.bak"), "192.168.*.*\n");
    EXPECT_EQ(ip_ban_list_number + ip_allow_list_number, 0);
}

// A list whose backup cannot be written is kept, and the player is told;
// a list file that cannot be written is reported.
TEST_F(Admin_Test, ClearKeepsAListWhoseBackupFailed)
{
    run_command(39, "10.1.2.3");
    run_command(38, "10.9.9.9");
    std::filesystem::create_directory(dir + "/banip.bak");
    clear_queues(first);
    run_command(41, nullptr);
    EXPECT_EQ(proxy_messages(first),
              (std::vector<std::string>{"allowip.ini deleted - old allow list backuped to 'allowip.bak'!\n",
                                        "can't write 'banip.bak' - ban list kept!\n"}));
    EXPECT_EQ(ip_ban_list_number, 1);
    EXPECT_EQ(read_file(dir + "/banip.ini"), "10.1.2.3\n");

    // A file under a regular file can never be created, even by root.
    write_file(dir + "/plain", "x");
    EXPECT_FALSE(save_ip_list((dir + "/plain/banip.ini").c_str(), ip_ban_list, ip_ban_list_number));
    std::filesystem::remove(dir + "/banip.ini");
    std::filesystem::create_directory(dir + "/banip.ini");
    clear_queues(first);
    run_command(39, "10.1.2.4");
    EXPECT_EQ(proxy_messages(first),
              (std::vector<std::string>{"can't write 'banip.ini'!\n", "ip added to ban list\n"}));
}

// Kick: the target is told, its server gets the drop, and it leaves the
// table once that has gone out (or its grace has run out). Ids are
// compared whole.
TEST_F(Admin_Test, KickTellsBothSidesAndRemovesTheClient)
{
    set_client_id(first, 1);
    Client_Profile* other = add_test_client(27002, 0);
    std::snprintf(other->name, sizeof other->name, "%s", "victim");
    set_client_id(other, 65538);
    Client_Profile* far = add_test_client(27003, 0);
    set_client_id(far, 2);
    struct Case {
        const char* argument;
        std::vector<std::string> shown;
    };
    const std::vector<Case> refused = {
        {nullptr, {"SYNTAX: .kick cid\nget the client id by using the\n.listclients command\n"}},
        {"1", {"you can not kick yourself!\n"}},
        {"65537", {"unknown client id!\n"}},  // not client 1
        {"131074", {"unknown client id!\n"}}, // not client 2
        {"-1", {"unknown client id!\n"}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.argument ? c.argument : "(none)");
        clear_queues(first);
        run_command(52, c.argument);
        EXPECT_EQ(proxy_messages(first), c.shown);
        EXPECT_EQ(far->kicked + other->kicked, 0);
    }
    clear_queues(first);
    clear_queues(other);
    other->state = CLIENT_CONNECTED_TO_SERVER;
    run_command(52, "65538");
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"victim kicked!\n"});
    const std::vector<std::string> told = {std::string("\x1a\n\0", 3),
                                           std::string("\x08\x03") + "you have been kicked by boss!!!\n" + '\0',
                                           "", "", "", "\x02"};
    EXPECT_EQ(to_client(other), told);
    EXPECT_EQ(to_server(other), (std::vector<std::string>{"", "", std::string("\x04" "drop\0", 6)}));
    EXPECT_EQ(other->menu_on, 0);

    // Still there while its server has not had the drop.
    received_packet_time += 1;
    other->client_queue_length = 0;
    check_client_timeouts();
    ASSERT_EQ(connected_clients, 3);
    other->server_queue_length = 0;
    check_client_timeouts();
    ASSERT_EQ(connected_clients, 2);
    EXPECT_EQ(find_client_by_id(65538), -1);

    // A client that never takes its disconnect goes after the grace.
    run_command(52, "2");
    received_packet_time += kick_grace_seconds - 1;
    check_client_timeouts();
    EXPECT_EQ(connected_clients, 2);
    received_packet_time += 1;
    check_client_timeouts();
    EXPECT_EQ(connected_clients, 1);
    EXPECT_EQ(clients[0], first);
}

// .ban bans the client's address and kicks every client from it; banning
// the own address tells the player.
TEST_F(Admin_Test, BanWritesTheListAndKicks)
{
    Client_Profile* other = add_test_client(27002, 1);
    other->client_addr = address("10.1.2.3", 27002);
    clear_queues(first);
    run_command(53, "99");
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"unknown user id!\n"});
    clear_queues(first);
    run_command(53, std::to_string(other->client_id).c_str());
    EXPECT_EQ(read_file(dir + "/banip.ini"), "10.1.2.3\n");
    EXPECT_EQ(proxy_messages(first), (std::vector<std::string>{"ip added to ban list\n", "Unnamed kicked!\n"}));
    EXPECT_EQ(other->kicked, 1);
    // A Quake 2 client gets its own disconnect codes.
    EXPECT_EQ(to_client(other).back(), "\x07");
    EXPECT_EQ(to_server(other).back(), std::string("\x04" "disconnect\0", 12));

    clear_queues(first);
    run_command(39, "127.0.0.*");
    EXPECT_EQ(proxy_messages(first),
              (std::vector<std::string>{"ip added to ban list\n",
                                        "you are banned!!!\nyou will not be able to reconnect...\n",
                                        "Unnamed kicked!\n"}));
    clear_queues(first);
    run_command(54, nullptr);
    EXPECT_EQ(proxy_messages(first).back(), "ban check executed!\n");
    ip_list_active = 0;
    clear_queues(first);
    run_command(54, nullptr);
    EXPECT_EQ(proxy_messages(first), (std::vector<std::string>{"the ban check is disabled\nno client will be kicked!\n",
                                                               "ban check executed!\n"}));
    ip_list_active = 1;
}

// The administrator password: wrong tries slowed down, a change ends the
// rights gained with the old one, no empty password, and a remote client
// without a configured password is told it has no rights.
TEST_F(Admin_Test, AdministratorPassword)
{
    Client_Profile* remote = add_test_client(27002, 0);
    remote->client_addr = address("10.1.2.3", 27002);
    init_client(remote);
    remote->settings.echo = 1;
    serve(remote);
    clear_queues(remote);
    run_command(44, "guess");
    EXPECT_EQ(proxy_messages(remote),
              std::vector<std::string>{"no Admin Password set: only local clients have admin rights!\n"});
    serve(first);
    clear_queues(first);
    run_command(44, "x");
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"no Admin Password needed!\n"});

    struct Step {
        Client_Profile* who;
        int id;
        const char* argument;
        u32 seconds_later;
        std::vector<std::string> shown;
        u8 admin_after;
    };
    const std::vector<Step> steps = {
        {first, 45, nullptr, 0, {"Parameters required!\n"}, 1},
        {first, 45, "abc", 0, {"insert two times the same password seperated by a comma!\n"}, 1},
        {first, 45, "abc,abd", 0, {"the two passwords have to be identic!\n"}, 1},
        {first, 45, ",", 0, {"the password must not be empty!\n"}, 1},
        {first, 45, "old,old", 0, {"administration password successfully changed!\n"}, 1},
        {remote, 44, nullptr, 0, {"you are in Client mode\n"}, 0},
        {remote, 44, "old", 0, {"you are now in Admin mode!\n"}, 1},
        {first, 45, "new,new", 0, {"administration password successfully changed!\n"}, 1},
        // The rights that came with the old password are gone.
        {remote, 44, nullptr, 0, {"you are in Client mode\n"}, 0},
        {remote, 44, "old", 0, {"wrong Admin Password!!!\n"}, 0},
        {remote, 44, "new", 1, {"wrong Admin Password - wait 2 seconds before the next try!\n"}, 0},
        {remote, 44, "new", 1, {"you are now in Admin mode!\n"}, 1},
        {remote, 44, "bad", 0, {"wrong Admin Password!!!\n"}, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.id) + " " + (s.argument ? s.argument : "(none)"));
        received_packet_time += s.seconds_later;
        serve(s.who);
        clear_queues(s.who);
        run_command(s.id, s.argument);
        EXPECT_EQ(proxy_messages(s.who), s.shown);
        EXPECT_EQ(s.who->admin, s.admin_after);
    }
    EXPECT_STREQ(PROXY_ADMIN_PASSWORD, "new");
}

TEST_F(Admin_Test, ProxyStateCounters)
{
    startup_date = std::tm{};
    startup_date.tm_year = 126;
    startup_date.tm_mon = 11;
    startup_date.tm_mday = 16;
    startup_date.tm_wday = 3;
    startup_date.tm_hour = 13;
    startup_date.tm_min = 5;
    proxy_client_id = 7;
    proxy_packets_received = 120;
    proxy_packets_send = 99;
    run_command(46, nullptr);
    EXPECT_EQ(proxy_messages(first),
              std::vector<std::string>{"Proxy State:\nStarted on Wednesday 16 Dec 2026 at 13:05\n"
                                       "currently Connected Clients : 1\nabsolute Connected Clients  : 7\n"
                                       "absolute packets received   : 120\nabsolute packets send       : 99\n"});
}
