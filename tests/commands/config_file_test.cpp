// The client configuration file: its lines, its replay through the command
// filter, and the safe writing of the file and its backup.
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_filter.h"
#include "commands/command_fixture.h"
#include "commands/config_file.h"
#include "commands/dispatcher.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "support/process.h"

namespace {

// The file as the game client runs it: every "say" line comes back to the
// proxy as the client's string command.
void replay(const std::string& script)
{
    std::istringstream lines(script);
    std::string line;
    static char text[512];
    while (std::getline(lines, line)) {
        // A Quake 2 script's "cmd say" reaches the proxy as the say itself.
        if (line.rfind("cmd say ", 0) == 0)
            line.erase(0, 4);
        if (line.rfind("say ", 0) != 0)
            continue;
        std::snprintf(text, sizeof text, "%s", line.c_str());
        analyse_console_command(text);
    }
}

const char* const common_block =
    "//Wexal2 generated configuration file\n//use the Wexal2_alias.cfg for alias declarations\n\nsay .echo off\n\n"
    "say .modified\t\t\ton\nsay .smartmenu\t\t\ton\nsay .messagecommands\t\ton\nsay .msgcmdtoken\t\t#\n\n"
    "say .statistics\t\t\ton\n\nsay .floodprotection\t\toff\n\n"
    "say .clock\t\t\ton\nsay .clockpos\t\t\t5,20\nsay .clockcolor\t\t\twhite\n\n"
    "say .removeping\t\t\toff\nsay .filtercenterprint\t\toff\n\nsay .chattime\t\t\t7\nsay .chatflash\t\t\toff\n\n"
    "say .cchat\t\t\ton\nsay .cchatpos\t\t\t9\nsay .cchatlines\t\t\t3\nsay .cchattime\t\t\t4\nsay .cchatwrap\t\t\t40\n"
    "say .cchatcentered\t\toff\nsay .cchatall\t\t\toff\n\n"
    "say .soundtrigger\t\ton\nsay .tooktrigger\t\ton\nsay .flagtrigger\t\toff\nsay .deathtrigger\t\toff\n"
    "say .respawntrigger\t\toff\n\nsay .intellitriggers\t\toff\n\nsay .groups\t\t\tab\n\n";

} // namespace

struct Config_Test : Command_Test {
    void SetUp() override
    {
        Command_Test::SetUp();
        dir = make_test_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directory(dir + "/qw");
        PROXY_GAME_DIR = own_strdup(dir.c_str());
        PROXY_CONFIG_DIR = "qw";
        game_started_by_proxy = 1;
        first_client_port = 27001;
        set_state(first, CLIENT_CONNECTED);
    }
    void TearDown() override
    {
        own_free(&PROXY_GAME_DIR);
        game_started_by_proxy = 0;
        Command_Test::TearDown();
    }
    // Settings away from their defaults in every common kind.
    static void change_common(Client_Profile* p)
    {
        Client_Settings& c = p->settings;
        p->msgcmdtoken = '#';
        c.statistics = 1;
        c.clock = 1;
        c.clockpos_row = 5;
        c.clockpos_column = 20;
        c.clockcolor = 1;
        c.chattime = 7;
        c.cchatlines = 3;
        c.tooktrigger = 1;
        c.groups = own_strdup("ab");
    }
    std::string save()
    {
        clear_queues(first);
        first->settings.echo = 1;
        execute_command(80, nullptr);
        const auto shown = proxy_messages(first);
        return shown.empty() ? std::string() : shown[0];
    }
    std::string dir;
};

TEST_F(Config_Test, QuakeWorldLines)
{
    change_common(first);
    QW_Settings& q = first->qw_data->settings;
    q.teamskin = own_strdup("blue");
    q.enemycolor[0] = 4;
    q.enemycolor[1] = 12;
    q.cdtracks = 0;
    q.gllego = 64;
    q.explosion_style = 8;
    q.bestweapon = 1;
    const u8 slot1[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::memcpy(q.bestweapon_slots[0], slot1, 10);
    q.bestweapon_slots[3][0] = 9;
    q.bestweapon_slots[3][1] = 8;
    const std::string expected = std::string(common_block) +
        "say .autoreport\t\t\toff\n\nsay .teamskin\t\t\tblue\nsay .enemyskin\t\t\toff\n\n"
        "say .teamcolor\t\t\toff\nsay .enemycolor\t\t\t4,12\n\n"
        "say .deadbodyfilter\t\toff\nsay .blendfilter\t\toff\nsay .polyblendfilter\t\toff\nsay .damagefilter\t\toff\n"
        "say .fovfilter\t\t\toff\nsay .weaponmodelfilter\t\toff\nsay .filterswitches\t\toff\n\n"
        "say .cdtracks\t\t\toff\nsay .muzzleflash\t\ton\nsay .staticsound\t\ton\n\n"
        "say .setneed\t\t\t50,30,10,5,25,10\n\n"
        "say .rocket2grenade\t\toff\nsay .setexplosion\t\tbigblood\n\nsay .gllego\t\t\t64\n\n"
        "say .setweaponpriority\t\t7,8,6,5,4,3,2,1\n\n"
        "say .bestweapon\t\t\t1,1,2,3,4,5,6,7,8,9,10\nsay .bestweapon\t\t\t4,9,8\n\n"
        "say .echo on\n\nexec Wexal2_alias.cfg\n";
    EXPECT_EQ(client_config_text(), expected);

    // Replayed on a fresh client of a fresh proxy, every value comes back.
    Client_Profile* fresh = add_test_client(27002, 0);
    set_state(fresh, CLIENT_CONNECTED);
    serve(fresh);
    replay(expected);
    EXPECT_EQ(client_config_text(), expected);
    EXPECT_EQ(fresh->settings.echo, 1);
    EXPECT_TRUE(proxy_messages(fresh).empty());
}

TEST_F(Config_Test, QuakeTwoLines)
{
    Client_Profile* q2c = add_test_client(27002, 1);
    serve(q2c);
    set_state(q2c, CLIENT_CONNECTED);
    change_common(q2c);
    Q2_Settings& q = q2c->q2_data->settings;
    q.enemyskin = own_strdup("female/athena");
    q.bloodfilter = 1;
    q.gibfilter = 1;
    q.deadbodyfilter = 1;
    q.explosion_style = 2;
    q.modulate_init = 1.5f;
    q.modulate_play = 2.25f;
    q.needed_limits[1] = 40;
    const std::string say_form = std::string(common_block) +
        "say .teamskin\t\t\toff\nsay .enemyskin\t\t\tfemale/athena\n\n"
        "say .rockettrail\t\ton\nsay .grenadetrail\t\ton\nsay .blastertrail\t\ton\nsay .rocket2grenade\t\toff\n\n"
        "say .fovfilter\t\t\toff\nsay .kickfilter\t\t\toff\nsay .blendfilter\t\toff\n\n"
        "say .gibfilter\t\t\ton\nsay .deadbodyfilter\t\ton\nsay .bloodfilter\t\ton\n\nsay .wavesfilter\t\toff\n\n"
        "say .setneed\t\t\t50,40\n\nsay .setexplosion\t\tteleport\nsay .modulate\t\t\t1.50,2.25\n\n"
        "say .echo on\n\nexec Wexal2_alias.cfg\n";
    // A Quake 2 client runs the script before it has a world, where q2pro
    // forwards only "cmd": every say line of it is a "cmd say" line.
    std::string expected;
    std::istringstream lines(say_form);
    for (std::string line; std::getline(lines, line);)
        expected += (line.rfind("say ", 0) == 0 ? "cmd " : "") + line + "\n";
    EXPECT_EQ(client_config_text(), expected);
    EXPECT_EQ(expected.find("\nsay "), std::string::npos);

    Client_Profile* fresh = add_test_client(27003, 1);
    set_state(fresh, CLIENT_CONNECTED);
    serve(fresh);
    replay(expected);
    EXPECT_EQ(client_config_text(), expected);
}

// The file, its backup and every refusal; a failed write keeps the old
// file.
TEST_F(Config_Test, SavedSafelyWithItsBackup)
{
    const std::string cfg = dir + "/qw/Wexal2.cfg";
    const std::string bak = dir + "/qw/Wexal2.bak";
    EXPECT_EQ(save(), "config saved to Wexal2.cfg\n");
    const std::string first_file = read_file(cfg);
    EXPECT_EQ(first_file, client_config_text());
    EXPECT_FALSE(file_exists(bak));
    first->settings.clock = 1;
    EXPECT_EQ(save(), "config saved to Wexal2.cfg\nold config backuped to Wexal2.bak!\n");
    EXPECT_EQ(read_file(bak), first_file);
    const std::string second_file = read_file(cfg);
    EXPECT_NE(second_file, first_file);
    EXPECT_FALSE(file_exists(dir + "/qw/Wexal2.tmp"));

    // A backup that cannot be written: nothing is saved.
    std::filesystem::remove(bak);
    std::filesystem::create_directory(bak);
    first->settings.clock = 0;
    EXPECT_EQ(save(), "can't write '" + bak + "' - config not saved!\n");
    EXPECT_EQ(read_file(cfg), second_file);

    struct Refusal {
        u8 started;
        u16 first_port;
        std::string game_dir;
        std::string answer;
    };
    write_file(dir + "/plain", "x");
    const std::string long_dir = dir + "/" + std::string(250, 'd');
    const std::vector<Refusal> refusals = {
        {0, 27001, dir, "game has to be started by the proxy to save the configuration!\n"},
        {1, 27005, dir, "client is not local or your client has not been started by the proxy!\n"},
        {1, 27001, long_dir, "path of the config file is too long!\n"},
        // Under a regular file nothing can be created, even by root.
        {1, 27001, dir + "/plain", "can't write config file '" + dir + "/plain/qw/Wexal2.cfg'!\n"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.answer);
        game_started_by_proxy = r.started;
        first_client_port = r.first_port;
        own_free(&PROXY_GAME_DIR);
        PROXY_GAME_DIR = own_strdup(r.game_dir.c_str());
        EXPECT_EQ(save(), r.answer);
    }
    EXPECT_EQ(read_file(cfg), second_file);
    // With echo off the refusal stays unseen.
    first->settings.echo = 0;
    clear_queues(first);
    execute_command(80, nullptr);
    EXPECT_TRUE(proxy_messages(first).empty());
}

TEST_F(Config_Test, LoadConfigMakesTheClientRunTheFile)
{
    first->settings.echo = 1;
    execute_command(81, nullptr);
    EXPECT_EQ(stufftexts(first), std::vector<std::string>{"exec Wexal2.cfg\n"});
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"executing Wexal2.cfg\n"});
    EXPECT_STREQ(bool_2_text(true), "on\n");
    EXPECT_STREQ(bool_2_text(false), "off\n");
}
