#include "support/qw_map.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/message.h"

namespace {

constexpr int lump_entities = 0;
constexpr int lump_planes = 1;
constexpr int lump_nodes = 5;
constexpr int lump_clipnodes = 9;
constexpr int lump_leafs = 10;
constexpr int lump_models = 14;
constexpr int lump_count = 15;

constexpr int contents_empty = -1;
constexpr int contents_solid = -2;

struct Plane {
    int axis;   // 0, 1, 2: x, y, z (the plane's type as well)
    float dist;
};

// The six axial splits of a room from lo to hi: walls at the low side keep
// the front, walls at the high side keep the back.
std::array<Plane, 6> room_planes(const std::array<float, 3>& lo, const std::array<float, 3>& hi)
{
    return {{{0, lo[0]}, {0, hi[0]}, {1, lo[1]}, {1, hi[1]}, {2, lo[2]}, {2, hi[2]}}};
}

class Lump_Writer {
public:
    explicit Lump_Writer(std::size_t capacity) : bytes_(capacity), w_(bytes_.data(), bytes_.size()) {}
    Message_Writer& w() { return w_; }
    std::string take() const { return std::string(reinterpret_cast<const char*>(bytes_.data()), w_.size()); }

private:
    std::vector<std::uint8_t> bytes_;
    Message_Writer w_;
};

} // namespace

std::string make_box_map(const Box_Map& map)
{
    // Hull 0 is the room itself; hulls 1 and 2 are the room shrunk by the
    // player box (-16,-16,-24)-(16,16,32) and the large box
    // (-32,-32,-24)-(32,32,64): the clip hulls hold where a box's origin may be.
    const std::array<float, 3> hull_mins[3] = {{0, 0, 0}, {-16, -16, -24}, {-32, -32, -24}};
    const std::array<float, 3> hull_maxs[3] = {{0, 0, 0}, {16, 16, 32}, {32, 32, 64}};

    std::vector<Plane> planes;
    for (int h = 0; h < 3; ++h) {
        std::array<float, 3> lo, hi;
        for (int i = 0; i < 3; ++i) {
            lo[i] = map.mins[i] - hull_mins[h][i];
            hi[i] = map.maxs[i] - hull_maxs[h][i];
        }
        for (const Plane& p : room_planes(lo, hi))
            planes.push_back(p);
    }

    Lump_Writer planes_lump(planes.size() * 20);
    for (const Plane& p : planes) {
        Message_Writer& w = planes_lump.w();
        for (int i = 0; i < 3; ++i)
            w.write_float(i == p.axis ? 1.0f : 0.0f);
        w.write_float(p.dist);
        w.write_long(p.axis);
    }

    // Bounds of the whole world: the room with a wall's thickness around it.
    std::array<int, 3> world_lo, world_hi;
    for (int i = 0; i < 3; ++i) {
        world_lo[i] = static_cast<int>(map.mins[i]) - 16;
        world_hi[i] = static_cast<int>(map.maxs[i]) + 16;
    }

    // Hull 0: a chain of six nodes; the outside of each wall is leaf 0 (solid),
    // the inside of the last is leaf 1 (the room, empty).
    Lump_Writer nodes_lump(6 * 24);
    for (int n = 0; n < 6; ++n) {
        bool inside_is_front = (n % 2) == 0;
        int inside = n < 5 ? n + 1 : -1 - 1; // next node, or leaf 1
        int outside = -1 - 0;                // leaf 0
        Message_Writer& w = nodes_lump.w();
        w.write_long(n);
        w.write_short(inside_is_front ? inside : outside);
        w.write_short(inside_is_front ? outside : inside);
        for (int i = 0; i < 3; ++i)
            w.write_short(world_lo[i]);
        for (int i = 0; i < 3; ++i)
            w.write_short(world_hi[i]);
        w.write_short(0); // first face
        w.write_short(0); // face count
    }

    // Hulls 1 and 2: the same chain over their own planes, clipnodes 0-5 and 6-11.
    Lump_Writer clip_lump(12 * 8);
    for (int h = 1; h < 3; ++h) {
        for (int n = 0; n < 6; ++n) {
            bool inside_is_front = (n % 2) == 0;
            int first = (h - 1) * 6;
            int inside = n < 5 ? first + n + 1 : contents_empty;
            Message_Writer& w = clip_lump.w();
            w.write_long(h * 6 + n);
            w.write_short(inside_is_front ? inside : contents_solid);
            w.write_short(inside_is_front ? contents_solid : inside);
        }
    }

    Lump_Writer leafs_lump(2 * 28);
    for (int l = 0; l < 2; ++l) {
        Message_Writer& w = leafs_lump.w();
        w.write_long(l == 0 ? contents_solid : contents_empty);
        w.write_long(-1); // no visibility data: everything sees everything
        for (int i = 0; i < 3; ++i)
            w.write_short(l == 0 ? world_lo[i] : static_cast<int>(map.mins[i]));
        for (int i = 0; i < 3; ++i)
            w.write_short(l == 0 ? world_hi[i] : static_cast<int>(map.maxs[i]));
        w.write_short(0); // first mark surface
        w.write_short(0); // mark surface count
        w.write_long(0);  // four ambient sound levels
    }

    Lump_Writer models_lump(64);
    {
        Message_Writer& w = models_lump.w();
        for (int i = 0; i < 3; ++i)
            w.write_float(static_cast<float>(world_lo[i]));
        for (int i = 0; i < 3; ++i)
            w.write_float(static_cast<float>(world_hi[i]));
        for (int i = 0; i < 3; ++i)
            w.write_float(0);
        w.write_long(0); // hull 0: node 0
        w.write_long(0); // hull 1: clipnode 0
        w.write_long(6); // hull 2: clipnode 6
        w.write_long(0);
        w.write_long(1); // leafs in the world, leaf 0 not counted
        w.write_long(0); // first face
        w.write_long(0); // face count
    }

    std::string entities = "{\n\"classname\" \"worldspawn\"\n\"message\" \"box\"\n}\n";
    for (const auto& s : map.spawns) {
        char line[128];
        std::snprintf(line, sizeof line, "{\n\"classname\" \"info_player_deathmatch\"\n\"origin\" \"%g %g %g\"\n}\n",
                      static_cast<double>(s[0]), static_cast<double>(s[1]), static_cast<double>(s[2]));
        entities += line;
    }
    if (!map.spawns.empty()) {
        char line[128];
        std::snprintf(line, sizeof line, "{\n\"classname\" \"info_player_start\"\n\"origin\" \"%g %g %g\"\n}\n",
                      static_cast<double>(map.spawns[0][0]), static_cast<double>(map.spawns[0][1]),
                      static_cast<double>(map.spawns[0][2]));
        entities += line;
    }
    entities += map.extra_entities;
    entities.push_back('\0');

    std::string lumps[lump_count];
    lumps[lump_entities] = entities;
    lumps[lump_planes] = planes_lump.take();
    lumps[lump_nodes] = nodes_lump.take();
    lumps[lump_clipnodes] = clip_lump.take();
    lumps[lump_leafs] = leafs_lump.take();
    lumps[lump_models] = models_lump.take();

    std::size_t header = 4 + lump_count * 8;
    std::size_t total = header;
    for (const std::string& l : lumps)
        total += (l.size() + 3) & ~std::size_t{3};

    Lump_Writer file(total);
    Message_Writer& w = file.w();
    w.write_long(29);
    std::size_t offset = header;
    for (const std::string& l : lumps) {
        w.write_long(static_cast<std::int32_t>(offset));
        w.write_long(static_cast<std::int32_t>(l.size()));
        offset += (l.size() + 3) & ~std::size_t{3};
    }
    for (const std::string& l : lumps) {
        w.write_data(l.data(), l.size());
        for (std::size_t pad = l.size(); pad % 4 != 0; ++pad)
            w.write_byte(0);
    }
    return file.take();
}

void write_box_map(const std::string& gamedir, const Box_Map& map)
{
    std::filesystem::create_directories(std::filesystem::path(gamedir) / "maps");
    std::string bytes = make_box_map(map);
    std::ofstream f(std::filesystem::path(gamedir) / "maps" / "box.bsp", std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
