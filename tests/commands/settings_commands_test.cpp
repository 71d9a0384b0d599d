#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "commands/command_fixture.h"
#include "commands/dispatcher.h"
#include "commands/settings_commands.h"
#include "core/queues.h"
#include "messaging/queries.h"
#include "quake2/client_messages.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "services/ip_lists.h"

TEST_F(Command_Test, OnOffSettingsAndTheirAnswers)
{
    struct Case {
        int id;
        const char* argument;  // null: a query
        u8 echo;
        u8 before;
        u8 after;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {87, "on", 1, 0, 1, {"FloodProtection enabled\n"}},
        {87, "off", 1, 1, 0, {"FloodProtection disabled\n"}},
        {87, "toggle", 1, 2, 1, {"FloodProtection enabled\n"}},
        // With echo off an accepted change is silent, a query is not.
        {87, "on", 0, 0, 1, {}},
        {87, nullptr, 0, 1, 1, {"FloodProtection enabled\n"}},
        // A rejected word always shows its usage and keeps the setting.
        {87, "ON", 0, 0, 0, {"unknown parameter (ON)!\ntry on, off or toggle...\n"}},
        {70, "on", 1, 0, 1, {"Clock enabled\n"}},
        {79, "off", 1, 1, 0, {"All Chat CentePrinted disabled\n"}},
        {92, nullptr, 0, 0, 0, {"Only call Team Aliases when usefull disabled\n"}},
        // Echo switched on answers nothing; switched off, the reply rule
        // finds echo off and shows nothing either; a query shows it.
        {58, "on", 0, 0, 1, {}},
        {58, "off", 1, 1, 0, {}},
        {58, nullptr, 1, 1, 1, {"Echo enabled\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + (c.argument ? c.argument : "(query)"));
        first->settings = Client_Settings{};
        const On_Off_Setting* row = nullptr;
        for (int i = 0; i < client_on_off_setting_count; ++i)
            if (client_on_off_settings[i].id == c.id)
                row = &client_on_off_settings[i];
        ASSERT_NE(row, nullptr);
        first->settings.*(row->field) = c.before;
        if (row->field != &Client_Settings::echo)
            first->settings.echo = c.echo;
        first->client_queue_length = 0;
        std::vector<char> argument;
        if (c.argument != nullptr)
            argument.assign(c.argument, c.argument + std::strlen(c.argument) + 1);
        execute_command(c.id, c.argument != nullptr ? argument.data() : nullptr);
        EXPECT_EQ(first->settings.*(row->field), c.after);
        EXPECT_EQ(proxy_messages(first), c.shown);
    }
}

// The Quake 2 on/off settings: the answers, and the trail commands
// recomputing the effects mask also for a query or a rejected word.
TEST_F(Command_Test, Quake2OnOffSettingsAndTheEffectsMask)
{
    struct Case {
        int id;
        const char* argument;
        u8 before;
        u8 after;
        u32 mask;  // after the command, from the trail settings
        std::vector<std::string> shown;
    };
    const u32 all = 0xFFFFFFFFu;
    const std::vector<Case> cases = {
        {102, "on", 0, 1, all, {"FovFilter enabled\n"}},
        {103, "on", 0, 1, all, {"KickFilter enabled\n"}},
        {104, "toggle", 1, 0, all, {"BlendFilter disabled\n"}},
        {107, "on", 0, 1, all, {"BloodFilter enabled\n"}},
        {109, "off", 1, 0, all & ~0x10u, {"RocketTrail disabled\n"}},
        {106, "off", 1, 0, all & ~0x20u, {"GrenadeTrail disabled\n"}},
        {110, "off", 1, 0, all & ~0x08u, {"BlasterTrail disabled\n"}},
        {121, "on", 0, 1, all, {"change from RocketTrail to GrenadeTrail enabled\n"}},
        {111, "on", 0, 1, all, {"GibFilter enabled\n"}},
        {111, nullptr, 1, 1, all, {"GibFilter enabled\n"}},
        {112, "toggle", 0, 1, all, {"DeadBodyFilter enabled\n"}},
        {112, "off", 1, 0, all, {"DeadBodyFilter disabled\n"}},
        // The setting was changed behind the command's back: a query and a
        // rejected word still bring the mask in line.
        {109, nullptr, 0, 0, all & ~0x10u, {"RocketTrail disabled\n"}},
        {110, "maybe", 0, 0, all & ~0x08u, {"unknown parameter (maybe)!\ntry on, off or toggle...\n"}},
    };
    Client_Profile* p = add_test_client(27002, 1);
    p->menu_on = 0;  // the answers come as prints, not as menu lines
    serve(p);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + (c.argument ? c.argument : "(query)"));
        set_q2_settings_defaults(q2->settings);
        q2->effects_mask = all;
        const On_Off_Setting_Of<Q2_Settings>* row = nullptr;
        for (int i = 0; i < q2_on_off_setting_count; ++i)
            if (q2_on_off_settings[i].id == c.id)
                row = &q2_on_off_settings[i];
        ASSERT_NE(row, nullptr);
        q2->settings.*(row->field) = c.before;
        p->settings.echo = 1;
        p->client_queue_length = 0;
        std::vector<char> argument;
        if (c.argument != nullptr)
            argument.assign(c.argument, c.argument + std::strlen(c.argument) + 1);
        execute_command(c.id, c.argument != nullptr ? argument.data() : nullptr);
        EXPECT_EQ(q2->settings.*(row->field), c.after);
        EXPECT_EQ(q2->effects_mask, c.mask);
        EXPECT_EQ(proxy_messages(p), c.shown);
    }
}
// The game on/off settings, the choice, number and text settings and the
// weapon lists of a QuakeWorld client: what each stores, answers and sends.
TEST_F(Command_Test, QuakeWorldSettingsAndTheirAnswers)
{
    QW_Settings& s = first->qw_data->settings;
    first->menu_on = 0;
    struct Case {
        int id;
        const char* argument;
        u8 echo;
        std::vector<std::string> shown;
        std::vector<std::string> stuffed;
        std::function<bool()> stored;
    };
    const std::vector<Case> cases = {
        {136, "off", 1, {"CDTrack disabled\n"}, {}, [&] { return s.cdtracks == 0; }},
        {136, nullptr, 0, {"CDTrack disabled\n"}, {}, [&] { return s.cdtracks == 0; }},
        {136, "of", 0, {"unknown parameter (of)!\ntry on, off or toggle...\n"}, {}, [&] { return s.cdtracks == 0; }},
        {150, "on", 1, {"use Grenade Model for Rockets enabled\n"}, {}, [&] { return s.rocket2grenade == 1; }},
        // Static sounds: the fade only when the value changes.
        {138, "off", 0, {}, {"ambient_fade 0\n"}, [&] { return s.staticsound == 0; }},
        {138, "off", 0, {}, {}, [&] { return s.staticsound == 0; }},
        {138, "toggle", 0, {}, {"ambient_fade 200\n"}, [&] { return s.staticsound == 1; }},
        // Choices.
        {142, "lava", 1, {"ExplosionStyle set to lava\n"}, {}, [&] { return s.explosion_style == 5; }},
        {142, "toggle", 1, {"ExplosionStyle set to teleport\n"}, {}, [&] { return s.explosion_style == 6; }},
        {142, "choice", 0,
         {"try: toggle or normal nail tarbaby wizard knight lava teleport blood bigblood \n"}, {},
         [&] { return s.explosion_style == 6; }},
        {142, "fire", 0,
         {"unknown parameter (fire)!\ntry: toggle or normal nail tarbaby wizard knight lava teleport blood bigblood \n"},
         {}, [&] { return s.explosion_style == 6; }},
        {72, nullptr, 0, {"Clock Color Mode set to colored\n"}, {}, [&] { return first->settings.clockcolor == 0; }},
        // Numbers: one separator each, comma or blank, low byte kept.
        {71, "5 300", 1, {"Clock line,column : 5,44\n"}, {},
         [&] { return first->settings.clockpos_row == 5 && first->settings.clockpos_column == 44; }},
        {71, nullptr, 0, {}, {}, [] { return true; }},  // not a query
        {77, "0", 1, {"Number of Centerprint Chat Lines: 1\n"}, {}, [&] { return first->settings.cchatlines == 1; }},
        {77, "12", 1, {"Number of Centerprint Chat Lines: 8\n"}, {}, [&] { return first->settings.cchatlines == 8; }},
        {77, "-3", 1, {"Number of Centerprint Chat Lines: 8\n"}, {}, [&] { return first->settings.cchatlines == 8; }},
        {73, nullptr, 0, {"Centerprint Chat Start Line: 9\n"}, {}, [] { return true; }},
        {82, "7", 0, {}, {"con_notifytime 7\n"}, [&] { return first->settings.chattime == 7; }},
        {145, "1,2 3,4,5", 1,
         {"Needed Limits:\n Health :1\n Armor  :2\n Cells  :3\n Rockets:4\n Nails  :5\n Shells :0\n"}, {},
         [&] { return s.needed_limits[4] == 5 && s.needed_limits[5] == 0; }},
        {140, "off", 1, {"GLLego is disabled\n"}, {}, [&] { return s.gllego == 0; }},
        {140, "128", 1, {"GLLego set to : 128\n"}, {}, [&] { return s.gllego == 128; }},
        // Texts.
        {127, "blue", 1, {"TeamSkin blue\n"}, {}, [&] { return std::string(s.teamskin) == "blue"; }},
        {127, "off", 1, {"TeamSkin is disabled\n"}, {}, [&] { return s.teamskin == nullptr; }},
        {128, "red\";exec x\n", 1, {"EnemySkin redexec x\n"}, {}, [&] { return std::string(s.enemyskin) == "redexec x"; }},
        {62, "ab", 0, {}, {}, [&] { return std::string(first->settings.groups) == "ab"; }},
        {62, nullptr, 1, {"Groups: 'ab'\n"}, {}, [] { return true; }},
        {62, "off", 1, {"no Groups defined!\n"}, {}, [&] { return first->settings.groups == nullptr; }},
        {62, ";\r\n\"", 1, {"no Groups defined!\n"}, {}, [&] { return first->settings.groups == nullptr; }},
        {67, "#x", 1, {"MessageCommand token: #\n"}, {}, [&] { return first->msgcmdtoken == '#'; }},
        {67, ";", 0, {"illegal MessageCommand token!\n"}, {}, [&] { return first->msgcmdtoken == '#'; }},
        {131, "3,*", 1, {"TeamColor set to bottom:3 top:*\n"}, {},
         [&] { return s.teamcolor[0] == 3 && s.teamcolor[1] == 255 && first->qw_data->colors_changed == 1; }},
        {132, nullptr, 0, {"EnemyColor is disabled\n"}, {}, [] { return true; }},
        // Weapon lists.
        {141, "2,8,7,6,0,5", 1, {"2.Best Weapon set!\n"}, {},
         [&] {
             const u8 want[10] = {8, 7, 6, 0, 0, 0, 0, 0, 0, 0};
             return s.bestweapon == 1 && std::memcmp(s.bestweapon_slots[1], want, 10) == 0;
         }},
        {141, "6,1", 0, {"Best Weapon Slot Number must be between 1 and 5!\n"}, {}, [] { return true; }},
        {141, "1,1,2,3,4,5,6,7,8,9,10", 0, {}, {}, [] { return true; }},
        {141, nullptr, 0,
         {"1.Best Weapon Slot on Impulse 1\n  set to : 2 3 4 5 6 7 8 9 10\n"
          "2.Best Weapon Slot on Impulse 8\n  set to : 7 6\n"},
         {}, [] { return true; }},
        {141, "off", 1, {"BestWeapon is disabled\n"}, {}, [&] { return s.bestweapon == 0; }},
        {144, "8,7,0,3", 1, {"WeaponPriority set!\n"}, {},
         [&] { return s.weapon_priority[1] == 7 && s.weapon_priority[2] == 0 && s.weapon_priority[3] == 5; }},
        {144, nullptr, 1, {"WeaponPriority: 8 7\n"}, {}, [] { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + (c.argument ? c.argument : "(none)"));
        first->settings.echo = c.echo;
        clear_queues(first);
        run_command(c.id, c.argument);
        EXPECT_EQ(proxy_messages(first), c.shown);
        EXPECT_EQ(stufftexts(first), c.stuffed);
        EXPECT_TRUE(c.stored());
    }
}

// Switching the filter of w_switch and b_switch tells the server and keeps
// the stored userinfo in step; the chat time is not stuffed while the menu
// shows or for a proxy below.
TEST_F(Command_Test, QuakeWorldSettingSideEffects)
{
    first->qw_data->w_switch = 7;
    first->qw_data->b_switch = 5;
    std::snprintf(first->userinfo, sizeof first->userinfo, "%s", "\"\\name\\p\\w_switch\\7\\b_switch\\5\"");
    run_command(149, "on");
    EXPECT_EQ(to_server(first), (std::vector<std::string>{std::string("\x04setinfo \"w_switch\" \"\"\0", 23),
                                                          std::string("\x04setinfo \"b_switch\" \"\"\0", 23)}));
    EXPECT_EQ(std::string(first->userinfo).find("switch"), std::string::npos) << first->userinfo;
    clear_queues(first);
    run_command(149, "off");
    EXPECT_EQ(to_server(first), (std::vector<std::string>{std::string("\x04setinfo \"w_switch\" \"7\"\0", 24),
                                                          std::string("\x04setinfo \"b_switch\" \"5\"\0", 24)}));
    EXPECT_NE(std::string(first->userinfo).find("\\w_switch\\7"), std::string::npos) << first->userinfo;

    clear_queues(first);
    first->menu_on = 1;
    run_command(82, "9");
    first->menu_on = 0;
    first->client_is_proxy = 1;
    run_command(82, "9");
    EXPECT_TRUE(stufftexts(first).empty());
    EXPECT_EQ(first->settings.chattime, 9);
}

TEST_F(Command_Test, QuakeTwoSettingsAndTheirAnswers)
{
    Client_Profile* q2c = add_test_client(27002, 1);
    serve(q2c);
    q2c->menu_on = 0;  // with the menu on, Quake 2 prints go to the menu's lines
    Q2_Settings& s = q2c->q2_data->settings;
    struct Case {
        int id;
        const char* argument;
        u8 in_game;
        std::vector<std::string> shown;
        std::vector<std::string> stuffed;
    };
    const std::vector<Case> cases = {
        {107, "on", 0, {"BloodFilter enabled\n"}, {}},
        {113, nullptr, 0, {"Filter Waves Messages disabled\n"}, {}},
        {105, "blood", 0, {"ExplosionStyle set to blood\n"}, {}},
        {119, "20 10", 0, {"Needed Limits:\n Health :20\n Armor  :10\n"}, {}},
        {99, "male/grunt", 0, {"TeamSkin male/grunt\n"}, {}},
        {100, nullptr, 0, {"EnemySkin is disabled\n"}, {}},
        // A play value of 0 switches modulation off and sends nothing.
        {108, "1.5,0", 1, {"Modulate is disabled\n"}, {}},
        {108, "1.5,2.25", 1, {"Modulate set to init:1.50 play:2.25\n"}, {"gl_modulate 2.25\n"}},
        {108, "1.5 2.25", 0, {"Modulate set to init:1.50 play:2.25\n"}, {}},
        {117, nullptr, 0, {}, {"gl_modulate 1.50\n", "vid_restart\n", "wait;say .vidrestarted\n"}},
        {118, nullptr, 0, {}, {"gl_modulate 2.25\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + (c.argument ? c.argument : "(none)"));
        q2c->settings.echo = 1;
        q2c->in_game = c.in_game;
        clear_queues(q2c);
        run_command(c.id, c.argument);
        EXPECT_EQ(proxy_messages(q2c), c.shown);
        EXPECT_EQ(stufftexts(q2c), c.stuffed);
    }
    EXPECT_EQ(s.bloodfilter, 1);
    EXPECT_EQ(s.explosion_style, 1);
    EXPECT_EQ(s.needed_limits[0], 20);
    EXPECT_STREQ(s.teamskin, "male/grunt");
    // Every skin command has the forced skins compared again, "off" too.
    q2c->q2_data->skins_changed = 0;
    run_command(100, "off");
    EXPECT_EQ(q2c->q2_data->skins_changed, 1);
    // A QuakeWorld id reaches no Quake 2 record.
    clear_queues(q2c);
    run_command(136, "off");
    EXPECT_TRUE(proxy_messages(q2c).empty());
}

// ".vidrestarted" ends the video restart the file check ordered for this
// client: a later restart (the client silent for more than 8 server
// packets) is reported again. Another client's word leaves it waiting.
TEST_F(Command_Test, VidRestartedEndsTheFileChecksRestart)
{
    Client_Profile* q2c = add_test_client(27002, 1);
    Client_Profile* other = add_test_client(27003, 1);
    q2c->menu_on = other->menu_on = 0;
    const std::string report = std::string("\x04say ") + Proxy_Ident + " vid_restart detected!!!";
    // A client packet after nine server packets: the report goes to the
    // server when the check's state allows it.
    auto reports = [&]() {
        serve(q2c);
        clear_queues(q2c);
        q2c->q2_data->server_packets = 9;
        q2c->q2_data->server_flags = 1u << 29;
        u8 datagram[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        q2c->packet_length = 10;
        q2_analyse_client_data(datagram, sizeof datagram);
        const auto sent = to_server(q2c);
        return sent.size() == 1 && sent[0] == report + std::string(1, '\0');
    };
    struct Case {
        Client_Profile** who;  // the client that says ".vidrestarted"
        u8 waiting_after;
        bool reported;
    };
    static Client_Profile* mine;
    static Client_Profile* theirs;
    mine = q2c;
    theirs = other;
    const Case cases[] = {{&theirs, 1, false}, {&mine, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.who == q2c ? "own client" : "another client");
        modified_done = 1;
        modified_vidrestart = 1;
        modified_client_id = q2c->client_id;
        EXPECT_FALSE(reports());  // the check's own restart is no report
        serve(*c.who);
        run_command(118, nullptr);
        EXPECT_EQ(modified_vidrestart, c.waiting_after);
        EXPECT_EQ(reports(), c.reported);
    }
    modified_done = 0;
    modified_vidrestart = 0;
    modified_client_id = 0;
}

// The firewall and public switches are the proxy's, in the on/off form.
TEST_F(Command_Test, FirewallAndPublicSwitches)
{
    first->settings.echo = 0;
    ip_list_active = 1;
    run_command(55, "off");
    EXPECT_EQ(ip_list_active, 0);
    run_command(55, nullptr);
    run_command(56, "on");
    EXPECT_EQ(proxy_public, 1);
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"Firewalling disabled\n"});
    ip_list_active = 1;
    proxy_public = 0;
}
