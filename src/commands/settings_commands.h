// The client's settings commands (".floodprotection on", ".cchatlines 4",
// ".teamskin blue" and the like): each sets fields of the client's common
// or game settings and answers with its label. Most of them are rows of the
// tables below, run by one body per kind of setting.
#pragma once

#include <string>

#include "commands/dispatcher.h"
#include "commands/settings.h"

// An on/off setting of one settings record: its id, its field and its
// answer format, whose %s takes " enabled\n" or " disabled\n".
template <typename Record>
struct On_Off_Setting_Of {
    int id;
    u8 Record::*field;
    const char* label;
};
using On_Off_Setting = On_Off_Setting_Of<Client_Settings>;

extern const On_Off_Setting client_on_off_settings[];
extern const int client_on_off_setting_count;
extern const On_Off_Setting_Of<QW_Settings> qw_on_off_settings[];
extern const int qw_on_off_setting_count;
extern const On_Off_Setting_Of<Q2_Settings> q2_on_off_settings[];
extern const int q2_on_off_setting_count;

// The null-terminated name lists of the choice settings.
extern const char* const clock_color_choices[];
extern const char* const q2_explosion_choices[];
extern const char* const qw_explosion_choices[];

// The body of a settings command by its id, null for an id that is none.
Command_Body settings_command_body(int id);

// A text setting as it may be stored: the characters that could end or
// add a console command in the client configuration file (';', '"', line
// breaks and every other control character) are left out. Returns a heap
// copy (own_free), or null when nothing is left.
char* clean_setting_text(const char* text);

// A forced colour as the answers and the configuration file write it: its
// number, or "*" for none (255).
std::string color_number_text(u8 value);

// The forced Quake 2 skins must be sent again: the skin forcing picks the
// change up at its next configstring pass.
void q2_skins_changed();
