#include "commands/settings_commands.h"

#include <array>
#include <cstdio>
#include <utility>

#include "commands/command_tables.h"
#include "commands/settings.h"
#include "core/clients.h"
#include "core/common.h"
#include "quake2/entity_codec.h"
#include "quake2/game_data.h"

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

const Q2_On_Off_Setting q2_on_off_settings[] = {
    {102, &Q2_Settings::fovfilter, "FovFilter%s", false},
    {103, &Q2_Settings::kickfilter, "KickFilter%s", false},
    {104, &Q2_Settings::blendfilter, "BlendFilter%s", false},
    {106, &Q2_Settings::grenadetrail, "GrenadeTrail%s", true},
    {107, &Q2_Settings::bloodfilter, "BloodFilter%s", false},
    {109, &Q2_Settings::rockettrail, "RocketTrail%s", true},
    {110, &Q2_Settings::blastertrail, "BlasterTrail%s", true},
    {121, &Q2_Settings::rocket2grenade, "change from RocketTrail to GrenadeTrail%s", false},
};
const int q2_on_off_setting_count = static_cast<int>(std::size(q2_on_off_settings));

namespace {

// Sets or shows one on/off field and answers with its label.
Command_End on_off_answer(Command_Call& call, char* argument, u8& field, const char* label, bool is_echo)
{
    const u8 before = field;
    const char* state;
    if (argument == nullptr) {
        call.query = true;
        state = bool2text(field);
    } else {
        state = parse_parameter(argument, &field, &call.accepted, &call.changed);
        if (!call.accepted) {
            call.reply = state;  // the usage text, always shown
            return Command_End::reply_step;
        }
    }
    // Echo switched on answers nothing: the switch itself is the answer.
    if (is_echo && argument != nullptr && before == 0 && field == 1)
        return Command_End::no_reply;
    char answer[160];
    std::snprintf(answer, sizeof answer, label, state);
    std::snprintf(buffer, buffer_size, "%s", answer);
    call.reply = buffer;
    return Command_End::reply_step;
}

template <int Row>
Command_End on_off_command(Command_Call& call, char* argument)
{
    const On_Off_Setting& s = client_on_off_settings[Row];
    return on_off_answer(call, argument, client->settings.*(s.field), s.label, s.field == &Client_Settings::echo);
}

template <int Row>
Command_End q2_on_off_command(Command_Call& call, char* argument)
{
    const Q2_On_Off_Setting& s = q2_on_off_settings[Row];
    if (client->q2_data == nullptr)
        return Command_End::no_reply;
    const Command_End end = on_off_answer(call, argument, client->q2_data->settings.*(s.field), s.label, false);
    if (s.effects_mask)
        set_effects_mask();
    return end;
}

template <std::size_t... Rows>
constexpr auto make_bodies(std::index_sequence<Rows...>)
{
    return std::array<Command_Body, sizeof...(Rows)>{&on_off_command<static_cast<int>(Rows)>...};
}

template <std::size_t... Rows>
constexpr auto make_q2_bodies(std::index_sequence<Rows...>)
{
    return std::array<Command_Body, sizeof...(Rows)>{&q2_on_off_command<static_cast<int>(Rows)>...};
}

constexpr auto bodies = make_bodies(std::make_index_sequence<std::size(client_on_off_settings)>{});
constexpr auto q2_bodies = make_q2_bodies(std::make_index_sequence<std::size(q2_on_off_settings)>{});

} // namespace

Command_Body on_off_setting_body(int id)
{
    for (int row = 0; row < client_on_off_setting_count; ++row)
        if (client_on_off_settings[row].id == id)
            return bodies[static_cast<std::size_t>(row)];
    for (int row = 0; row < q2_on_off_setting_count; ++row)
        if (q2_on_off_settings[row].id == id)
            return q2_bodies[static_cast<std::size_t>(row)];
    return nullptr;
}
