// Quake 2 teams: who plays on the own player's team, by skin, by model or
// by the WeaponsFactory skin rule, as the server flags and the game
// directory say.
#pragma once

// Whether the players in slots a and b are on one team.
bool q2_compare_team(int a, int b);
// Recomputes every slot's teammate flag against the own player and has the
// forced skins compared again at the end of the packet.
void q2_check_all_teams();
