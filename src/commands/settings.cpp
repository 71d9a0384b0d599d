#include "commands/settings.h"

#include "core/common.h"

void set_client_settings_defaults(Client_Settings& s, u8 game)
{
    s.echo = 1;
    s.modified = 1;
    s.smartmenu = 1;
    s.soundtrigger = 1;
    s.autolistfrags = 1;
    s.messagecommands = 1;
    s.clockcolor = 0;
    // Quake 3 clients have no HUD clock; their row stays as it was.
    if (game == 0)
        s.clockpos_row = 13;
    else if (game == 1)
        s.clockpos_row = 22;
    s.clockpos_column = 32;
    s.cchat = 1;
    s.cchatpos = 9;
    s.cchattime = 4;
    s.cchatlines = 8;
    s.cchatwrap = 40;
    s.chattime = 4;
}

void set_qw_settings_defaults(QW_Settings& s)
{
    static constexpr u8 priority[8] = {7, 8, 6, 5, 4, 3, 2, 1};
    for (int i = 0; i < 8; ++i)
        s.weapon_priority[i] = priority[i];
    s.teamcolor[0] = s.teamcolor[1] = 255;
    s.enemycolor[0] = s.enemycolor[1] = 255;
    static constexpr u8 needed[6] = {50, 30, 10, 5, 25, 10};
    for (int i = 0; i < 6; ++i)
        s.needed_limits[i] = needed[i];
    s.staticsound = 1;
    s.cdtracks = 1;
    s.muzzleflash = 1;
}

void set_q2_settings_defaults(Q2_Settings& s)
{
    s.rockettrail = 1;
    s.grenadetrail = 1;
    s.blastertrail = 1;
    // Going back to no forced skin must not lose the texts it held.
    own_free(&s.teamskin);
    own_free(&s.enemyskin);
    s.needed_limits[0] = 50;
    s.needed_limits[1] = 30;
}
