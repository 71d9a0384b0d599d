#include <cstring>
#include <string>
#include <vector>

#include "commands/command_fixture.h"
#include "commands/dispatcher.h"
#include "commands/settings_commands.h"
#include "quake2/game_data.h"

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
        const Q2_On_Off_Setting* row = nullptr;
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
