// The value texts of the say macros: weapons with their ammunition, what
// the player still needs, armour colour, Team Fortress class, power-ups of
// the player and of the enemies in view, and the name of what the player
// points at. All act on the current client (client, qw or q2); a text is
// built in the shared buffer (valid until the next producer runs), or is a
// constant or a string of the model-name table.
#pragma once

#include "core/types.h"

// The eight QuakeWorld weapon short names; weapon code c (1 to 8) has the
// name at index c - 1.
extern const char* const weapon_names[8];

// The Quake 2 player's current weapon: its model's row, the model path, the
// row of its help icon, the icon's image name, else "w:???" (long form
// "UnknownWeapon").
const char* get_weapon_name_short();
const char* get_weapon_name_long();

// The best usable QuakeWorld weapon of the weapon priority with its
// ammunition ("RL:12"), between 0x10 and 0x11 when the ammunition is low and
// mark_low is set; the axe, always between them, when nothing else is.
const char* qw_get_best_weapon(bool mark_low);
// The Team Fortress class a skin name tells (its fourth and fifth
// characters), or "".
const char* qw_identify_tf_class(const char* skin);
// "G", "Y", "R" or "" from the armour bits of the items.
const char* qw_get_armor_type();

// What the player needs: "Health", "Armor" and (QuakeWorld) a weapon or its
// ammunition, joined by '/'; "All" for three parts, "Nothing" for none.
const char* qw_get_needed_things();
const char* q2_get_needed_things();

// Power-up words (QUAD, PENT, FLAG) joined by a backslash: the player's own
// and those the enemies in the current frame carry.
const char* q2_own_powerups();
const char* q2_enemies_with_powerups();
// The same for QuakeWorld: the own QUAD, PENT, RING (and FLAG in Team
// Fortress), and the QUAD, PENT, RING of living enemies.
const char* qw_own_powerups();
const char* qw_enemies_with_powerups();

// The name of what the QuakeWorld player points at: number -1 nothing
// (null), below 10000 an entity (its model row's name, null without one),
// 10000 + slot a player.
const char* qw_get_pointed_objects_name(int number, bool long_name);
// The name of the Quake 2 entity the player points at ("" for -1), with
// " at <mark>" when with_location is set and a location mark is near it.
const char* q2_get_pointed_object_name(int number, bool long_name, bool with_location);

// The text of a Quake 2 configstring whose index comes from server numbers
// (a stat, a tech), null when the index is outside the table or the string
// is not set.
const char* q2_configstring_text(long index);
// The model-name row of an image configstring CS_IMAGES + icon, 255 when
// the icon is no image number (0 to 255).
u8 q2_image_row(long icon);
