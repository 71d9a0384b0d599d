// A minimal QuakeWorld map for tests: "box", a closed room as a BSP
// version 29 file built in memory, so the suite ships no game data.
#pragma once

#include <array>
#include <string>
#include <vector>

struct Box_Map {
    // The room's inside, in world units.
    std::array<float, 3> mins{-256, -256, 0};
    std::array<float, 3> maxs{256, 256, 256};
    // Where players come in (info_player_deathmatch origins).
    std::vector<std::array<float, 3>> spawns{{-128, -128, 40}, {128, 128, 40}, {-128, 128, 40}, {128, -128, 40}};
    // More entities in the map's own text ("{\n\"classname\" ...}\n"), items say.
    std::string extra_entities;
};

// The map file's bytes. The server reads only planes, nodes, leafs,
// clipnodes, entities and models; every other lump is empty.
std::string make_box_map(const Box_Map& map = {});

// Writes the map as GAMEDIR/maps/box.bsp (creating the maps folder).
void write_box_map(const std::string& gamedir, const Box_Map& map = {});
