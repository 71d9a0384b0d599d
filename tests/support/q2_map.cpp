#include "support/q2_map.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/message.h"

namespace {

// The room's inside and the walls around it (16 units thick). The player
// start at 448 -192 -448 stands in the middle of the floor plan, 32 units
// above the floor. The arena widens the same room for a while.
constexpr std::array<float, 3> small_room_min = {320, -320, -480};
constexpr std::array<float, 3> small_room_max = {576, -64, -224};
std::array<float, 3> room_min = small_room_min;
std::array<float, 3> room_max = small_room_max;
constexpr float wall = 16;

constexpr int contents_solid = 1;

struct Plane {
    std::array<float, 3> normal;
    float dist;
    int type;
};

struct Box {
    std::array<float, 3> min;
    std::array<float, 3> max;
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "q2 map generator: %s\n", what);
    std::abort();
}

// Planes come in pairs as the map compiler writes them: the even one faces
// along the positive axis, the odd one is its reverse. Nodes and faces use
// the even plane; brush sides use the one that faces out of the brush.
struct Plane_List {
    std::vector<Plane> planes;

    void add_pair(int axis, float position)
    {
        Plane p{{0, 0, 0}, position, axis};
        p.normal[static_cast<std::size_t>(axis)] = 1;
        planes.push_back(p);
        p.normal[static_cast<std::size_t>(axis)] = -1;
        p.dist = -position;
        planes.push_back(p);
    }

    int find(int axis, float position, bool positive) const
    {
        for (std::size_t i = 0; i < planes.size(); i += 2)
            if (planes[i].type == axis && planes[i].dist == position)
                return static_cast<int>(positive ? i : i + 1);
        fail("no plane for a brush side");
    }
};

// Which texinfo a surface facing along an axis takes: one per axis, so that
// the texture lies flat on walls, floor and ceiling.
int texinfo_for_axis(int axis) { return axis; }

// The region of the tree below node k (k = 2 * axis + side): the axes that
// earlier nodes cut are inside the room, the others reach to the walls'
// outer faces; a node on the high face of an axis already lies above the
// low face of it.
Box node_region(int k)
{
    const int axis = k / 2;
    const bool high = (k % 2) == 1;
    Box b;
    for (int i = 0; i < 3; ++i) {
        const auto u = static_cast<std::size_t>(i);
        b.min[u] = (i < axis || (i == axis && high)) ? room_min[u] : room_min[u] - wall;
        b.max[u] = i < axis ? room_max[u] : room_max[u] + wall;
    }
    return b;
}

// The wall brush cut off by node k: its region on the far side of the
// room face.
Box wall_box(int k)
{
    const auto axis = static_cast<std::size_t>(k / 2);
    Box b = node_region(k);
    if (k % 2 == 0)
        b.max[axis] = room_min[axis];
    else
        b.min[axis] = room_max[axis];
    return b;
}

int vertex_index(bool x_high, bool y_high, bool z_high)
{
    // Vertex 0 is left unused as the map compiler does.
    return 1 + (x_high ? 1 : 0) + (y_high ? 2 : 0) + (z_high ? 4 : 0);
}

std::array<float, 3> vertex_position(int v)
{
    const int bits = v - 1;
    return {(bits & 1) ? room_max[0] : room_min[0], (bits & 2) ? room_max[1] : room_min[1],
            (bits & 4) ? room_max[2] : room_min[2]};
}

void write_bounds_short(Message_Writer& w, const Box& b)
{
    for (float v : b.min)
        w.write_short(static_cast<int>(v));
    for (float v : b.max)
        w.write_short(static_cast<int>(v));
}

void align4(Message_Writer& w)
{
    while (w.size() % 4 != 0)
        w.write_byte(0);
}

} // namespace

std::vector<u8> build_q2_proxy_map()
{
    return build_q2_room_map("{\n"
                             "\"classname\" \"worldspawn\"\n"
                             "}\n"
                             "{\n"
                             "\"classname\" \"info_player_start\"\n"
                             "\"origin\" \"448 -192 -448\"\n"
                             "}\n",
                             q2_proxy_map_size);
}

std::vector<u8> build_q2_deathmatch_map()
{
    std::string text = "{\n\"classname\" \"worldspawn\"\n}\n"
                       "{\n\"classname\" \"info_player_start\"\n\"origin\" \"448 -192 -448\"\n}\n";
    // Four spawn points in the corners, each facing along the room: a
    // second player never lands on the first.
    const char* spots[] = {"368 -272 -448\" \"angle\" \"90", "528 -272 -448\" \"angle\" \"90",
                           "368 -112 -448\" \"angle\" \"270", "528 -112 -448\" \"angle\" \"270"};
    for (const char* spot : spots)
        text += std::string("{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"") + spot + "\"\n}\n";
    text += "{\n\"classname\" \"weapon_rocketlauncher\"\n\"origin\" \"448 -112 -464\"\n}\n"
            "{\n\"classname\" \"item_health\"\n\"origin\" \"448 -272 -464\"\n}\n";
    return build_q2_room_map(text, 8192);
}

std::vector<u8> build_q2_arena_map(int spawn_points)
{
    // A square of spots 64 units apart, each a player's width from the
    // next, around the room's middle at 448 -192.
    int side = 1;
    while (side * side < spawn_points)
        ++side;
    const float half = 32.0f * static_cast<float>(side);
    room_min = {448 - half, -192 - half, small_room_min[2]};
    room_max = {448 + half, -192 + half, small_room_max[2]};
    std::string text = "{\n\"classname\" \"worldspawn\"\n}\n"
                       "{\n\"classname\" \"info_player_start\"\n\"origin\" \"448 -192 -448\"\n}\n";
    for (int i = 0; i < spawn_points; ++i) {
        const int x = static_cast<int>(room_min[0]) + 32 + 64 * (i % side);
        const int y = static_cast<int>(room_min[1]) + 32 + 64 * (i / side);
        text += "{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"" + std::to_string(x) + " " +
                std::to_string(y) + " -448\"\n}\n";
    }
    std::vector<u8> map = build_q2_room_map(text, 8192 + text.size());
    room_min = small_room_min;
    room_max = small_room_max;
    return map;
}

std::vector<u8> build_q2_room_map(std::string_view entities, std::size_t size)
{
    std::vector<u8> file(size, 0);
    Message_Writer w(file.data(), file.size(), 4 + 4 + 8 * lump_count);
    std::array<std::array<u32, 2>, lump_count> lumps{};
    auto begin = [&](Lump l) {
        align4(w);
        lumps[l][0] = static_cast<u32>(w.size());
    };
    auto end = [&](Lump l) { lumps[l][1] = static_cast<u32>(w.size() - lumps[l][0]); };

    Plane_List planes;
    for (int axis = 0; axis < 3; ++axis) {
        planes.add_pair(axis, room_min[static_cast<std::size_t>(axis)]);
        planes.add_pair(axis, room_max[static_cast<std::size_t>(axis)]);
    }
    for (int axis = 0; axis < 3; ++axis) {
        planes.add_pair(axis, room_min[static_cast<std::size_t>(axis)] - wall);
        planes.add_pair(axis, room_max[static_cast<std::size_t>(axis)] + wall);
    }

    begin(lump_planes);
    for (const Plane& p : planes.planes) {
        for (float n : p.normal)
            w.write_float(n);
        w.write_float(p.dist);
        w.write_long(p.type);
    }
    end(lump_planes);

    begin(lump_vertexes);
    for (int i = 0; i < 3; ++i)
        w.write_float(0);
    for (int v = 1; v <= 8; ++v)
        for (float c : vertex_position(v))
            w.write_float(c);
    end(lump_vertexes);

    // One cluster that sees and hears itself.
    begin(lump_visibility);
    w.write_long(1);
    w.write_long(12);
    w.write_long(13);
    w.write_byte(0x01);
    w.write_byte(0x01);
    end(lump_visibility);

    // Six nodes, one for each face of the room: the side away from the room
    // is the solid leaf of that wall, the other side goes on to the next
    // node, and behind the last one lies the room itself.
    const Box room{room_min, room_max};
    const int empty_leaf = 7;
    begin(lump_nodes);
    for (int k = 0; k < 6; ++k) {
        const int axis = k / 2;
        const bool high = k % 2 == 1;
        const int inner = k < 5 ? k + 1 : -1 - empty_leaf;
        const int solid = -1 - (k + 1);
        w.write_long(planes.find(axis, high ? room_max[static_cast<std::size_t>(axis)] : room_min[static_cast<std::size_t>(axis)], true));
        w.write_long(high ? solid : inner); // front: along the positive axis
        w.write_long(high ? inner : solid);
        write_bounds_short(w, node_region(k));
        w.write_short(k); // the room face on this node's plane
        w.write_short(1);
    }
    end(lump_nodes);

    begin(lump_texinfo);
    for (int axis = 0; axis < 3; ++axis) {
        // s and t texture axes, each with its offset.
        std::array<std::array<float, 4>, 2> vecs{};
        if (axis == 0) {
            vecs[0] = {0, 1, 0, 0};
            vecs[1] = {0, 0, -1, 0};
        } else if (axis == 1) {
            vecs[0] = {1, 0, 0, 0};
            vecs[1] = {0, 0, -1, 0};
        } else {
            vecs[0] = {1, 0, 0, 0};
            vecs[1] = {0, -1, 0, 0};
        }
        for (const auto& v : vecs)
            for (float f : v)
                w.write_float(f);
        w.write_long(0); // flags
        w.write_long(0); // value
        std::array<char, 32> texture{};
        constexpr std::string_view name = "e1u1/floor1_1";
        for (std::size_t i = 0; i < name.size(); ++i)
            texture[i] = name[i];
        w.write_data(texture.data(), texture.size());
        w.write_long(-1); // no animation chain
    }
    end(lump_texinfo);

    // The six inner faces of the room, each wound clockwise as seen from
    // inside. Edge 0 stays unused, since a surface edge of 0 cannot be
    // negated.
    std::vector<std::array<int, 2>> edges{{0, 0}};
    std::vector<i32> surfedges;
    auto add_edge = [&](int a, int b) {
        for (std::size_t i = 1; i < edges.size(); ++i) {
            if (edges[i][0] == a && edges[i][1] == b)
                return static_cast<i32>(i);
            if (edges[i][0] == b && edges[i][1] == a)
                return -static_cast<i32>(i);
        }
        edges.push_back({a, b});
        return static_cast<i32>(edges.size() - 1);
    };
    begin(lump_faces);
    for (int k = 0; k < 6; ++k) {
        const int axis = k / 2;
        const bool high = k % 2 == 1;
        const int u = (axis + 1) % 3;
        const int v = (axis + 2) % 3;
        std::array<int, 4> corner{};
        const std::array<std::array<bool, 2>, 4> uv = {{{false, false}, {true, false}, {true, true}, {false, true}}};
        for (std::size_t c = 0; c < 4; ++c) {
            std::array<bool, 3> hi{};
            hi[static_cast<std::size_t>(axis)] = high;
            hi[static_cast<std::size_t>(u)] = uv[c][0];
            hi[static_cast<std::size_t>(v)] = uv[c][1];
            corner[c] = vertex_index(hi[0], hi[1], hi[2]);
        }
        // Going round u then v turns counter-clockwise seen from the
        // positive axis; the low face is seen from there, so it is reversed.
        if (!high)
            std::swap(corner[1], corner[3]);
        const auto first_edge = static_cast<i32>(surfedges.size());
        for (std::size_t c = 0; c < 4; ++c)
            surfedges.push_back(add_edge(corner[c], corner[(c + 1) % 4]));
        w.write_short(planes.find(axis, high ? room_max[static_cast<std::size_t>(axis)] : room_min[static_cast<std::size_t>(axis)], true));
        w.write_short(high ? 1 : 0); // the high face looks back along its plane
        w.write_long(first_edge);
        w.write_short(4);
        w.write_short(texinfo_for_axis(axis));
        for (int s = 0; s < 4; ++s)
            w.write_byte(255); // no light styles
        w.write_long(-1);      // no light map: drawn full bright
    }
    end(lump_faces);

    begin(lump_lighting);
    end(lump_lighting);

    // Leaf 0 is the unused solid leaf that every map starts with; leaves 1
    // to 6 are the walls, leaf 7 the room.
    begin(lump_leafs);
    auto write_leaf = [&](int contents, int cluster, int area, const Box& b, int first_face, int faces,
                          int first_brush, int brushes) {
        w.write_long(contents);
        w.write_short(cluster);
        w.write_short(area);
        write_bounds_short(w, b);
        w.write_short(first_face);
        w.write_short(faces);
        w.write_short(first_brush);
        w.write_short(brushes);
    };
    write_leaf(contents_solid, -1, 0, Box{}, 0, 0, 0, 0);
    for (int k = 0; k < 6; ++k)
        write_leaf(contents_solid, -1, 0, wall_box(k), 0, 0, k, 1);
    write_leaf(0, 0, 1, room, 0, 6, 0, 0);
    end(lump_leafs);

    begin(lump_leaffaces);
    for (int k = 0; k < 6; ++k)
        w.write_short(k);
    end(lump_leaffaces);

    begin(lump_leafbrushes);
    for (int k = 0; k < 6; ++k)
        w.write_short(k);
    end(lump_leafbrushes);

    begin(lump_edges);
    for (const auto& e : edges) {
        w.write_short(e[0]);
        w.write_short(e[1]);
    }
    end(lump_edges);

    begin(lump_surfedges);
    for (i32 e : surfedges)
        w.write_long(e);
    end(lump_surfedges);

    // The world model: bounds over the walls, the tree from node 0.
    begin(lump_models);
    const Box world = node_region(0);
    for (float v : world.min)
        w.write_float(v);
    for (float v : world.max)
        w.write_float(v);
    for (int i = 0; i < 3; ++i)
        w.write_float(0);
    w.write_long(0);
    w.write_long(0);
    w.write_long(6);
    end(lump_models);

    begin(lump_brushes);
    for (int k = 0; k < 6; ++k) {
        w.write_long(6 * k);
        w.write_long(6);
        w.write_long(contents_solid);
    }
    end(lump_brushes);

    // Every side of a wall box, facing out of it.
    begin(lump_brushsides);
    for (int k = 0; k < 6; ++k) {
        const Box b = wall_box(k);
        for (int axis = 0; axis < 3; ++axis) {
            const auto a = static_cast<std::size_t>(axis);
            w.write_short(planes.find(axis, b.min[a], false));
            w.write_short(texinfo_for_axis(axis));
            w.write_short(planes.find(axis, b.max[a], true));
            w.write_short(texinfo_for_axis(axis));
        }
    }
    end(lump_brushsides);

    begin(lump_pop);
    end(lump_pop);

    // Area 0 is unused; the room is area 1, without portals. Area portal 0
    // is likewise unused.
    begin(lump_areas);
    for (int a = 0; a < 2; ++a) {
        w.write_long(0);
        w.write_long(0);
    }
    end(lump_areas);

    begin(lump_areaportals);
    w.write_long(0);
    w.write_long(0);
    end(lump_areaportals);

    // The entities last: their text, its NUL and zeros up to the file size.
    begin(lump_entities);
    w.write_string(entities);
    if (w.overflowed() || w.size() > file.size())
        fail("the map does not fit its file size");
    lumps[lump_entities][1] = static_cast<u32>(file.size() - lumps[lump_entities][0]);

    Message_Writer header(file.data(), 4 + 4 + 8 * lump_count);
    header.write_text("IBSP");
    header.write_long(38);
    for (const auto& l : lumps) {
        header.write_long(static_cast<i32>(l[0]));
        header.write_long(static_cast<i32>(l[1]));
    }
    if (header.overflowed())
        fail("header overflow");
    return file;
}

std::string q2_proxy_map_source(const std::vector<u8>& map)
{
    constexpr std::size_t block_data = 1024;
    const std::size_t blocks = (map.size() + block_data - 1) / block_data;
    std::string out;
    out += "// The proxy's own Quake 2 map \"maps/_wexal2_.bsp\" as the svc_download\n"
           "// messages that carry it to a client, 1024 bytes of the file in each.\n"
           "// Written by q2_proxy_map_source() in tests/support/q2_map.cpp from the\n"
           "// map that build_q2_proxy_map() describes; change the map there and\n"
           "// write this file anew (see tests/commands/proxy_map_test.cpp).\n"
           "#include \"commands/proxy_map.h\"\n";
    char line[128];
    for (std::size_t n = 0; n < blocks; ++n) {
        const std::size_t from = n * block_data;
        const std::size_t length = std::min(block_data, map.size() - from);
        const std::size_t percent = (from + length) * 100 / map.size();
        std::snprintf(line, sizeof line, "\nconstexpr u8 wexal_bsp_block_%zu[%zu] = {\n", n + 1, length + 4);
        out += line;
        std::snprintf(line, sizeof line, "    0x10, 0x%02zx, 0x%02zx, %zu, // svc_download, %zu bytes, %zu%%\n",
                      length & 0xFF, length >> 8, percent, length, percent);
        out += line;
        for (std::size_t i = 0; i < length; i += 12) {
            out += "   ";
            for (std::size_t j = i; j < std::min(length, i + 12); ++j) {
                std::snprintf(line, sizeof line, " 0x%02x,", map[from + j]);
                out += line;
            }
            out += "\n";
        }
        out += "};\n";
    }
    out += "\nconstexpr std::array<Download_Block, wexal_download_rows> wexal_download_blocks = {{\n";
    for (std::size_t n = 0; n < blocks; ++n) {
        std::snprintf(line, sizeof line, "    {wexal_bsp_block_%zu, sizeof wexal_bsp_block_%zu},\n", n + 1, n + 1);
        out += line;
    }
    out += "    {nullptr, 0},\n}};\n";
    return out;
}
