#include "commands/settings_commands.h"

#include <array>
#include <cstdio>
#include <utility>

#include "commands/command_tables.h"
#include "commands/settings.h"
#include "core/clients.h"
#include "core/common.h"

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

namespace {

template <int Row>
Command_End on_off_command(Command_Call& call, char* argument)
{
    const On_Off_Setting& s = client_on_off_settings[Row];
    u8& field = client->settings.*(s.field);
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
    if (s.field == &Client_Settings::echo && argument != nullptr && before == 0 && field == 1)
        return Command_End::no_reply;
    char answer[160];
    std::snprintf(answer, sizeof answer, s.label, state);
    std::snprintf(buffer, buffer_size, "%s", answer);
    call.reply = buffer;
    return Command_End::reply_step;
}

template <std::size_t... Rows>
constexpr auto make_bodies(std::index_sequence<Rows...>)
{
    return std::array<Command_Body, sizeof...(Rows)>{&on_off_command<static_cast<int>(Rows)>...};
}

constexpr auto bodies = make_bodies(std::make_index_sequence<std::size(client_on_off_settings)>{});

} // namespace

Command_Body on_off_setting_body(int id)
{
    for (int row = 0; row < client_on_off_setting_count; ++row)
        if (client_on_off_settings[row].id == id)
            return bodies[static_cast<std::size_t>(row)];
    return nullptr;
}
