// The proxy's own Quake 2 map and its download blocks. The map checks read
// the bytes as they ship (the six blocks put together) the way a Quake 2
// server and client load a map: a fault here is a client that refuses the
// map, falls out of the room or spawns inside a wall.
//
// After a change of the map in tests/support/q2_map.cpp, write the blocks
// anew with
//   WEXAL2_WRITE_PROXY_MAP=1 build/tests/wexal2_tests --gtest_filter='ProxyMapBlocks.SourceFile*'
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/proxy_map.h"
#include "core/message.h"
#include "support/process.h"
#include "support/q2_map.h"

namespace {

std::vector<u8> shipped_map()
{
    std::vector<u8> map;
    for (std::size_t n = 0; n < wexal_download_block_count; ++n) {
        const Download_Block& row = wexal_download_blocks[n];
        map.insert(map.end(), row.block + 4, row.block + row.length);
    }
    return map;
}

struct Lump_Rule {
    const char* name;
    std::size_t record;   // bytes in one record
    std::size_t at_least; // records a Quake 2 server or client insists on
};

// Record sizes of a version 38 map, and the lumps a loader refuses to do
// without (the client also needs surface edges to build the faces).
constexpr std::array<Lump_Rule, lump_count> lump_rules = {{
    {"entities", 1, 1},
    {"planes", 20, 1},
    {"vertexes", 12, 0},
    {"visibility", 1, 0},
    {"nodes", 28, 1},
    {"texinfo", 76, 1},
    {"faces", 20, 0},
    {"lighting", 1, 0},
    {"leafs", 28, 1},
    {"leaffaces", 2, 0},
    {"leafbrushes", 2, 1},
    {"edges", 4, 0},
    {"surfedges", 4, 1},
    {"models", 48, 1},
    {"brushes", 12, 1},
    {"brushsides", 4, 1},
    {"pop", 1, 0},
    {"areas", 8, 1},
    {"areaportals", 8, 0},
}};

// A map read through the message reader: the header's lumps and readers
// over single records.
struct Bsp {
    const std::vector<u8>& file;
    std::array<std::array<i32, 2>, lump_count> lumps{};
    bool header_ok = false;

    explicit Bsp(const std::vector<u8>& f) : file(f)
    {
        Message_Reader r(file.data(), file.size());
        std::array<char, 4> magic{};
        r.read_data(magic.data(), magic.size());
        const i32 version = r.read_long();
        for (auto& l : lumps) {
            l[0] = r.read_long();
            l[1] = r.read_long();
        }
        header_ok = !r.bad() && std::memcmp(magic.data(), "IBSP", 4) == 0 && version == 38;
    }

    bool lump_inside(int l) const
    {
        const auto& e = lumps[static_cast<std::size_t>(l)];
        return e[0] >= 0 && e[1] >= 0 && static_cast<std::size_t>(e[0]) + static_cast<std::size_t>(e[1]) <= file.size();
    }
    std::size_t count(int l) const
    {
        return lump_inside(l) ? static_cast<std::size_t>(lumps[static_cast<std::size_t>(l)][1]) /
                                    lump_rules[static_cast<std::size_t>(l)].record
                              : 0;
    }
    // A reader over record i of lump l, from byte `field` of it on.
    Message_Reader record(int l, std::size_t i, std::size_t field = 0) const
    {
        if (!lump_inside(l) || i >= count(l))
            return Message_Reader();
        const std::size_t size = lump_rules[static_cast<std::size_t>(l)].record;
        const std::size_t start = static_cast<std::size_t>(lumps[static_cast<std::size_t>(l)][0]) + i * size;
        return Message_Reader(file.data() + start + field, size - std::min(field, size));
    }
    Message_Reader whole(int l) const
    {
        if (!lump_inside(l))
            return Message_Reader();
        const auto& e = lumps[static_cast<std::size_t>(l)];
        return Message_Reader(file.data() + e[0], static_cast<std::size_t>(e[1]));
    }
};

struct Vec {
    double x, y, z;
};
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec read_vec(Message_Reader& r)
{
    const double x = r.read_float();
    const double y = r.read_float();
    const double z = r.read_float();
    return {x, y, z};
}

struct Plane {
    Vec normal;
    double dist;
    int type;
};
Plane plane(const Bsp& bsp, std::size_t i)
{
    Message_Reader r = bsp.record(lump_planes, i);
    Plane p;
    p.normal = read_vec(r);
    p.dist = r.read_float();
    p.type = r.read_long();
    return p;
}

Vec vertex(const Bsp& bsp, std::size_t i)
{
    Message_Reader r = bsp.record(lump_vertexes, i);
    return read_vec(r);
}

// The leaf a point falls into, walking the tree from the world model's
// head node as the server does; -1 when the walk leaves the tree.
int point_leaf(const Bsp& bsp, Vec p)
{
    int node = bsp.record(lump_models, 0, 36).read_long();
    for (std::size_t steps = 0; node >= 0; ++steps) {
        if (steps > bsp.count(lump_nodes))
            return -1;
        Message_Reader r = bsp.record(lump_nodes, static_cast<std::size_t>(node));
        const auto planenum = static_cast<std::size_t>(r.read_long());
        const i32 front = r.read_long();
        const i32 back = r.read_long();
        if (r.bad() || planenum >= bsp.count(lump_planes))
            return -1;
        const Plane pl = plane(bsp, planenum);
        node = dot(pl.normal, p) - pl.dist >= 0 ? front : back;
    }
    const int leaf = -1 - node;
    return static_cast<std::size_t>(leaf) < bsp.count(lump_leafs) ? leaf : -1;
}

i32 leaf_contents(const Bsp& bsp, int leaf) { return bsp.record(lump_leafs, static_cast<std::size_t>(leaf)).read_long(); }

// True when a solid brush of the leaf holds the point: what stops a trace.
bool leaf_brush_holds(const Bsp& bsp, int leaf, Vec p)
{
    Message_Reader l = bsp.record(lump_leafs, static_cast<std::size_t>(leaf), 24);
    const int first = l.read_ushort();
    const int n = l.read_ushort();
    for (int i = first; i < first + n; ++i) {
        const int brush = bsp.record(lump_leafbrushes, static_cast<std::size_t>(i)).read_ushort();
        Message_Reader b = bsp.record(lump_brushes, static_cast<std::size_t>(brush));
        const i32 first_side = b.read_long();
        const i32 sides = b.read_long();
        const i32 contents = b.read_long();
        bool inside = (contents & 1) != 0 && sides > 0;
        for (i32 s = first_side; inside && s < first_side + sides; ++s) {
            const int pn = bsp.record(lump_brushsides, static_cast<std::size_t>(s)).read_ushort();
            const Plane pl = plane(bsp, static_cast<std::size_t>(pn));
            inside = dot(pl.normal, p) - pl.dist < 0;
        }
        if (inside)
            return true;
    }
    return false;
}

// The entity lump as Quake 2 parses it: blocks of quoted key and value
// pairs in braces, up to the terminating NUL.
using Entity = std::map<std::string, std::string>;
bool parse_entities(std::string_view text, std::vector<Entity>& out)
{
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ')
            ++i;
    };
    auto quoted = [&](std::string& s) {
        skip_blanks();
        if (i >= text.size() || text[i] != '"')
            return false;
        const std::size_t close = text.find('"', i + 1);
        if (close == std::string_view::npos)
            return false;
        s = std::string(text.substr(i + 1, close - i - 1));
        i = close + 1;
        return true;
    };
    for (;;) {
        skip_blanks();
        if (i == text.size())
            return true;
        if (text[i++] != '{')
            return false;
        Entity e;
        for (;;) {
            skip_blanks();
            if (i < text.size() && text[i] == '}') {
                ++i;
                break;
            }
            std::string key, value;
            if (!quoted(key) || !quoted(value))
                return false;
            e[key] = value;
        }
        out.push_back(e);
    }
}

} // namespace

TEST(ProxyMapBlocks, HeadersFollowTheDownloadTable)
{
    struct Row {
        const u8* block;
        int length;
        int percent;
        std::size_t size;
    };
    const Row rows[] = {
        {wexal_bsp_block_1, 1024, 19, 1028}, {wexal_bsp_block_2, 1024, 38, 1028},
        {wexal_bsp_block_3, 1024, 58, 1028}, {wexal_bsp_block_4, 1024, 77, 1028},
        {wexal_bsp_block_5, 1024, 96, 1028}, {wexal_bsp_block_6, 176, 100, 180},
    };
    ASSERT_EQ(wexal_download_blocks.size(), 7u);
    std::size_t total = 0;
    for (std::size_t n = 0; n < std::size(rows); ++n) {
        SCOPED_TRACE("row " + std::to_string(n));
        const Download_Block& d = wexal_download_blocks[n];
        EXPECT_EQ(d.block, rows[n].block);
        EXPECT_EQ(d.length, rows[n].size);
        Message_Reader r(d.block, d.length);
        EXPECT_EQ(r.read_byte(), 0x10);
        EXPECT_EQ(r.read_short(), rows[n].length);
        EXPECT_EQ(r.read_byte(), rows[n].percent);
        EXPECT_EQ(r.remaining(), static_cast<std::size_t>(rows[n].length));
        total += r.remaining();
    }
    EXPECT_EQ(wexal_download_blocks[6].block, nullptr);
    EXPECT_EQ(wexal_download_blocks[6].length, 0);
    EXPECT_EQ(total, wexal_map_size);
    EXPECT_EQ(wexal_map_name, "maps/_wexal2_.bsp");
}

TEST(ProxyMapBlocks, CarryTheGeneratedMapBlockByBlock)
{
    const std::vector<u8> map = build_q2_proxy_map();
    ASSERT_EQ(map.size(), wexal_map_size);
    ASSERT_EQ(q2_proxy_map_size, wexal_map_size);
    for (std::size_t n = 0; n < wexal_download_block_count; ++n) {
        SCOPED_TRACE("row " + std::to_string(n));
        const Download_Block& d = wexal_download_blocks[n];
        const std::size_t from = n * wexal_download_block_data;
        ASSERT_GE(d.length, 4);
        ASSERT_LE(from + d.length - 4u, map.size());
        EXPECT_EQ(std::memcmp(d.block + 4, map.data() + from, d.length - 4u), 0);
    }
}

TEST(ProxyMapBlocks, SourceFileIsTheGeneratorOutput)
{
    const std::filesystem::path source =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "src/commands/proxy_map.cpp";
    const std::string text = q2_proxy_map_source(build_q2_proxy_map());
    if (std::getenv("WEXAL2_WRITE_PROXY_MAP") != nullptr) {
        write_file(source.string(), text);
        GTEST_SKIP() << "wrote " << source;
    }
    ASSERT_TRUE(file_exists(source.string())) << source;
    EXPECT_EQ(read_file(source.string()), text) << "src/commands/proxy_map.cpp differs from the generator";
}

TEST(ProxyMap, HeaderAndLumpsAreConsistent)
{
    const std::vector<u8> map = shipped_map();
    ASSERT_EQ(map.size(), 5296u);
    const Bsp bsp(map);
    ASSERT_TRUE(bsp.header_ok) << "not an IBSP version 38 map";
    std::vector<std::pair<i32, i32>> used;
    for (int l = 0; l < lump_count; ++l) {
        const Lump_Rule& rule = lump_rules[static_cast<std::size_t>(l)];
        SCOPED_TRACE(rule.name);
        const i32 offset = bsp.lumps[static_cast<std::size_t>(l)][0];
        const i32 length = bsp.lumps[static_cast<std::size_t>(l)][1];
        EXPECT_TRUE(bsp.lump_inside(l)) << offset << " + " << length;
        EXPECT_EQ(offset % 4, 0);
        EXPECT_GE(offset, 160); // behind the header
        EXPECT_EQ(static_cast<std::size_t>(length) % rule.record, 0u);
        EXPECT_GE(bsp.count(l), rule.at_least);
        for (const auto& [o, n] : used)
            EXPECT_TRUE(length == 0 || n == 0 || offset + length <= o || o + n <= offset) << "overlaps another lump";
        used.emplace_back(offset, length);
    }
}

TEST(ProxyMap, EveryIndexPointsInsideItsLump)
{
    const std::vector<u8> map = shipped_map();
    const Bsp bsp(map);
    ASSERT_TRUE(bsp.header_ok);

    // A field of each record that indexes another lump; with a count field,
    // the whole run first .. first + count - 1 must lie inside.
    struct Ref {
        const char* what;
        Lump from;
        std::size_t field;
        int width; // 2 = unsigned 16 bits, -2 = signed 16 bits, 4 = 32 bits
        Lump to;
        int count_field; // -1: a single index
        int count_width;
    };
    const Ref refs[] = {
        {"node plane", lump_nodes, 0, 4, lump_planes, -1, 0},
        {"node faces", lump_nodes, 24, 2, lump_faces, 26, 2},
        {"face plane", lump_faces, 0, 2, lump_planes, -1, 0},
        {"face edges", lump_faces, 4, 4, lump_surfedges, 8, -2},
        {"face texinfo", lump_faces, 10, -2, lump_texinfo, -1, 0},
        {"leaf area", lump_leafs, 6, -2, lump_areas, -1, 0},
        {"leaf faces", lump_leafs, 20, 2, lump_leaffaces, 22, 2},
        {"leaf brushes", lump_leafs, 24, 2, lump_leafbrushes, 26, 2},
        {"leafface", lump_leaffaces, 0, 2, lump_faces, -1, 0},
        {"leafbrush", lump_leafbrushes, 0, 2, lump_brushes, -1, 0},
        {"edge start", lump_edges, 0, 2, lump_vertexes, -1, 0},
        {"edge end", lump_edges, 2, 2, lump_vertexes, -1, 0},
        {"model head node", lump_models, 36, 4, lump_nodes, -1, 0},
        {"model faces", lump_models, 40, 4, lump_faces, 44, 4},
        {"brush sides", lump_brushes, 0, 4, lump_brushsides, 4, 4},
        {"brushside plane", lump_brushsides, 0, 2, lump_planes, -1, 0},
        {"brushside texinfo", lump_brushsides, 2, -2, lump_texinfo, -1, 0},
        {"area portals", lump_areas, 4, 4, lump_areaportals, 0, 4},
        {"areaportal area", lump_areaportals, 4, 4, lump_areas, -1, 0},
    };
    auto read = [](Message_Reader r, int width) -> long {
        return width == 4 ? r.read_long() : width == 2 ? r.read_ushort() : r.read_short();
    };
    for (const Ref& ref : refs) {
        SCOPED_TRACE(ref.what);
        ASSERT_GT(bsp.count(ref.from), 0u);
        for (std::size_t i = 0; i < bsp.count(ref.from); ++i) {
            const long first = read(bsp.record(ref.from, i, ref.field), ref.width);
            const long n = ref.count_field < 0
                               ? 1
                               : read(bsp.record(ref.from, i, static_cast<std::size_t>(ref.count_field)), ref.count_width);
            EXPECT_GE(first, 0) << "record " << i;
            EXPECT_GE(n, 0) << "record " << i;
            EXPECT_LE(first + n, static_cast<long>(bsp.count(ref.to))) << "record " << i;
        }
    }

    // Node children: another node further down (no loops), or a leaf.
    for (std::size_t i = 0; i < bsp.count(lump_nodes); ++i)
        for (std::size_t c = 0; c < 2; ++c) {
            const i32 child = bsp.record(lump_nodes, i, 4 + 4 * c).read_long();
            if (child >= 0) {
                EXPECT_GT(child, static_cast<i32>(i));
                EXPECT_LT(static_cast<std::size_t>(child), bsp.count(lump_nodes));
            } else {
                EXPECT_LT(static_cast<std::size_t>(-1 - child), bsp.count(lump_leafs)) << "node " << i;
            }
        }
    // Surface edges name an edge other than 0 (which cannot be reversed).
    for (std::size_t i = 0; i < bsp.count(lump_surfedges); ++i) {
        const i32 e = bsp.record(lump_surfedges, i).read_long();
        EXPECT_NE(e, 0);
        EXPECT_LT(static_cast<std::size_t>(std::abs(e)), bsp.count(lump_edges));
    }
    // Texture animation chains and light maps.
    for (std::size_t i = 0; i < bsp.count(lump_texinfo); ++i) {
        const i32 next = bsp.record(lump_texinfo, i, 72).read_long();
        EXPECT_TRUE(next == -1 || (next > 0 && static_cast<std::size_t>(next) < bsp.count(lump_texinfo)));
    }
    for (std::size_t i = 0; i < bsp.count(lump_faces); ++i) {
        const i32 light = bsp.record(lump_faces, i, 16).read_long();
        EXPECT_TRUE(light == -1 || (light >= 0 && static_cast<std::size_t>(light) < bsp.count(lump_lighting)));
    }
    // Visibility: the cluster count, each cluster's two rows inside the lump,
    // and every leaf's cluster among them.
    Message_Reader vis = bsp.whole(lump_visibility);
    const i32 clusters = vis.read_long();
    ASSERT_FALSE(vis.bad());
    ASSERT_GE(clusters, 0);
    for (i32 c = 0; c < 2 * clusters; ++c) {
        const i32 ofs = vis.read_long();
        EXPECT_GE(ofs, 4 + 8 * clusters);
        EXPECT_LT(ofs, bsp.lumps[lump_visibility][1]);
    }
    EXPECT_FALSE(vis.bad());
    for (std::size_t i = 0; i < bsp.count(lump_leafs); ++i) {
        const int cluster = bsp.record(lump_leafs, i, 4).read_short();
        EXPECT_TRUE(cluster == -1 || (cluster >= 0 && cluster < clusters)) << "leaf " << i;
    }
    // Planes: unit normals; an axial type is the axis of the normal.
    for (std::size_t i = 0; i < bsp.count(lump_planes); ++i) {
        const Plane p = plane(bsp, i);
        EXPECT_NEAR(dot(p.normal, p.normal), 1.0, 1e-6) << "plane " << i;
        EXPECT_GE(p.type, 0);
        EXPECT_LE(p.type, 5);
        if (p.type < 3) {
            const double n[3] = {p.normal.x, p.normal.y, p.normal.z};
            EXPECT_EQ(std::fabs(n[p.type]), 1.0) << "plane " << i;
        }
    }
}

TEST(ProxyMap, TreeEnclosesTheRoomWithSolidWalls)
{
    const std::vector<u8> map = shipped_map();
    const Bsp bsp(map);
    ASSERT_TRUE(bsp.header_ok);

    // Leaf 0 is the solid leaf that the loaders demand; an empty leaf must
    // follow it.
    EXPECT_EQ(leaf_contents(bsp, 0), 1);
    bool empty = false;
    for (std::size_t i = 1; i < bsp.count(lump_leafs); ++i)
        empty = empty || leaf_contents(bsp, static_cast<int>(i)) == 0;
    EXPECT_TRUE(empty);

    // Every node is reached once from the head node; the nodes whose plane
    // is axial use the plane that faces along the positive axis, as the
    // server's and renderer's quick side test expects.
    std::vector<int> seen_nodes(bsp.count(lump_nodes), 0);
    std::vector<int> seen_leafs(bsp.count(lump_leafs), 0);
    std::vector<i32> stack{bsp.record(lump_models, 0, 36).read_long()};
    while (!stack.empty()) {
        const i32 n = stack.back();
        stack.pop_back();
        if (n < 0) {
            ++seen_leafs.at(static_cast<std::size_t>(-1 - n));
            continue;
        }
        if (++seen_nodes.at(static_cast<std::size_t>(n)) > 1)
            continue;
        Message_Reader r = bsp.record(lump_nodes, static_cast<std::size_t>(n));
        const Plane p = plane(bsp, static_cast<std::size_t>(r.read_long()));
        if (p.type < 3) {
            EXPECT_GT(p.normal.x + p.normal.y + p.normal.z, 0) << "node " << n;
        }
        stack.push_back(r.read_long());
        stack.push_back(r.read_long());
    }
    for (std::size_t i = 0; i < seen_nodes.size(); ++i)
        EXPECT_EQ(seen_nodes[i], 1) << "node " << i;
    for (std::size_t i = 1; i < seen_leafs.size(); ++i)
        EXPECT_EQ(seen_leafs[i], 1) << "leaf " << i;

    // Where points fall: the player start and the corners of a player's box
    // standing on it (the game lifts the start by 9 units) are in the open
    // room; a point in each wall is in a solid leaf whose brush holds it,
    // so that a move into the wall stops.
    struct Point {
        const char* name;
        Vec p;
        bool open;
    };
    std::vector<Point> points = {
        {"player start", {448, -192, -448}, true},
        {"west wall", {312, -192, -448}, false},
        {"east wall", {584, -192, -448}, false},
        {"south wall", {448, -328, -448}, false},
        {"north wall", {448, -56, -448}, false},
        {"floor", {448, -192, -488}, false},
        {"ceiling", {448, -192, -216}, false},
        {"floor corner", {316, -324, -484}, false},
    };
    for (int c = 0; c < 8; ++c)
        points.push_back({"player box corner", {448 + ((c & 1) ? 16.0 : -16.0), -192 + ((c & 2) ? 16.0 : -16.0),
                                                -448 + 9 + ((c & 4) ? 32.0 : -24.0)},
                          true});
    for (const Point& pt : points) {
        SCOPED_TRACE(pt.name);
        const int leaf = point_leaf(bsp, pt.p);
        ASSERT_GT(leaf, 0);
        if (pt.open) {
            EXPECT_EQ(leaf_contents(bsp, leaf), 0);
            Message_Reader r = bsp.record(lump_leafs, static_cast<std::size_t>(leaf), 6);
            EXPECT_GT(r.read_short(), 0) << "the open room is in a real area";
        } else {
            EXPECT_EQ(leaf_contents(bsp, leaf), 1);
            EXPECT_TRUE(leaf_brush_holds(bsp, leaf, pt.p));
        }
    }
}

TEST(ProxyMap, FacesLineTheRoomAndAreDrawable)
{
    const std::vector<u8> map = shipped_map();
    const Bsp bsp(map);
    ASSERT_TRUE(bsp.header_ok);
    ASSERT_GT(bsp.count(lump_faces), 0u);
    const Vec inside{448, -192, -448};

    // Which node lists each face, and which faces the open leaf marks.
    std::map<std::size_t, std::size_t> face_node;
    for (std::size_t n = 0; n < bsp.count(lump_nodes); ++n) {
        Message_Reader r = bsp.record(lump_nodes, n, 24);
        const int first = r.read_ushort();
        const int count = r.read_ushort();
        for (int f = first; f < first + count; ++f)
            face_node[static_cast<std::size_t>(f)] = n;
    }
    std::set<int> marked;
    const int room = point_leaf(bsp, inside);
    ASSERT_GT(room, 0);
    Message_Reader lr = bsp.record(lump_leafs, static_cast<std::size_t>(room), 20);
    const int first_mark = lr.read_ushort();
    const int marks = lr.read_ushort();
    for (int m = first_mark; m < first_mark + marks; ++m)
        marked.insert(bsp.record(lump_leaffaces, static_cast<std::size_t>(m)).read_ushort());

    for (std::size_t f = 0; f < bsp.count(lump_faces); ++f) {
        SCOPED_TRACE("face " + std::to_string(f));
        Message_Reader r = bsp.record(lump_faces, f);
        const int planenum = r.read_ushort();
        const int side = r.read_short();
        const i32 first_edge = r.read_long();
        const int edges = r.read_short();
        const int texinfo = r.read_short();
        ASSERT_FALSE(r.bad());
        ASSERT_GE(edges, 3);
        const Plane p = plane(bsp, static_cast<std::size_t>(planenum));
        const double sign = side ? -1.0 : 1.0;
        const Vec facing{p.normal.x * sign, p.normal.y * sign, p.normal.z * sign};

        // The face is drawn from its node, on that node's plane, and the
        // room's leaf marks it visible.
        ASSERT_EQ(face_node.count(f), 1u);
        EXPECT_EQ(bsp.record(lump_nodes, face_node[f]).read_long(), planenum);
        EXPECT_EQ(marked.count(static_cast<int>(f)), 1u);
        // It faces the room.
        EXPECT_GT(sign * (dot(p.normal, inside) - p.dist), 0);

        std::vector<Vec> winding;
        for (int e = 0; e < edges; ++e) {
            const i32 se = bsp.record(lump_surfedges, static_cast<std::size_t>(first_edge + e)).read_long();
            Message_Reader er = bsp.record(lump_edges, static_cast<std::size_t>(std::abs(se)));
            const int v0 = er.read_ushort();
            const int v1 = er.read_ushort();
            winding.push_back(vertex(bsp, static_cast<std::size_t>(se >= 0 ? v0 : v1)));
        }
        // A closed loop: each edge ends where the next begins.
        for (int e = 0; e < edges; ++e) {
            const i32 se = bsp.record(lump_surfedges, static_cast<std::size_t>(first_edge + e)).read_long();
            Message_Reader er = bsp.record(lump_edges, static_cast<std::size_t>(std::abs(se)));
            const int v0 = er.read_ushort();
            const int v1 = er.read_ushort();
            const Vec end = vertex(bsp, static_cast<std::size_t>(se >= 0 ? v1 : v0));
            const Vec next = winding[static_cast<std::size_t>((e + 1) % edges)];
            EXPECT_EQ(dot(sub(end, next), sub(end, next)), 0.0) << "edge " << e;
        }
        // On its plane, and wound clockwise as seen from the side it faces
        // (the other way round it is culled and the wall is invisible).
        for (const Vec& v : winding)
            EXPECT_NEAR(dot(p.normal, v) - p.dist, 0.0, 1e-3);
        for (std::size_t i = 0; i + 2 < winding.size(); ++i)
            EXPECT_LT(dot(cross(sub(winding[i + 1], winding[i]), sub(winding[i + 2], winding[i + 1])), facing), 0);

        // Texture extents within what the software renderer accepts.
        Message_Reader t = bsp.record(lump_texinfo, static_cast<std::size_t>(texinfo));
        std::array<std::array<double, 4>, 2> vecs{};
        for (auto& a : vecs)
            for (double& d : a)
                d = t.read_float();
        for (const auto& a : vecs) {
            double lo = 1e9, hi = -1e9;
            for (const Vec& v : winding) {
                const double s = v.x * a[0] + v.y * a[1] + v.z * a[2] + a[3];
                lo = std::min(lo, s);
                hi = std::max(hi, s);
            }
            const double extent = (std::ceil(hi / 16) - std::floor(lo / 16)) * 16;
            EXPECT_GT(extent, 0);
            EXPECT_LE(extent, 256);
        }
    }
}

TEST(ProxyMap, EntityLumpHoldsTheWorldAndThePlayerStart)
{
    const std::vector<u8> map = shipped_map();
    const Bsp bsp(map);
    ASSERT_TRUE(bsp.header_ok);
    Message_Reader r = bsp.whole(lump_entities);
    const std::string_view text = r.read_string();
    ASSERT_FALSE(r.bad()) << "the entity text has no terminating NUL";
    // What follows the text is padding of zeros.
    while (!r.at_end())
        ASSERT_EQ(r.read_byte(), 0);

    std::vector<Entity> entities;
    ASSERT_TRUE(parse_entities(text, entities)) << text;
    ASSERT_EQ(entities.size(), 2u);
    EXPECT_EQ(entities[0], (Entity{{"classname", "worldspawn"}}));
    EXPECT_EQ(entities[1], (Entity{{"classname", "info_player_start"}, {"origin", "448 -192 -448"}}));
}
