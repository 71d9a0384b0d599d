// The say macros and team markers: each letter's value from a small fixed
// game state of either game, the bracket form, the marker bytes in their
// fixed order, and a say that no longer fits its packet.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "commands/command_filter.h"
#include "commands/command_fixture.h"
#include "commands/say_macros.h"
#include "quake2/configstrings.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "messaging/locations.h"
#include "messaging/locations.h"
#include "messaging/macro_values.h"
#include "quakeworld/model_names.h"
#include "support/test_dir.h"

namespace {

// Writes a model-name file into the test's own folder and loads it into
// the table.
void load_models(const char* name, const std::string& lines, Model_Names* table, u8* count)
{
    const std::string path = test_case_dir() + "/" + name;
    std::ofstream(path) << lines;
    load_model_name_table(path.c_str(), table, count);
    std::remove(path.c_str());
}

void set_text(char** slot, const char* text)
{
    own_free(slot);
    *slot = own_strdup(text);
}

const std::string lo = "\x10";
const std::string hi = "\x11";
std::string marker(u8 code, int slot = -1)
{
    std::string m = {'\x7F', static_cast<char>(code)};
    if (slot >= 0)
        m += static_cast<char>(0x41 + slot);
    return m;
}

} // namespace

struct Say_Macros_Test : Command_Test {
    void SetUp() override
    {
        Command_Test::SetUp();
        say_command_room = say_room_unlimited;
    }
    void TearDown() override
    {
        free_model_name_table(qw_model_names, &qw_model_name_number);
        free_model_name_table(q2_model_names, &q2_model_name_number);
        say_command_room = say_room_unlimited;
        Command_Test::TearDown();
        received_game = 0;
    }

    // The common part of a relayed player's state.
    void relayed(Client_Profile* p)
    {
        set_state(p, CLIENT_CONNECTED_TO_SERVER);
        p->settings.floodprotection = 0;
        p->player_num = 2;
        std::snprintf(p->name, sizeof p->name, "me");
        p->took_item_long = "red armor";
        p->took_item_short = "RA";
        p->took_trigger_item = "RA";
        set_death_location(p, "bridge");
        p->death_time = received_packet_time - 2;
        p->death_enemies = 2;
        p->death_teammates = 1;
        p->status_requester = 5;
        p->fullstatus_requester = 6;
    }

    void quakeworld_state()
    {
        qw_init_game_data(first);
        relayed(first);
        load_models("qwmodels.ini",
                    "progs/armor.mdl;green armor;GA;1;0;0\n"
                    "progs/armor.mdl;yellow armor;YA;1;0;1\n"
                    "progs/armor.mdl;red armor;RA;1;0;2\n"
                    "progs/v_rock2.mdl;Rocket Launcher;rl\n",
                    qw_model_names, &qw_model_name_number);
        set_text(&qw->model_names[0], "progs/armor.mdl");
        qw->model_rows[0] = 0;
        set_text(&qw->model_names[2], "progs/v_rock2.mdl");
        qw->model_rows[2] = 3;
        qw->internal_models[10] = 5;  // the rocket launcher lies on this map
        qw->stats[0] = 45;
        qw->stats[2] = 3;   // the weapon's model number
        qw->stats[3] = 12;  // its ammunition
        qw->stats[4] = 50;
        qw->stats[qw_stat_rockets] = 12;
        qw->stats[qw_stat_items] = 0x01 | 0x20 | 0x4000 | (1 << 22);
        set_text(&qw->players[2].name, "me");
        qw->players[2].active = 1;
        set_text(&qw->players[3].name, "bob");
        qw->players[3].active = 1;
        qw->players[3].teammate = 1;
        qw->players[4].active = 1;
        qw->player_states[4].effects = 0x80;
        first->last_joined_player = 3;
    }

    Client_Profile* quake2_state()
    {
        Client_Profile* p = add_test_client(27010, 1);
        p->menu_on = 0;
        serve(p);
        q2_init_game_data(*p, false);
        relayed(p);
        load_models("q2models.ini",
                    "i_jacketarmor;Jacket Armor;JA\n"
                    "models/weapons/v_rocket/tris.md2;Rocket Launcher;RL\n",
                    q2_model_names, &q2_model_name_number);
        auto cs = [&](int index, const char* text) {
            set_text(&q2->configstrings[index], text);
            q2->configstring_rows[index] = model_name_row(q2_model_names, q2_model_name_number, "", text);
        };
        cs(q2_cs_images + 10, "i_jacketarmor");
        cs(q2_cs_images + 11, "p_quad");
        cs(q2_cs_models + 3, "models/weapons/v_rocket/tris.md2");
        cs(q2_cs_items + 0, "Disruptor Shield");
        cs(q2_cs_items + 1, "Power Amplifier");
        i16* stats = q2->player_state.stats;
        stats[1] = 45;
        stats[3] = 25;
        stats[4] = 10;
        stats[5] = 50;
        stats[9] = 11;
        stats[10] = 30;
        q2->player_state.gunindex = 3;
        q2->ctf = 1;
        q2->tech = q2_cs_items + 1;
        q2->death_tech = q2_cs_items;
        // The current frame: the own player with the quad, an enemy with a
        // flag.
        Q2_Frame& frame = q2->frames[q2->frame_slot];
        frame.count = 2;
        frame.entities[0] = 5;
        frame.entities[1] = 6;
        q2->entities[5].modelindex[0] = 255;
        q2->entities[5].solid = 1;
        q2->entities[5].skinnum = 2;
        q2->entities[5].effects = 0x8000;
        q2->entities[6].modelindex[0] = 255;
        q2->entities[6].solid = 1;
        q2->entities[6].skinnum = 0x0104;  // player 4 in the low byte
        q2->entities[6].effects = 0x40000;
        set_text(&q2->players[2].name, "me");
        q2->players[2].teammate = 1;
        set_text(&q2->players[4].name, "foe");
        p->last_joined_player = 4;
        return p;
    }

    struct Letter {
        const char* text;
        std::string say_team;  // what the text becomes in a say_team
        std::string say = "-";  // in a say, when it differs
    };
    void check(const std::vector<Letter>& letters)
    {
        for (const Letter& l : letters) {
            EXPECT_EQ(filter(std::string("say_team \"") + l.text + "\""), "say_team \"" + l.say_team + "\"") << l.text;
            const std::string say = l.say == "-" ? l.say_team : l.say;
            EXPECT_EQ(filter(std::string("say \"") + l.text + "\""), "say \"" + say + "\"") << l.text;
        }
    }
};

TEST_F(Say_Macros_Test, QuakeWorldLettersFromTheGameState)
{
    quakeworld_state();
    check({
        {"%h", "45"},
        {"%[h]", lo + "H:45" + hi},
        {"%a", "50"},
        {"%[a]", "Ya:50"},
        {"%A", "Y"},
        {"%b", "RL:12"},
        {"%[b]", "RL:12"},
        {"%c", ""},
        {"%d", "bridge"},
        {"%L", "bridge"},
        {"%E", "2"},
        {"%O", "1"},
        {"%e", "0"},
        {"%o", "0"},
        {"%I", "red armor"},
        {"%i", "RA"},
        {"%j", "RA"},
        {"%J", "bob"},
        {"%p", "QUAD"},
        {"%q", "PENT"},
        {"%w", "rl"},
        {"%W", "12"},
        {"%z", "Health"},
        {"%l", ""},
        {"%f", ""},
        {"%x%X%y%Y%t%T", ""},  // nothing aimed at
        {"%%", "%"},
        {"%U", "\n", "\nme: "},
        {"%u", "\n(me): ", "\nme: "},
        // Quake 2 letters and unknown ones stay as typed.
        {"%H %C %P %k", "%H %C %P %k"},
        {"%[H]", "%[H]"},
        {"%!", "%!"},
        {"100%", "100%"},
        {"%[", "%["},
        // The marker letters give nothing in the text.
        {"a%n%s%?%S%=%N%.b", "ab" + marker(0xFD, 2) + marker(0xF9, 2) + marker(0xF8, 5) + marker(0xF7, 2) +
                                 marker(0xF8, 6) + marker(0xFC, 2) + marker(0xFA), "ab"},
    });
    // Limits: health at the limit is low in the bracket form but not yet
    // needed; the ammunition is below its own.
    qw->settings.needed_limits[0] = 45;
    qw->settings.needed_limits[3] = 13;
    check({{"%[h]", lo + "H:45" + hi}, {"%b", "RL:12"}, {"%[b]", lo + "RL:12" + hi}, {"%z", "Rockets"}});
    qw->settings.needed_limits[0] = 44;
    check({{"%[h]", "H:45"}});
    // The count of enemies near is hidden by the server's fpd flags; the
    // count at the last death stays; the death location only for 5 seconds.
    qw->fpd = 32;
    first->death_time = received_packet_time - 5;
    check({{"%e", ""}, {"%E", "2"}, {"%L", ""}});
    // Team Fortress: the class from the own skin, the flag.
    qw->fortress = 1;
    set_text(&qw->players[2].skin, "tf_sold");
    qw->player_states[2].effects = 8;
    check({{"%c", "Soldier"}, {"%p", "QUAD\\FLAG"}});
}

TEST_F(Say_Macros_Test, QuakeWorldServerNumbersStayInsideTheTables)
{
    quakeworld_state();
    struct Row {
        const char* name;
        i32 weapon_model;
        u8 last_joined;
        u16 player_num;
        const char* text;
        std::string expected;
    };
    const Row rows[] = {
        {"weapon model 0", 0, 3, 2, "%w", "Unknown"},
        {"weapon model past the list", 257, 3, 2, "%w", "Unknown"},
        {"negative weapon model", -4, 3, 2, "%w", "Unknown"},
        {"weapon model 256", 256, 3, 2, "%w", "Unknown"},
        {"last joined none", 3, 255, 2, "%J", ""},
        {"last joined past the slots", 3, 40, 2, "%J", ""},
        {"own slot past the slots", 3, 3, 200, "%c", ""},
    };
    qw->fortress = 1;
    for (const Row& r : rows) {
        qw->stats[2] = r.weapon_model;
        first->last_joined_player = r.last_joined;
        first->player_num = r.player_num;
        EXPECT_EQ(filter(std::string("say \"") + r.text + "\""), "say \"" + r.expected + "\"") << r.name;
    }
}

TEST_F(Say_Macros_Test, QuakeTwoLettersFromTheGameState)
{
    quake2_state();
    check({
        {"%h", "45"},
        {"%H", "45"},
        {"%[h]", lo + "H:45" + hi},
        {"%[H]", lo + "Health:45" + hi},
        {"%a", "50"},
        {"%A", "Jacket Armor"},
        {"%[a]", "JA:50"},
        {"%[A]", "Jacket Armor:50"},
        {"%C", "Disruptor Shield"},
        {"%c", "Power Amplifier"},
        {"%P", "p_quad:30"},
        {"%W", "Rocket Launcher:25"},
        {"%w", "RL:25"},
        {"%p", "QUAD"},
        {"%q", "FLAG"},
        {"%J", "foe"},
        {"%z", "Health"},
        {"%l", "%l"},
        {"%d %E %O %I %i %j", "bridge 2 1 red armor RA RA"},
        {"%e%o", "11"},  // the own entity counts among the teammates, the foe is near
        {"%x%X%y%Y%t%T", ""},
        {"%u", "\n(me): ", "\nme: "},
        // QuakeWorld letters stay as typed.
        {"%b %!", "%b %!"},
        {"%#go", marker(0xFE) + "go", "go"},
    });
    // The armour below its limit, none at all, and an icon whose image has
    // no row: its image name.
    q2->settings.needed_limits[1] = 51;
    check({{"%[a]", lo + "JA:50" + hi}, {"%z", "Health/Armor"}});
    q2->configstring_rows[q2_cs_images + 10] = 255;
    check({{"%[a]", lo + "i_jacketarmor:50" + hi}, {"%A", "i_jacketarmor"}});
    q2->player_state.stats[5] = 0;
    check({{"%A", "A"}, {"%[a]", lo + "A:0" + hi}, {"%a", "0"}});
    // A dead player's health is below every limit.
    q2->player_state.stats[1] = -40;
    check({{"%z", "Health/Armor"}, {"%h", "-40"}});
    // No CTF: no techs; the pentagram is PENT, not QUAD.
    q2->ctf = 0;
    q2->entities[5].effects = 0x10000;
    check({{"%C%c", ""}, {"%p", "PENT"}});
}

TEST_F(Say_Macros_Test, QuakeTwoServerNumbersStayInsideTheTables)
{
    quake2_state();
    struct Row {
        const char* name;
        int stat;
        i16 value;
        const char* text;
        std::string expected;
    };
    const Row rows[] = {
        {"armour icon past the images", 4, 300, "%[a]", ":50"},
        {"negative armour icon", 4, -1, "%A", ""},
        {"timer icon past the images", 9, 256, "%P", ""},
        {"negative timer icon", 9, -544, "%P", ""},
        {"help icon past the images", 11, 5000, "%w", "RL:25"},
    };
    for (const Row& r : rows) {
        const i16 before = q2->player_state.stats[r.stat];
        q2->player_state.stats[r.stat] = r.value;
        EXPECT_EQ(filter(std::string("say \"") + r.text + "\""), "say \"" + r.expected + "\"") << r.name;
        q2->player_state.stats[r.stat] = before;
    }
    // Techs outside the configstrings.
    q2->tech = 5000;
    q2->death_tech = 2080;
    EXPECT_EQ(filter("say \"%c%C\""), "say \"\"");
    // A weapon without a model row or a model: its help icon, then the
    // last resort.
    q2->player_state.gunindex = 7;
    q2->player_state.stats[11] = 11;
    EXPECT_EQ(filter("say \"%w %W\""), "say \"p_quad:25 p_quad:25\"");
    q2->player_state.stats[11] = -3;
    EXPECT_EQ(filter("say \"%w %W\""), "say \"w:???:25 UnknownWeapon:25\"");
}

TEST_F(Say_Macros_Test, MarkersKeepTheirOrderAndTheirSlotByte)
{
    quakeworld_state();
    // The markers of the letters that occurred, in the fixed order.
    EXPECT_EQ(filter("say_team \"need %h health %s%n\""),
              "say_team \"need 45 health " + marker(0xFD, 2) + marker(0xF9, 2) + "\"");
    EXPECT_EQ(filter("say \"need %h health %s%n\""), "say \"need 45 health \"");
    // The group word runs to a blank, which goes with it; it is written last.
    EXPECT_EQ(filter("say_team \"%@ab rest%.\""), "say_team \"rest" + marker(0xFA) + marker(0xFB, 2) + "ab\"");
    EXPECT_EQ(filter("say_team \"%@ rest\""), "say_team \"rest\"");
    EXPECT_EQ(filter("say_team \"%@ab x %@cd\""), "say_team \"x " + marker(0xFB, 2) + "cd\"");
    EXPECT_EQ(filter("say \"%@ab rest\""), "say \"rest\"");
    // The sound marker stands in place of its macro.
    EXPECT_EQ(filter("say_team \"%#ding now\""), "say_team \"" + marker(0xFE) + "ding now\"");
    EXPECT_EQ(filter("say \"%#ding\""), "say \"ding\"");
    // Off: nothing is read.
    first->settings.messagecommands = 0;
    EXPECT_EQ(filter("say_team \"%h %s\""), "say_team \"%h %s\"");
    first->settings.messagecommands = 1;
    // Another token.
    first->msgcmdtoken = '&';
    EXPECT_EQ(filter("say_team \"&h %h\""), "say_team \"45 %h\"");
    first->msgcmdtoken = '%';

    // The slot byte: 0x41 + slot up to slot 190; a higher slot would wrap
    // onto 0x00, '\n' or '"', so its marker is left out.
    EXPECT_EQ(team_marker_slot_byte(0), 0x41);
    EXPECT_EQ(team_marker_slot_byte(190), 0xFF);
    for (int slot : {191, 201, 225, 300, 65535, -1})
        EXPECT_EQ(team_marker_slot_byte(slot), -1) << slot;
    Client_Profile* p = quake2_state();
    p->player_num = 190;
    p->status_requester = 201;
    EXPECT_EQ(filter("say_team \"x%s%?%.\""), "say_team \"x" + marker(0xF9, 190) + marker(0xFA) + "\"");
    for (u16 slot : {191, 201, 225}) {
        p->player_num = slot;
        EXPECT_EQ(filter("say_team \"x%s%n%N%S%@ab\""), "say_team \"x\"") << slot;
    }
}

TEST_F(Say_Macros_Test, DebugLetterSwallowsTheLineOnlyUnderTheDebugSwitch)
{
    quakeworld_state();
    EXPECT_EQ(filter("say \"a %!\""), "say \"a %!\"");
    debug_mode2 = 1;
    EXPECT_EQ(filter("say \"a %!\""), "<null>");
    EXPECT_EQ(debug_mode3, 1);
    EXPECT_EQ(filter("say \"%!\""), "<null>");
    EXPECT_EQ(debug_mode3, 0);
    debug_mode2 = 0;
}

TEST_F(Say_Macros_Test, ASayThatNoLongerFitsItsPacketIsCutAtAWholeMacroOrLeftOut)
{
    quakeworld_state();
    const std::string head = "say_team \"";
    const std::string status = marker(0xF9, 2);
    // Exactly enough room: the head, "ab 45", the marker and the quote.
    say_command_room = head.size() + 5 + status.size() + 1;
    EXPECT_EQ(filter("say_team \"ab %h%s\""), head + "ab 45" + status + "\"");
    // One byte less: the value goes whole, the marker stays.
    --say_command_room;
    EXPECT_EQ(filter("say_team \"ab %h%s\""), head + "ab " + status + "\"");
    EXPECT_TRUE(proxy_messages(first).empty());
    // A long value that does not fit is never written in part.
    say_command_room = head.size() + 8;
    EXPECT_EQ(filter("say_team \"x %I tail\""), head + "x \"");
    // No room even for the markers: left out, and the player is told.
    say_command_room = head.size() + 3;
    EXPECT_EQ(filter("say_team \"ab%n%s\""), "<null>");
    EXPECT_EQ(proxy_messages(first), std::vector<std::string>{"say too long for the packet, not sent\n"});

    // The room in a packet: what is left of 1250 bytes behind the written
    // part and the rest of the received packet, never less than the
    // command as it came with its quotes.
    EXPECT_EQ(say_room_in_packet(10, 40, 20), 1250u - 10 - 40 - 2);
    EXPECT_EQ(say_room_in_packet(1200, 100, 20), 22u);
    EXPECT_EQ(say_room_in_packet(0, 0, 4000), 4002u);
}

TEST_F(Say_Macros_Test, QuakeWorldValueTexts)
{
    quakeworld_state();
    // The best weapon: RL first, 3 rockets below a limit of 5.
    qw->stats[qw_stat_rockets] = 3;
    EXPECT_EQ(std::string(qw_get_best_weapon(false)), "RL:3");
    EXPECT_EQ(std::string(qw_get_best_weapon(true)), lo + "RL:3" + hi);
    qw->stats[qw_stat_items] = 0;
    EXPECT_EQ(std::string(qw_get_best_weapon(false)), lo + "AXE" + hi);
    // Needs: health 40 (limit 50), armour 20 (30), RL not owned: all three.
    qw->stats[0] = 40;
    qw->stats[4] = 20;
    EXPECT_EQ(std::string(qw_get_needed_things()), "All");
    // With no other weapon on the map the shotgun, which always counts, is
    // the first one needed.
    qw->internal_models[10] = 255;
    qw->stats[0] = 60;
    EXPECT_EQ(std::string(qw_get_needed_things()), "Armor/SG");

    struct Class_Row {
        const char* skin;
        const char* tf_class;
    };
    for (const Class_Row& r : std::vector<Class_Row>{{"tf_demo", "DemoMan"}, {"xxxeng", "Engineer"},
                                                    {"tf_hwguy", "HWGuy"}, {"tf_medic", "Medic"},
                                                    {"tf_pyro", "Pyro"}, {"tf_snip", "Sniper"},
                                                    {"tf_sold", "Soldier"}, {"tf_spy", "Spy"},
                                                    {"tf_scout", "Scout"}, {"tf_s", ""}, {"tf_x", ""},
                                                    {"tf_", ""}, {"", ""}})
        EXPECT_EQ(std::string(qw_identify_tf_class(r.skin)), r.tf_class) << r.skin;
    EXPECT_EQ(std::string(qw_identify_tf_class(nullptr)), "");

    // The armour rows of single skins: skin 2 is RA, a skin without a row
    // is named by the model's first row.
    qw->entities[20].modelindex = 1;
    qw->entities[20].skinnum = 2;
    EXPECT_EQ(std::string(qw_get_pointed_objects_name(20, true)), "red armor");
    EXPECT_EQ(qw_correct_model_nr, 2);
    qw->entities[20].skinnum = 5;
    EXPECT_EQ(std::string(qw_get_pointed_objects_name(20, false)), "GA");
    qw->entities[21].modelindex = 9;  // a model without a row
    EXPECT_EQ(qw_get_pointed_objects_name(21, true), nullptr);
    EXPECT_EQ(qw_get_pointed_objects_name(-1, true), nullptr);
    EXPECT_EQ(qw_get_pointed_objects_name(qw_max_entities, true), nullptr);
    EXPECT_EQ(qw_get_pointed_objects_name(10000 + qw_max_players, true), nullptr);

    // Players: prefixes by effects, enemy or name by team.
    qw->teamplay = 2;
    qw->internal_models[7] = 6;  // the eyes
    qw->player_states[4].effects = 0x40 | 0x80;
    qw->player_states[4].modelindex = 6;
    EXPECT_EQ(std::string(qw_get_pointed_objects_name(10004, true)), "quaded protected invisible enemy");
    EXPECT_EQ(std::string(qw_get_pointed_objects_name(10003, true)), "bob");
    qw->kombat_mode = 1;
    EXPECT_EQ(std::string(qw_get_pointed_objects_name(10004, true)), "notready invisible ");
    qw->kombat_mode = 0;
    qw->fortress = 1;
    qw->player_states[4].effects = 8;
    qw->player_states[4].modelindex = 0;
    set_text(&qw->players[3].skin, "tf_sold");
    EXPECT_EQ(std::string(qw_get_pointed_objects_name(10004, true)), "flagged enemy ");
    EXPECT_EQ(std::string(qw_get_pointed_objects_name(10003, true)), "Soldier bob");
    EXPECT_EQ(std::string(qw_enemies_with_powerups()), "");
}

TEST_F(Say_Macros_Test, QuakeTwoPointedNames)
{
    quake2_state();
    EXPECT_EQ(std::string(q2_get_pointed_object_name(-1, true, true)), "");
    EXPECT_EQ(std::string(q2_get_pointed_object_name(q2_entity_slots, true, true)), "");
    // Players: the own team by name, the others as Enemy; CTF's pentagram
    // counts as the quad.
    q2->entities[6].effects = 0x8000 | 0x40000;
    EXPECT_EQ(std::string(q2_get_pointed_object_name(6, true, false)), "quaded flagged Enemy");
    q2->entities[5].effects = 0x10000;
    EXPECT_EQ(std::string(q2_get_pointed_object_name(5, true, false)), "quaded me");
    q2->ctf = 0;
    EXPECT_EQ(std::string(q2_get_pointed_object_name(5, true, true)), "protected me");
    // Entities by their model's row; none without one.
    q2->entities[7].modelindex[0] = 3;
    EXPECT_EQ(std::string(q2_get_pointed_object_name(7, true, false)), "Rocket Launcher");
    EXPECT_EQ(std::string(q2_get_pointed_object_name(7, false, true)), "RL");
    q2->entities[7].modelindex[0] = 4;
    EXPECT_EQ(std::string(q2_get_pointed_object_name(7, true, false)), "");
    // The player number of a skin is its low byte: never past the table.
    q2->entities[6].skinnum = 0xFFFFFFFFu;
    EXPECT_EQ(std::string(q2_get_pointed_object_name(6, true, false)), "quaded flagged Enemy");
    EXPECT_EQ(std::string(q2_enemies_with_powerups()), "QUAD\\FLAG");
}

TEST_F(Say_Macros_Test, NoRoomEverGivesALongerCommand)
{
    // Every letter of both games, every marker, in every room from nothing
    // to more than the line takes: the command fits the room, ends with the
    // closing quote, and is only ever left out when not even its markers fit.
    const std::string text = "go %h%[h]%a%[a]%A%b%[b]%c%d%L%E%O%e%o%I%i%j%J%p%q%w%W%z%l%f%x%X%y%Y%t%T%%%U%u"
                             "%H%C%P%#snd %n%s%?%S%=%N%.%@ab end";
    for (bool quake2 : {false, true}) {
        if (quake2)
            quake2_state();
        else
            quakeworld_state();
        for (std::size_t room = 0; room < 140; ++room) {
            say_command_room = room;
            const std::string r = filter("say_team \"" + text + "\"");
            if (r == "<null>")
                continue;
            EXPECT_LE(r.size(), room) << quake2 << " " << room;
            EXPECT_EQ(r.back(), '"') << room;
            EXPECT_EQ(r.rfind("say_team \"", 0), 0u) << room;
        }
        // In a room of 60 the markers are all there and the text is cut.
        say_command_room = 60;
        const std::string cut = filter("say_team \"" + text + "\"");
        EXPECT_NE(cut.find(marker(0xFB, 2) + "ab\""), std::string::npos) << cut;
        say_command_room = say_room_unlimited;
    }
}
