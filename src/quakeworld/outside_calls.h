// Where the QuakeWorld analyser hands over to the rest of the proxy: the
// client command filter, team triggers, chat analysis and frag statistics,
// locations and vicinity, the proxy link and the frag list command. Each is
// one small function, so that the analyser calls every other subsystem
// through one place. Until those subsystems are wired in here, each does the
// plain thing its comment names.
#pragma once

#include "core/message.h"
#include "core/types.h"

// A string command of the game client: the text to forward, or null to
// swallow it. Passes the text through unchanged.
const char* qw_filter_client_command(const char* text);

// Makes the current game client run a trigger alias ("f_death\n" and the
// like): queued as a stufftext, under the Intelli Triggers rule.
void qw_team_alias(const char* alias);

// Joined print texts by level: frag and death lines (level 1, counted into
// the frag statistics and passed on), chat (level 3: null keeps the text as
// it is, a text replaces it at level 2; the chat analysis), everything else
// (the trigger check: null drops it).
const char* qw_frag_message(const char* text);
const char* qw_chat_message(const char* text);
const char* qw_other_print(const char* text, int level);

// The frag list (".listfrags") at the intermission: silent when nobody has
// statistics.
void qw_list_frags();
// The map's model list is complete: the map's location file is loaded.
void qw_map_loaded(const char* map_model);
// At the own player's death: the nearest location's name (null: none) and
// the teammates and enemies in the vicinity.
const char* qw_nearest_location_name();
u8 qw_teammates_near();
u8 qw_enemies_near();

// Proxy link messages (codes 0x78 to 0x7F). They are acted on only for a
// peer that is marked as a proxy; a handler consumes its message from the
// reader and writes what goes on. False leaves the reader where it was and
// ends the analysis of the packet, as for any unknown code.
bool qw_server_link_message(int code, Message_Reader& r, Message_Writer& w);
bool qw_client_link_message(int code, Message_Reader& r, Message_Writer& w, bool& menu_key);
