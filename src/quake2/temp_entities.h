// Lengths of the Quake 2 (protocol 34) temp-entity messages, code and type
// bytes included, by type. A position is 6 bytes, a direction 1, an entity
// number 2.
#pragma once

#include <array>

#include "core/types.h"

// 0: the type does not exist in protocol 34 (31 railtrail2 is never sent).
// The steam type 40 is 15 bytes, and 19 when its id is not -1 (a wait
// follows); the table holds the short form.
inline constexpr std::array<u8, 56> q2_temp_entity_lengths = {
    9,   // 0 gunshot: position, direction
    9,   // 1 blood
    9,   // 2 blaster
    14,  // 3 railtrail: start, end
    9,   // 4 shotgun
    8,   // 5 explosion1: position
    8,   // 6 explosion2
    8,   // 7 rocket explosion
    8,   // 8 grenade explosion
    9,   // 9 sparks
    11,  // 10 splash: count, position, direction, colour
    14,  // 11 bubbletrail
    9,   // 12 screen sparks
    9,   // 13 shield sparks
    9,   // 14 bullet sparks
    11,  // 15 laser sparks
    16,  // 16 parasite attack: entity, start, end
    8,   // 17 rocket explosion in water
    8,   // 18 grenade explosion in water
    16,  // 19 medic cable attack
    8,   // 20 bfg explosion
    8,   // 21 bfg big explosion
    8,   // 22 boss teleport
    14,  // 23 bfg laser
    22,  // 24 grapple cable: entity, start, end, offset
    11,  // 25 welding sparks
    9,   // 26 green blood
    14,  // 27 blue hyperblaster
    8,   // 28 plasma explosion
    11,  // 29 tunnel sparks
    9,   // 30 blaster2
    0,   // 31 railtrail2
    42,  // 32 flame: entity, count, start, end, four positions
    18,  // 33 lightning: two entities, start, end
    14,  // 34 debug trail
    8,   // 35 plain explosion
    10,  // 36 flashlight: position, entity
    15,  // 37 forcewall: start, end, colour
    16,  // 38 heatbeam
    16,  // 39 monster heatbeam
    15,  // 40 steam: id, count, position, direction, colour, magnitude[, wait]
    14,  // 41 bubbletrail2
    9,   // 42 more blood
    9,   // 43 heatbeam sparks
    9,   // 44 heatbeam steam
    8,   // 45 chainfist smoke
    9,   // 46 electric sparks
    8,   // 47 tracker explosion
    8,   // 48 teleport effect
    8,   // 49 dball goal
    10,  // 50 widow beam out: id, position
    8,   // 51 nuke blast
    8,   // 52 widow splash
    8,   // 53 explosion1 big
    8,   // 54 explosion1 without particles
    9,   // 55 flechette
};

inline constexpr int q2_te_blood = 1;
inline constexpr int q2_te_rocket_explosion = 7;
inline constexpr int q2_te_rocket_explosion_water = 17;
inline constexpr int q2_te_greenblood = 26;
inline constexpr int q2_te_steam = 40;
inline constexpr int q2_te_moreblood = 42;
inline constexpr int q2_te_teleport_effect = 48;

// The message length of a temp entity of type, or 0 for a type protocol 34
// does not have. steam_id is the short after the type (it matters to steam
// only).
constexpr int q2_temp_entity_length(int type, int steam_id)
{
    if (type < 0 || type >= static_cast<int>(q2_temp_entity_lengths.size()))
        return 0;
    int n = q2_temp_entity_lengths[static_cast<std::size_t>(type)];
    if (type == q2_te_steam && steam_id != -1)
        n += 4;
    return n;
}
