// The server's players as the proxy sees them: names, skins, teams and
// colours from the userinfo the server relays; who is on the own player's
// team; the forced team and enemy skins and colours the game client is
// shown; and the client's own setinfo on its way to the server.
#pragma once

#include <string_view>

#include "core/types.h"

// Whether the players in two slots are on one team.
bool qw_compare_team(int a, int b);
// Recomputes every slot's teammate flag against the own player and marks
// skins and colours for re-sending.
void qw_check_all_teams();
// The skin and colours the game client should see for a slot (null: none).
const char* qw_build_skin(int slot);
u8 qw_build_bottomcolor(int slot);
u8 qw_build_topcolor(int slot);
// Queue the skins and colours that differ from what was last sent.
void qw_check_all_skins();
void qw_check_all_colors();
// Queues one svc_setinfo to the client.
void qw_send_info(int slot, const char* key, const char* value);
// Records one userinfo pair of a server player and returns the value to
// pass to the client: `value` itself when nothing changes, never null.
const char* change_qw_player_value(int slot, const char* key, const char* value);
// Records a whole userinfo and returns it rewritten (empty for an empty one).
const char* qw_analyse_player_info(int slot, const char* info);
// The client's own "setinfo" (the text after "setinfo "): returns the
// command line to forward to the server, in the shared buffer.
const char* qw_analyse_setinfo(const char* text);
// Records one of the client's own setinfo pairs; returns the value to send.
const char* change_qw_client_value(const char* key, const char* value);
