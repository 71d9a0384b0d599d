#include "commands/settings_commands.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "commands/command_tables.h"
#include "commands/settings.h"
#include "core/clients.h"
#include "core/common.h"
#include "core/config.h"
#include "core/main_loop.h"
#include "core/queues.h"
#include "core/userinfo.h"
#include "messaging/queries.h"
#include "quake2/entity_codec.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "services/ip_lists.h"

const On_Off_Setting client_on_off_settings[] = {
    {21, &Client_Settings::smartmenu, "Smart Menu%s"},
    {58, &Client_Settings::echo, "Echo%s"},
    {63, &Client_Settings::soundtrigger, "SoundTrigger%s"},
    {64, &Client_Settings::tooktrigger, "TookTrigger%s"},
    {65, &Client_Settings::modified, "Modified%s"},
    {66, &Client_Settings::messagecommands, "MessageCommands%s"},
    {68, &Client_Settings::chatflash, "ChatFlash%s"},
    {69, &Client_Settings::removeping, "Remove Own Message Ping%s"},
    {70, &Client_Settings::clock, "Clock%s"},
    {76, &Client_Settings::cchatcentered, "Centerprint Chat Centered%s"},
    {78, &Client_Settings::cchat, "Centerprint Chat%s"},
    {79, &Client_Settings::cchatall, "All Chat CentePrinted%s"},
    {83, &Client_Settings::deathtrigger, "DeathTrigger%s"},
    {84, &Client_Settings::respawntrigger, "RespawnTrigger%s"},
    {85, &Client_Settings::flagtrigger, "FlagTrigger%s"},
    {87, &Client_Settings::floodprotection, "FloodProtection%s"},
    {89, &Client_Settings::autolistfrags, "automatically list frags after mapend%s"},
    {90, &Client_Settings::filtercenterprint, "Filtering of CenterPrint Messages%s"},
    {91, &Client_Settings::statistics, "Analysing of death messages for Statistics%s"},
    {92, &Client_Settings::intellitriggers, "Only call Team Aliases when usefull%s"},
};
const int client_on_off_setting_count = static_cast<int>(std::size(client_on_off_settings));

const On_Off_Setting_Of<QW_Settings> qw_on_off_settings[] = {
    {133, &QW_Settings::blendfilter, "BlendFilter%s"},
    {134, &QW_Settings::fovfilter, "FovFilter%s"},
    {135, &QW_Settings::damagefilter, "DamageFilter%s"},
    {136, &QW_Settings::cdtracks, "CDTrack%s"},
    {137, &QW_Settings::muzzleflash, "MuzzleFlash%s"},
    {138, &QW_Settings::staticsound, "StaticSound%s"},
    {139, &QW_Settings::weaponmodelfilter, "WeaponModelFilter%s"},
    {143, &QW_Settings::deadbodyfilter, "DeadBodyFilter%s"},
    {146, &QW_Settings::autoreport, "AutoReport%s"},
    {147, &QW_Settings::polyblendfilter, "PolyBlendFilter%s"},
    {149, &QW_Settings::filterswitches, "FilterSwitches%s"},
    {150, &QW_Settings::rocket2grenade, "use Grenade Model for Rockets%s"},
};
const int qw_on_off_setting_count = static_cast<int>(std::size(qw_on_off_settings));

// The filters of the Quake 2 server messages, entities and player state.
const On_Off_Setting_Of<Q2_Settings> q2_on_off_settings[] = {
    {102, &Q2_Settings::fovfilter, "FovFilter%s"},
    {103, &Q2_Settings::kickfilter, "KickFilter%s"},
    {104, &Q2_Settings::blendfilter, "BlendFilter%s"},
    {106, &Q2_Settings::grenadetrail, "GrenadeTrail%s"},
    {107, &Q2_Settings::bloodfilter, "BloodFilter%s"},
    {109, &Q2_Settings::rockettrail, "RocketTrail%s"},
    {110, &Q2_Settings::blastertrail, "BlasterTrail%s"},
    {111, &Q2_Settings::gibfilter, "GibFilter%s"},
    {112, &Q2_Settings::deadbodyfilter, "DeadBodyFilter%s"},
    {113, &Q2_Settings::wavesfilter, "Filter Waves Messages%s"},
    {121, &Q2_Settings::rocket2grenade, "change from RocketTrail to GrenadeTrail%s"},
};
const int q2_on_off_setting_count = static_cast<int>(std::size(q2_on_off_settings));

const char* const clock_color_choices[] = {"colored", "white", nullptr};
const char* const q2_explosion_choices[] = {"normal", "blood", "teleport", nullptr};
const char* const qw_explosion_choices[] = {"normal", "nail",     "tarbaby", "wizard",   "knight",
                                            "lava",   "teleport", "blood",   "bigblood", nullptr};

void q2_skins_changed()
{
    // The next server packet of a running game sends the player skins
    // whose forced text changed.
    if (client != nullptr && client->q2_data != nullptr)
        client->q2_data->skins_changed = 1;
}

std::string color_number_text(u8 value)
{
    return value == 255 ? std::string("*") : std::to_string(value);
}

char* clean_setting_text(const char* text)
{
    std::string kept;
    for (const char* p = text; p != nullptr && *p != 0; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == ';' || c == '"' || c < 0x20 || c == 0x7F)
            continue;
        kept.push_back(static_cast<char>(c));
    }
    return kept.empty() ? nullptr : own_strdup(kept.c_str());
}

namespace {


QW_Settings* qw_record()
{
    return client->qw_data != nullptr ? &client->qw_data->settings : nullptr;
}

Q2_Settings* q2_record()
{
    return client->q2_data != nullptr ? &client->q2_data->settings : nullptr;
}

// Numbers of an argument, each followed by exactly one separator (a comma
// or a blank); a missing number reads as 0.
struct Number_Cursor {
    const char* text;
    int pos = 0;

    long next()
    {
        if (text[pos] == 0)
            return 0;
        const long value = chartolong(text, &pos);
        if (text[pos] != 0)
            ++pos;
        return value;
    }
    float next_decimal()
    {
        if (text[pos] == 0)
            return 0;
        const float value = chartofloat(text, &pos);
        if (text[pos] != 0)
            ++pos;
        return value;
    }
};

// --- on/off settings ----------------------------------------------------

// The switches that are no client setting: the firewall and public mode.
struct Global_On_Off {
    int id;
    u8* field;
    const char* label;
};
const Global_On_Off global_on_off_settings[] = {
    {55, &ip_list_active, "Firewalling%s"},
    {56, &proxy_public, "Public Mode%s"},
};

template <typename Record>
bool find_on_off(const On_Off_Setting_Of<Record>* rows, int count, Record* record, int id, u8*& field,
                 const char*& label)
{
    for (int i = 0; i < count; ++i)
        if (rows[i].id == id) {
            field = record != nullptr ? &(record->*(rows[i].field)) : nullptr;
            label = rows[i].label;
            return true;
        }
    return false;
}

// The field and label of an on/off id; false for none. field stays null
// when the client has no record of that game.
bool on_off_row(int id, u8*& field, const char*& label)
{
    field = nullptr;
    for (const Global_On_Off& g : global_on_off_settings)
        if (g.id == id) {
            field = g.field;
            label = g.label;
            return true;
        }
    if (find_on_off(client_on_off_settings, client_on_off_setting_count, &client->settings, id, field, label))
        return true;
    if (id >= 133 && find_on_off(qw_on_off_settings, qw_on_off_setting_count, qw_record(), id, field, label))
        return true;
    return id >= 93 && id < 122 && find_on_off(q2_on_off_settings, q2_on_off_setting_count, q2_record(), id, field, label);
}

// What a changed value does beyond itself.
void on_off_changed(int id, u8 now)
{
    if (id == 138) {
        print_to_client(client, now ? "ambient_fade 200\n" : "ambient_fade 0\n", print_kind_stufftext);
    } else if (id == 149 && qw != nullptr) {
        // The server sees the client's own switch values only while the
        // filter is off.
        char w[16] = "", b[16] = "";
        if (!now) {
            std::snprintf(w, sizeof w, "%d", qw->w_switch);
            std::snprintf(b, sizeof b, "%d", qw->b_switch);
        }
        char line[64];
        std::snprintf(line, sizeof line, "setinfo \"w_switch\" \"%s\"", w);
        print_to_server(client, line);
        std::snprintf(line, sizeof line, "setinfo \"b_switch\" \"%s\"", b);
        print_to_server(client, line);
        set_stored_userinfo_pair("w_switch", now ? nullptr : w);
        set_stored_userinfo_pair("b_switch", now ? nullptr : b);
    }
}

// The trail settings make the effects mask; it is brought in line after
// every trail command, also a query or a rejected word.
bool is_trail_setting(int id) { return id == 106 || id == 109 || id == 110; }

Command_End on_off_setting_command(Command_Call& call, char* argument);

Command_End on_off_command(Command_Call& call, char* argument)
{
    const Command_End end = on_off_setting_command(call, argument);
    if (is_trail_setting(call.id) && client->q2_data != nullptr)
        set_effects_mask();
    return end;
}

Command_End on_off_setting_command(Command_Call& call, char* argument)
{
    u8* field = nullptr;
    const char* label = nullptr;
    if (!on_off_row(call.id, field, label) || field == nullptr)
        return Command_End::no_reply;
    const u8 before = *field;
    const char* state;
    if (argument == nullptr) {
        call.query = true;
        state = bool2text(*field);
    } else {
        state = parse_parameter(argument, field, &call.accepted, &call.changed);
        if (!call.accepted) {
            call.reply = state;  // the usage text, always shown
            return Command_End::reply_step;
        }
        if (call.changed)
            on_off_changed(call.id, *field);
    }
    // Echo switched on answers nothing: the switch itself is the answer.
    if (call.id == 58 && argument != nullptr && before == 0 && *field == 1)
        return Command_End::no_reply;
    char text[160];
    std::snprintf(text, sizeof text, label, state);
    answer(call, "%s", text);
    return Command_End::reply_step;
}

// --- choice settings ----------------------------------------------------

struct Choice_Setting {
    int id;
    u8* (*field)();
    const char* const* names;
    const char* format;
};
const Choice_Setting choice_settings[] = {
    {72, [] { return &client->settings.clockcolor; }, clock_color_choices, "Clock Color Mode set to %s\n"},
    {105, [] { return q2_record() ? &q2_record()->explosion_style : nullptr; }, q2_explosion_choices,
     "ExplosionStyle set to %s\n"},
    {142, [] { return qw_record() ? &qw_record()->explosion_style : nullptr; }, qw_explosion_choices,
     "ExplosionStyle set to %s\n"},
};

Command_End choice_command(Command_Call& call, char* argument)
{
    for (const Choice_Setting& s : choice_settings) {
        if (s.id != call.id)
            continue;
        u8* field = s.field();
        if (field == nullptr)
            return Command_End::no_reply;
        if (argument == nullptr) {
            call.query = true;
        } else {
            const char* result = parse_parameter_choice(argument, field, s.names, &call.accepted, &call.changed);
            if (!call.accepted) {
                call.reply = result;
                return Command_End::reply_step;
            }
        }
        answer(call, s.format, choice_name(s.names, *field));
        return Command_End::reply_step;
    }
    return Command_End::no_reply;
}

// --- number settings ----------------------------------------------------

struct Number_Setting {
    int id;
    u8 Client_Settings::*field;
    const char* format;
};
const Number_Setting number_settings[] = {
    {73, &Client_Settings::cchatpos, "Centerprint Chat Start Line: %d\n"},
    {74, &Client_Settings::cchatwrap, "Centerprint Wrap at position: %d\n"},
    {75, &Client_Settings::cchattime, "Centerprint Chat Remove Time: %d\n"},
    {77, &Client_Settings::cchatlines, "Number of Centerprint Chat Lines: %d\n"},
    {82, &Client_Settings::chattime, "Chat Remove Time: %d\n"},
};

Command_End number_command(Command_Call& call, char* argument)
{
    for (const Number_Setting& s : number_settings) {
        if (s.id != call.id)
            continue;
        u8& field = client->settings.*(s.field);
        if (argument == nullptr) {
            call.query = true;
        } else {
            Number_Cursor numbers{argument};
            const long value = numbers.next();
            field = static_cast<u8>(value);
            if (call.id == 77) {
                // 1 to 8 lines: above 8 or negative gives 8, 0 gives 1.
                const i16 lines = static_cast<i16>(value);
                field = lines > 8 || lines < 0 ? 8 : lines == 0 ? 1 : static_cast<u8>(lines);
            } else if (call.id == 82 && client->menu_on == 0 && client->client_is_proxy == 0) {
                char line[40];
                std::snprintf(line, sizeof line, "con_notifytime %d\n", field);
                print_to_client(client, line, print_kind_stufftext);
            }
        }
        answer(call, s.format, field);
        return Command_End::reply_step;
    }
    return Command_End::no_reply;
}

Command_End clockpos_command(Command_Call& call, char* argument)
{
    Client_Settings& s = client->settings;
    if (argument != nullptr) {
        Number_Cursor numbers{argument};
        s.clockpos_row = static_cast<u8>(numbers.next());
        s.clockpos_column = static_cast<u8>(numbers.next());
    }
    answer(call, "Clock line,column : %d,%d\n", s.clockpos_row, s.clockpos_column);
    return Command_End::reply_step;
}

// .setneed: the needed limits of the client's game, two for Quake 2, six
// for QuakeWorld.
Command_End setneed_command(Command_Call& call, char* argument)
{
    u8* limits = nullptr;
    int count = 0;
    if (call.id == 145 && qw_record() != nullptr) {
        limits = qw_record()->needed_limits;
        count = 6;
    } else if (call.id == 119 && q2_record() != nullptr) {
        limits = q2_record()->needed_limits;
        count = 2;
    }
    if (limits == nullptr)
        return Command_End::no_reply;
    if (argument == nullptr) {
        call.query = true;
    } else {
        Number_Cursor numbers{argument};
        for (int i = 0; i < count; ++i)
            limits[i] = static_cast<u8>(numbers.next());
    }
    if (count == 2)
        answer(call, "Needed Limits:\n Health :%d\n Armor  :%d\n", limits[0], limits[1]);
    else
        answer(call,
               "Needed Limits:\n Health :%d\n Armor  :%d\n Cells  :%d\n Rockets:%d\n Nails  :%d\n Shells :%d\n",
               limits[0], limits[1], limits[2], limits[3], limits[4], limits[5]);
    return Command_End::reply_step;
}

Command_End gllego_command(Command_Call& call, char* argument)
{
    QW_Settings* s = qw_record();
    if (s == nullptr)
        return Command_End::no_reply;
    if (argument == nullptr) {
        call.query = true;
    } else if (std::strcmp(argument, "off") == 0) {
        s->gllego = 0;
    } else {
        Number_Cursor numbers{argument};
        s->gllego = static_cast<u8>(numbers.next());
    }
    if (s->gllego == 0)
        call.reply = "GLLego is disabled\n";
    else
        answer(call, "GLLego set to : %d\n", s->gllego);
    return Command_End::reply_step;
}

bool modulate_on(const Q2_Settings& s)
{
    return s.modulate_init != 0 && s.modulate_play != 0;
}

void stuff_modulate(float value)
{
    char line[48];
    std::snprintf(line, sizeof line, "gl_modulate %.2f\n", static_cast<double>(value));
    print_to_client(client, line, print_kind_stufftext);
}

Command_End modulate_command(Command_Call& call, char* argument)
{
    Q2_Settings* s = q2_record();
    if (s == nullptr)
        return Command_End::no_reply;
    if (argument == nullptr) {
        call.query = true;
    } else {
        Number_Cursor numbers{argument};
        s->modulate_init = numbers.next_decimal();
        s->modulate_play = numbers.next_decimal();
        if (client->in_game && modulate_on(*s))
            stuff_modulate(s->modulate_play);
    }
    if (!modulate_on(*s))
        call.reply = "Modulate is disabled\n";
    else
        answer(call, "Modulate set to init:%.2f play:%.2f\n", static_cast<double>(s->modulate_init),
               static_cast<double>(s->modulate_play));
    return Command_End::reply_step;
}

// .vidrestart: the init value, the restart, and the game's word back when
// it is done.
Command_End vidrestart_command(Command_Call& call, char*)
{
    Q2_Settings* s = q2_record();
    if (s == nullptr)
        return Command_End::no_reply;
    if (modulate_on(*s))
        stuff_modulate(s->modulate_init);
    print_to_client(client, "vid_restart\n", print_kind_stufftext);
    print_to_client(client, "wait;say .vidrestarted\n", print_kind_stufftext);
    buffer[0] = 0;
    call.reply = buffer;
    return Command_End::reply_step;
}

Command_End vidrestarted_command(Command_Call& call, char*)
{
    Q2_Settings* s = q2_record();
    if (s == nullptr)
        return Command_End::no_reply;
    if (modulate_on(*s))
        stuff_modulate(s->modulate_play);
    // The restart the file check ordered is over: a later restart of this
    // client's video is reported again.
    if (modified_vidrestart != 0 && modified_client_id == client->client_id)
        modified_vidrestart = 0;
    buffer[0] = 0;
    call.reply = buffer;
    return Command_End::reply_step;
}

// --- text settings ------------------------------------------------------

Command_End groups_command(Command_Call& call, char* argument)
{
    char*& groups = client->settings.groups;
    if (argument != nullptr) {
        own_free(&groups);
        if (std::strcmp(argument, "off") != 0)
            groups = clean_setting_text(argument);
    }
    if (groups == nullptr)
        call.reply = "no Groups defined!\n";
    else
        answer(call, "Groups: '%s'\n", groups);
    return Command_End::reply_step;
}

Command_End msgcmdtoken_command(Command_Call& call, char* argument)
{
    if (argument != nullptr) {
        const unsigned char c = static_cast<unsigned char>(argument[0]);
        // The token is written into the client configuration file, so it
        // must not end or add a console command there.
        if (c == ';' || c == '"' || c < 0x20 || c == 0x7F) {
            call.accepted = false;
            call.reply = "illegal MessageCommand token!\n";
            return Command_End::reply_step;
        }
        client->msgcmdtoken = static_cast<char>(c);
    }
    answer(call, "MessageCommand token: %c\n", client->msgcmdtoken);
    return Command_End::reply_step;
}

// .teamskin and .enemyskin of either game.
Command_End skin_command(Command_Call& call, char* argument)
{
    const bool team = call.id == 99 || call.id == 127;
    char** skin = nullptr;
    if (call.id >= 127 && qw_record() != nullptr)
        skin = team ? &qw_record()->teamskin : &qw_record()->enemyskin;
    else if (call.id < 127 && q2_record() != nullptr)
        skin = team ? &q2_record()->teamskin : &q2_record()->enemyskin;
    if (skin == nullptr)
        return Command_End::no_reply;
    if (argument == nullptr) {
        call.query = true;
    } else {
        own_free(skin);
        if (std::strcmp(argument, "off") != 0)
            *skin = clean_setting_text(argument);
        if (call.id >= 127)
            client->qw_data->skins_changed = 1;
        else
            q2_skins_changed();
    }
    const char* label = team ? "TeamSkin" : "EnemySkin";
    if (*skin == nullptr)
        answer(call, "%s is disabled\n", label);
    else
        answer(call, "%s %s\n", label, *skin);
    return Command_End::reply_step;
}

Command_End color_command(Command_Call& call, char* argument)
{
    QW_Settings* s = qw_record();
    if (s == nullptr)
        return Command_End::no_reply;
    const bool team = call.id == 131;
    u8* pair = team ? s->teamcolor : s->enemycolor;
    if (argument == nullptr) {
        call.query = true;
    } else {
        read_colors_parameter(pair, argument);
        client->qw_data->colors_changed = 1;
    }
    const char* label = team ? "TeamColor" : "EnemyColor";
    if (pair[0] == 255 && pair[1] == 255)
        answer(call, "%s is disabled\n", label);
    else
        answer(call, "%s set to bottom:%s top:%s\n", label, color_number_text(pair[0]).c_str(), color_number_text(pair[1]).c_str());
    return Command_End::reply_step;
}

// --- weapon lists -------------------------------------------------------

// Reads up to ten numbers into list, stopping after the first 0 (which is
// stored).
void read_weapon_list(Number_Cursor& numbers, u8 list[10])
{
    for (int i = 0; i < 10; ++i) {
        list[i] = static_cast<u8>(numbers.next());
        if (list[i] == 0)
            break;
    }
}

Command_End bestweapon_command(Command_Call& call, char* argument)
{
    QW_Settings* s = qw_record();
    if (s == nullptr)
        return Command_End::no_reply;
    if (argument == nullptr) {
        call.query = true;
        if (s->bestweapon == 0) {
            call.reply = "BestWeapon is disabled\n";
            return Command_End::reply_step;
        }
        std::string text;
        char part[96];
        for (int k = 1; k <= 5; ++k) {
            const u8* slot = s->bestweapon_slots[k - 1];
            if (slot[0] == 0)
                continue;
            std::snprintf(part, sizeof part, "%d.Best Weapon Slot on Impulse %d\n  set to :", k, slot[0]);
            text += part;
            for (int i = 1; i < 10 && slot[i] != 0; ++i) {
                std::snprintf(part, sizeof part, " %d", slot[i]);
                text += part;
            }
            text += "\n";
        }
        answer(call, "%s", text.c_str());
        return Command_End::reply_step;
    }
    if (std::strcmp(argument, "off") == 0) {
        s->bestweapon = 0;
        call.reply = "BestWeapon is disabled\n";
        return Command_End::reply_step;
    }
    Number_Cursor numbers{argument};
    const u8 k = static_cast<u8>(numbers.next());
    if (k < 1 || k > 5) {
        call.accepted = false;
        answer(call, "Best Weapon Slot Number must be between 1 and %d!\n", 5);
        return Command_End::reply_step;
    }
    s->bestweapon = 1;
    u8* slot = s->bestweapon_slots[k - 1];
    std::memset(slot, 0, 10);
    read_weapon_list(numbers, slot);
    answer(call, "%d.Best Weapon set!\n", k);
    return Command_End::reply_step;
}

Command_End setweaponpriority_command(Command_Call& call, char* argument)
{
    QW_Settings* s = qw_record();
    if (s == nullptr)
        return Command_End::no_reply;
    if (argument != nullptr) {
        Number_Cursor numbers{argument};
        read_weapon_list(numbers, s->weapon_priority);
        call.reply = "WeaponPriority set!\n";
        return Command_End::reply_step;
    }
    std::string text = "WeaponPriority:";
    for (int i = 0; i < 10 && s->weapon_priority[i] != 0; ++i) {
        text += ' ';
        text += std::to_string(s->weapon_priority[i]);
    }
    text += "\n";
    answer(call, "%s", text.c_str());
    return Command_End::reply_step;
}

struct Settings_Body {
    int id;
    Command_Body body;
};
const Settings_Body settings_bodies[] = {
    {62, &groups_command},        {67, &msgcmdtoken_command},  {71, &clockpos_command},
    {99, &skin_command},          {100, &skin_command},        {127, &skin_command},
    {128, &skin_command},         {131, &color_command},       {132, &color_command},
    {119, &setneed_command},      {145, &setneed_command},     {140, &gllego_command},
    {108, &modulate_command},     {117, &vidrestart_command},  {118, &vidrestarted_command},
    {141, &bestweapon_command},   {144, &setweaponpriority_command},
};

} // namespace

Command_Body settings_command_body(int id)
{
    for (const Global_On_Off& g : global_on_off_settings)
        if (g.id == id)
            return &on_off_command;
    for (const On_Off_Setting& s : client_on_off_settings)
        if (s.id == id)
            return &on_off_command;
    for (const auto& s : qw_on_off_settings)
        if (s.id == id)
            return &on_off_command;
    for (const auto& s : q2_on_off_settings)
        if (s.id == id)
            return &on_off_command;
    for (const Choice_Setting& s : choice_settings)
        if (s.id == id)
            return &choice_command;
    for (const Number_Setting& s : number_settings)
        if (s.id == id)
            return &number_command;
    for (const Settings_Body& b : settings_bodies)
        if (b.id == id)
            return b.body;
    return nullptr;
}
