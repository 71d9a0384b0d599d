// The generated box map: lump layout, and that each hull's tree puts points
// inside the room (shrunk by the hull's box) in empty space and the rest in solid.
#include <gtest/gtest.h>

#include <array>

#include "core/message.h"
#include "support/qw_map.h"

namespace {

struct Lump {
    int offset, length;
};

struct Map_View {
    std::string bytes;
    std::array<Lump, 15> lumps{};

    explicit Map_View(std::string b) : bytes(std::move(b))
    {
        Message_Reader r(bytes.data(), bytes.size());
        version = r.read_long();
        for (Lump& l : lumps) {
            l.offset = r.read_long();
            l.length = r.read_long();
        }
    }
    Message_Reader lump(int i, int index, int size) const
    {
        Message_Reader r(bytes.data() + lumps[i].offset, static_cast<std::size_t>(lumps[i].length));
        r.skip(static_cast<std::size_t>(index * size));
        return r;
    }
    // Contents at a point: hull 0 walks nodes into leafs, hulls 1 and 2 clipnodes.
    int contents(int hull, std::array<float, 3> p) const
    {
        Message_Reader m = lump(14, 0, 64);
        m.skip(36 + 4 * hull);
        int node = m.read_long();
        for (int steps = 0; steps < 64; ++steps) {
            Message_Reader n = hull == 0 ? lump(5, node, 24) : lump(9, node, 8);
            int plane = n.read_long();
            int front = n.read_short(), back = n.read_short();
            Message_Reader pl = lump(1, plane, 20);
            float normal[3] = {pl.read_float(), pl.read_float(), pl.read_float()};
            float dist = pl.read_float();
            float d = normal[0] * p[0] + normal[1] * p[1] + normal[2] * p[2] - dist;
            int child = d >= 0 ? front : back;
            if (hull == 0 && child < 0) {
                Message_Reader leaf = lump(10, -1 - child, 28);
                return leaf.read_long();
            }
            if (hull != 0 && child < 0)
                return child;
            node = child;
        }
        return 0;
    }
    int version = 0;
};

} // namespace

TEST(BoxMap, HeaderAndLumpSizes)
{
    Map_View map(make_box_map());
    EXPECT_EQ(map.version, 29);
    const int sizes[15] = {0, 20, 0, 0, 0, 24, 0, 0, 0, 8, 28, 0, 0, 0, 64};
    for (int i = 0; i < 15; ++i) {
        const Lump& l = map.lumps[i];
        EXPECT_EQ(l.offset % 4, 0) << i;
        EXPECT_LE(static_cast<std::size_t>(l.offset + l.length), map.bytes.size()) << i;
        if (sizes[i] != 0) {
            EXPECT_GT(l.length, 0) << i;
            EXPECT_EQ(l.length % sizes[i], 0) << i;
        }
    }
    EXPECT_EQ(map.lumps[1].length, 18 * 20);
    EXPECT_EQ(map.lumps[10].length, 2 * 28);
    std::string_view entities(map.bytes.data() + map.lumps[0].offset, static_cast<std::size_t>(map.lumps[0].length));
    EXPECT_EQ(entities.back(), '\0');
    EXPECT_NE(entities.find("\"classname\" \"worldspawn\""), std::string_view::npos);
    EXPECT_NE(entities.find("\"classname\" \"info_player_deathmatch\""), std::string_view::npos);
}

TEST(BoxMap, HullsHoldTheRoomShrunkByTheirBox)
{
    Map_View map(make_box_map());
    struct Row {
        int hull;
        std::array<float, 3> point;
        int contents;
    };
    // Room (-256,-256,0)-(256,256,256).
    const Row rows[] = {
        {0, {0, 0, 128}, -1},     {0, {-255, 255, 1}, -1}, {0, {-257, 0, 128}, -2}, {0, {0, 0, -1}, -2},
        {0, {0, 0, 257}, -2},     {0, {0, 300, 10}, -2},   {1, {0, 0, 24}, -1},     {1, {0, 0, 23}, -2},
        {1, {239, 0, 100}, -1},   {1, {241, 0, 100}, -2},  {1, {0, 0, 225}, -2},    {1, {0, -241, 100}, -2},
        {2, {-223, 223, 100}, -1}, {2, {-225, 0, 100}, -2}, {2, {0, 0, 193}, -2},   {2, {0, 0, 191}, -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(map.contents(r.hull, r.point), r.contents)
            << "hull " << r.hull << " at " << r.point[0] << " " << r.point[1] << " " << r.point[2];
}
