// Location marks end to end: the built proxy with a location folder, a real
// mvdsv + ktx on the box map, and a scripted QuakeWorld client that enters
// the map, marks its position, shows the mark and finds it again after a
// fresh load of the saved file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "commands/dot_e2e.h"
#include "support/qw_map.h"

namespace {

// The marks of a .loc file text: x, y, z and name per line.
struct Saved_Mark {
    long x, y, z;
    std::string name;
};
std::vector<Saved_Mark> saved_marks(const std::string& text)
{
    std::vector<Saved_Mark> marks;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Saved_Mark m;
        int used = 0;
        if (std::sscanf(line.c_str(), "%ld %ld %ld %n", &m.x, &m.y, &m.z, &used) == 3) {
            m.name = line.substr(static_cast<std::size_t>(used));
            marks.push_back(m);
        }
    }
    return marks;
}

} // namespace

TEST(LocationsEndToEnd, MarkShowmarkAndTheSavedFileOnMvdsv)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    ASSERT_TRUE(server.start("locations_e2e_server")) << server.output();
    Proxy_Process proxy;
    proxy.extra_ini = "QW_LOCDIR=locs\r\n";
    ASSERT_TRUE(proxy.start("locations_e2e_proxy", Proxy_Game::quakeworld, {"-m"})) << proxy.process.output();
    const std::string locs = std::string(WEXAL2_TEST_TMP) + "/locations_e2e_proxy/locs";
    std::filesystem::create_directories(locs);
    write_file(locs + "/box.loc", "0 0 0 centre\n");

    Qw_Client_Options options;
    options.name = "marker";
    options.idle = [&] {
        server.pump();
        proxy.drain();
    };
    Qw_Client client(proxy.port, options);
    ASSERT_TRUE(joins_proxy(client, false)) << client.rejection() << all_prints(client);
    const std::string server_address = "127.0.0.1:" + std::to_string(server.port());
    int before = begins(client);
    client.send_command("say .connect " + server_address);
    ASSERT_TRUE(enters_world(client, before, 10000)) << client.failure() << "\n" << all_prints(client);
    EXPECT_TRUE(client.wait_for_print(coloured("1 positions imported from box.loc!\n"), 3000)) << all_prints(client);

    // A client on this host is the administrator: it marks its spawn point.
    client.run_for(500);
    ASSERT_TRUE(answered(client, "say .mark base", "Mark added\n")) << all_prints(client);
    ASSERT_TRUE(answered(client, "say .showmark", "Mark name: 'base'\n")) << all_prints(client);
    EXPECT_TRUE(answered(client, "say .mark", "2 Location(s) Marked in file 'box.loc'\n")) << all_prints(client);

    // The file holds the old mark and the new one at the spawn point, in
    // the packet units of eight to a map unit.
    const std::vector<Saved_Mark> marks = saved_marks(read_file(locs + "/box.loc"));
    ASSERT_EQ(marks.size(), 2u) << read_file(locs + "/box.loc");
    EXPECT_EQ(marks[0].name, "centre");
    EXPECT_EQ(marks[1].name, "base");
    bool at_spawn = false;
    for (const auto& spawn : Box_Map{}.spawns)
        at_spawn = at_spawn || (marks[1].x == 8 * spawn[0] && marks[1].y == 8 * spawn[1]);
    EXPECT_TRUE(at_spawn) << marks[1].x << " " << marks[1].y << " " << marks[1].z;

    // Back to the proxy and into the map again: the client was the file's
    // only user, so the saved file is read afresh.
    ASSERT_TRUE(answered(client, "say .disconnect", "Linked to 1 Wexal\n")) << all_prints(client);
    const std::size_t from = client.prints().size();
    before = begins(client);
    client.send_command("say .connect " + server_address);
    ASSERT_TRUE(enters_world(client, before, 10000)) << client.failure() << "\n" << all_prints(client);
    EXPECT_TRUE(client.wait_for_print(coloured("2 positions imported from box.loc!\n"), 3000, from))
        << all_prints(client);
    // (The server may spawn the player at another corner this time.)
    EXPECT_TRUE(answered(client, "say .mark", "2 Location(s) Marked in file 'box.loc'\n")) << all_prints(client);
    EXPECT_FALSE(client.parse_failed()) << client.failure();
}
