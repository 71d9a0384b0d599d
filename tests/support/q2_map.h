// The proxy's own small Quake 2 map "maps/_wexal2_.bsp", made from its
// description here so that its bytes can be rebuilt and checked: a closed
// room 256 units wide, deep and high, walled by six solid brushes, with the
// player start in its middle. src/commands/proxy_map.cpp holds the same
// bytes as the six download blocks; q2_proxy_map_source() writes that file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

constexpr std::size_t q2_proxy_map_size = 5296;

// The lumps of a Quake 2 map, in the order of the header.
enum Lump {
    lump_entities,
    lump_planes,
    lump_vertexes,
    lump_visibility,
    lump_nodes,
    lump_texinfo,
    lump_faces,
    lump_lighting,
    lump_leafs,
    lump_leaffaces,
    lump_leafbrushes,
    lump_edges,
    lump_surfedges,
    lump_models,
    lump_brushes,
    lump_brushsides,
    lump_pop,
    lump_areas,
    lump_areaportals,
    lump_count
};

// The whole map file (IBSP version 38), q2_proxy_map_size bytes.
std::vector<u8> build_q2_proxy_map();
// The same room with another entity text, in a file of size bytes (the
// entity lump fills the rest).
std::vector<u8> build_q2_room_map(std::string_view entities, std::size_t size);
// The room for a deathmatch server: four deathmatch spawn points in its
// corners, a rocket launcher and a health pack.
std::vector<u8> build_q2_deathmatch_map();
// A wider room for many players: `spawn_points` deathmatch spawn points in a
// square, 64 units apart.
std::vector<u8> build_q2_arena_map(int spawn_points);

// The text of src/commands/proxy_map.cpp for these map bytes: the six
// svc_download blocks of at most 1024 map bytes and the table of rows.
std::string q2_proxy_map_source(const std::vector<u8>& map);
