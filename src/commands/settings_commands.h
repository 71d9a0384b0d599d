// The client's on/off settings commands (".floodprotection on" and the
// like): each sets one field of the client's common settings and answers
// with its label.
#pragma once

#include "commands/dispatcher.h"
#include "commands/settings.h"

struct On_Off_Setting {
    int id;
    u8 Client_Settings::*field;
    const char* label;  // the answer format; its %s takes " enabled\n" or " disabled\n"
};

extern const On_Off_Setting client_on_off_settings[];
extern const int client_on_off_setting_count;

// The same for the Quake 2 settings of the client's game data block. The
// trail commands recompute the effects mask afterwards, also for a query
// or a rejected argument.
struct Q2_On_Off_Setting {
    int id;
    u8 Q2_Settings::*field;
    const char* label;
    bool effects_mask;
};

extern const Q2_On_Off_Setting q2_on_off_settings[];
extern const int q2_on_off_setting_count;

// The body of one of these commands, by its id.
Command_Body on_off_setting_body(int id);
