// Location marks: the .loc reader and writer, the pool shared by clients of
// one map and its release, the nearest mark, the death place and the mark
// commands.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/command_fixture.h"
#include "quakeworld/qw_fixture.h"
#include "messaging/locations.h"
#include "quakeworld/game_data.h"
#include "support/process.h"

namespace {

struct Line_Case {
    const char* line;
    bool taken;
    i16 x, y, z;
    const char* name;
};

TEST(LocFile, LinesOfThreeNumbersAndANameAreMarksAllOthersAreSkipped)
{
    const Line_Case cases[] = {
        {"-512 1024 88 quad room", true, -512, 1024, 88, "quad room"},
        {"1,2,3,ra", true, 1, 2, 3, "ra"},
        {"1\t2\t3\t  blanks kept ", true, 1, 2, 3, "  blanks kept "},
        {"99999 0 -1 far", true, -31073, 0, -1, "far"},  // kept in 16 bits
        {"1 2 3", false, 0, 0, 0, ""},                     // ends before the third separator
        {"1 2 3 ", false, 0, 0, 0, ""},                    // empty name
        {"1 2", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
        {"red armour", false, 0, 0, 0, ""},                // no numbers: never a mark at 0 0 0
        {"1 2 x name", false, 0, 0, 0, ""},
        {"- 1 2 3 n", false, 0, 0, 0, ""},
        {" 1 2 3 n", false, 0, 0, 0, ""},
    };
    for (const Line_Case& c : cases) {
        i16 x = 7, y = 7, z = 7;
        std::string_view name;
        ASSERT_EQ(parse_loc_line(c.line, x, y, z, name), c.taken) << c.line;
        if (!c.taken)
            continue;
        EXPECT_EQ(x, c.x) << c.line;
        EXPECT_EQ(y, c.y) << c.line;
        EXPECT_EQ(z, c.z) << c.line;
        EXPECT_EQ(name, c.name) << c.line;
    }
    EXPECT_EQ(loc_line(-512, 1024, 88, "quad room"), "-512 1024 88 quad room\n");
}

class Locations_Test : public Command_Test {
protected:
    void SetUp() override
    {
        Command_Test::SetUp();
        dir = make_test_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QW_PROXY_LOCATION_DIR = own_strdup(dir.c_str());
        Q2_PROXY_LOCATION_DIR = own_strdup(dir.c_str());
        first->location_dir = QW_PROXY_LOCATION_DIR;
    }
    void TearDown() override
    {
        Command_Test::TearDown();
        for (const Location_File& f : locations_pool)
            EXPECT_EQ(f.file_name, nullptr) << "a slot outlived its last client";
        own_free(&QW_PROXY_LOCATION_DIR);
        own_free(&Q2_PROXY_LOCATION_DIR);
    }
    Client_Profile* add(int port, u8 game)
    {
        Client_Profile* p = add_test_client(port, game);
        p->menu_on = 0;
        return p;
    }
    // The map's file loaded for p; the message it got.
    std::string enter(Client_Profile* p, const char* map)
    {
        serve(p);
        p->client_queue_length = 0;
        init_load_loc_file(map);
        std::vector<std::string> records = queue_records(p->client_queue, p->client_queue_length);
        p->client_queue_length = 0;
        return records.empty() ? "" : plain(records.back().substr(2, records.back().size() - 3));
    }
    // The answer a command shows the current client (echo is on); its queue
    // is emptied first, so what the command queued stays for the caller.
    std::string answer_of(int id, const char* argument)
    {
        clear_queues(client);
        run_command(id, argument);
        const std::vector<std::string> texts = proxy_messages(client);
        return texts.empty() ? "" : texts.back();
    }
    std::string file(const char* name) { return read_file(dir + "/" + name); }
    int marks(Client_Profile* p) { return p->location_slot < 0 ? -1 : locations_pool[p->location_slot].mark_count; }

    std::string dir;
};

TEST_F(Locations_Test, SavedMarksAreReadBackAsTheyWereAndNoLineIsCutByTheReader)
{
    EXPECT_EQ(enter(first, "dm2"), "file not found 'dm2.loc'\n");
    EXPECT_EQ(first->loc_file_name, std::string("dm2.loc"));
    EXPECT_EQ(first->map_file_name, std::string("dm2.bsp"));
    const std::string long_name(200, 'n');
    ASSERT_TRUE(add_mark("quad room", -512, 1024, 88, false));
    ASSERT_TRUE(add_mark(long_name.c_str(), -32768, -32768, -32768, false));
    ASSERT_TRUE(add_mark("two\nlines", 1, 2, 3, false));
    EXPECT_FALSE(add_mark("\nnothing before the line end", 1, 2, 3, false));
    EXPECT_FALSE(add_mark("", 1, 2, 3, false));
    save_loc_file(first->loc_file_name);

    const std::string text = file("dm2.loc");
    const std::string cut_name(100 - std::strlen("-32768 -32768 -32768 "), 'n');
    EXPECT_EQ(text, "-512 1024 88 quad room\n-32768 -32768 -32768 " + cut_name + "\n1 2 3 two\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/dm2.loc.tmp"));

    // The only client leaves the map: a fresh load reads the file again.
    cleanup_locations(first);
    EXPECT_EQ(enter(first, "dm2"), "3 positions imported from dm2.loc!\n");
    EXPECT_STREQ(location_mark_name(0), "quad room");
    EXPECT_EQ(location_mark_name(1), cut_name);
    EXPECT_STREQ(location_mark_name(2), "two");
    save_loc_file(first->loc_file_name);
    EXPECT_EQ(file("dm2.loc"), text);
}

TEST_F(Locations_Test, BadAndLongLinesOfAFile)
{
    const std::string pieces = "1 2 3 " + std::string(94, 'a') + "5 6 7 tail";
    write_file(dir + "/e1m1.loc", "garbage\n1 2 3\n4 5 6 hall\r\n\n\r\n" + pieces + "\n8 9 10 last");
    EXPECT_EQ(enter(first, "e1m1"), "4 positions imported from e1m1.loc!\n");
    EXPECT_STREQ(location_mark_name(0), "hall");
    EXPECT_EQ(location_mark_name(1), std::string(94, 'a'));  // the first 100 characters are one line
    EXPECT_STREQ(location_mark_name(2), "tail");
    EXPECT_STREQ(location_mark_name(3), "last");  // the file's end ends the line
    EXPECT_EQ(location_mark_name(4), nullptr);
    write_file(dir + "/empty.loc", "no marks\n");
    EXPECT_EQ(enter(first, "empty"), "file 'empty.loc' found but no positions in it!\n");
    EXPECT_EQ(marks(first), 0);
}

TEST_F(Locations_Test, ClientsOfOneGameAndMapShareASlotUntilTheLastLeaves)
{
    write_file(dir + "/dm4.loc", "0 0 0 start\n800 0 0 far\n");
    Client_Profile* second = add(27002, 0);
    second->location_dir = QW_PROXY_LOCATION_DIR;
    Client_Profile* quake2 = add(27003, 1);
    EXPECT_EQ(enter(first, "dm4"), "2 positions imported from dm4.loc!\n");
    EXPECT_EQ(enter(second, "dm4"), "2 positions imported from loc file pool!\n");
    EXPECT_EQ(second->location_slot, first->location_slot);
    // A Quake 2 map of the same name has its own slot.
    EXPECT_EQ(enter(quake2, "dm4"), "2 positions imported from dm4.loc!\n");
    EXPECT_NE(quake2->location_slot, first->location_slot);

    // A mark of one client is the other's too.
    serve(second);
    ASSERT_TRUE(add_mark("third", 0, 800, 0, false));
    EXPECT_EQ(marks(first), 3);
    EXPECT_EQ(marks(quake2), 2);

    const int slot = first->location_slot;
    remove_client(first->table_index);
    EXPECT_EQ(marks(second), 3);
    EXPECT_STREQ(locations_pool[slot].file_name, "dm4.loc");
    // A new handshake with the proxy lets the map go as well.
    init_client(second);
    EXPECT_EQ(second->location_slot, -1);
    EXPECT_EQ(locations_pool[slot].file_name, nullptr);
    EXPECT_EQ(locations_pool[slot].marks, nullptr);
}

TEST_F(Locations_Test, NearestMarkTiesAndNoMarks)
{
    EXPECT_EQ(get_nearest_location_number(0, 0, 0), -1);
    EXPECT_STREQ(get_nearest_location_name(), "");
    Client_Profile* quake2 = add(27003, 1);
    serve(quake2);
    EXPECT_STREQ(get_nearest_location_name(), "%l");

    write_file(dir + "/ties.loc", "100 0 0 east\n-100 0 0 west\n0 0 300 up\n");
    enter(first, "ties");
    EXPECT_EQ(get_nearest_location_number(0, 0, 0), 0);     // equal distance: the earlier
    EXPECT_EQ(get_nearest_location_number(-90, 0, 0), 1);
    EXPECT_EQ(get_nearest_location_number(0, 0, 32000), 2);
    first->origin[0] = -99;
    EXPECT_STREQ(get_nearest_location_name(), "west");
    // Corners of the map: the nearer by one unit is named.
    cleanup_locations(first);
    write_file(dir + "/wide.loc", "-32768 -32768 -32768 corner\n32767 32767 32767 other\n");
    enter(first, "wide");
    EXPECT_EQ(get_nearest_location_number(0, 0, 0), 1);
}

TEST_F(Locations_Test, TheDeathPlaceOutlivesTheDeletedMark)
{
    write_file(dir + "/dm6.loc", "0 0 0 lift\n");
    enter(first, "dm6");
    set_death_location(first, get_nearest_location_name());
    EXPECT_EQ(answer_of(36, nullptr), "Mark 'lift' deleted\n");
    EXPECT_EQ(marks(first), 0);
    ASSERT_NE(first->death_location, nullptr);
    EXPECT_STREQ(first->death_location, "lift");
    set_death_location(first, nullptr);
    EXPECT_EQ(first->death_location, nullptr);
}

TEST_F(Locations_Test, MapNamesReachFileNamesOnlyThroughThePathGuard)
{
    // QuakeWorld: the model list's map, guarded by the analyser.
    qw_init_game_data(first);
    qw->model_names[0] = own_strdup("maps/../../etc/x.bsp");
    qw->map_path_safe = 0;
    serve(first);
    init_load_loc_file(qw_map_for_path());
    EXPECT_EQ(first->location_slot, -1);
    EXPECT_EQ(first->loc_file_name, nullptr);
    EXPECT_EQ(answer_of(34, "here"), "Error adding Mark!\n");

    own_free(&qw->model_names[0]);
    qw->model_names[0] = own_strdup("maps/box.bsp");
    qw->map_path_safe = 1;
    init_load_loc_file(qw_map_for_path());
    EXPECT_STREQ(first->loc_file_name, "box.loc");
    EXPECT_NE(first->location_slot, -1);

    // Quake 2: a map that may not name a file leaves the old map's slot.
    Client_Profile* quake2 = add(27003, 1);
    serve(quake2);
    init_load_loc_file("q2dm1");
    EXPECT_STREQ(quake2->loc_file_name, "q2dm1.loc");
    EXPECT_STREQ(quake2->map_file_name, "q2dm1.bsp");
    EXPECT_NE(quake2->location_slot, -1);
    init_load_loc_file(nullptr);
    EXPECT_EQ(quake2->location_slot, -1);
    EXPECT_EQ(quake2->loc_file_name, nullptr);
}

TEST_F(Locations_Test, AFailedSaveLeavesTheOldFile)
{
    write_file(dir + "/dm3.loc", "1 2 3 old\n");
    enter(first, "dm3");
    ASSERT_TRUE(add_mark("new", 4, 5, 6, false));
    // The temporary file cannot be made: the old file stays whole.
    std::filesystem::create_directory(dir + "/dm3.loc.tmp");
    save_loc_file(first->loc_file_name);
    EXPECT_EQ(file("dm3.loc"), "1 2 3 old\n");
    std::filesystem::remove(dir + "/dm3.loc.tmp");
    save_loc_file(first->loc_file_name);
    EXPECT_EQ(file("dm3.loc"), "1 2 3 old\n4 5 6 new\n");
}

TEST_F(Locations_Test, MarkShowmarkAndDeletemark)
{
    EXPECT_EQ(answer_of(34, nullptr), "no Location File active!\n");
    EXPECT_EQ(answer_of(35, nullptr), "no Locations available!\n");
    enter(first, "box");
    first->origin[0] = -1024;
    first->origin[1] = 256;
    first->origin[2] = 320;
    EXPECT_EQ(answer_of(34, "hall"), "Mark added\n");
    EXPECT_EQ(file("box.loc"), "-1024 256 320 hall\n");
    EXPECT_EQ(answer_of(34, nullptr), "1 Location(s) Marked in file 'box.loc'\n");
    EXPECT_EQ(answer_of(35, nullptr), "Mark name: 'hall'\n");
    std::vector<std::string> records = queue_records(first->client_queue, first->client_queue_length);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front(), std::string("\x17\x04\x00\xFC\x00\x01\x40\x01", 8));  // svc_temp_entity, TE_TAREXPLOSION
    EXPECT_EQ(answer_of(36, nullptr), "Mark 'hall' deleted\n");
    EXPECT_EQ(file("box.loc"), "");
    EXPECT_EQ(answer_of(36, nullptr), "no Locations available!\n");

    // A Quake 2 mark is shown as a plasma explosion.
    Client_Profile* quake2 = add(27003, 1);
    enter(quake2, "q2dm1");
    ASSERT_TRUE(add_mark("rail", 8, -8, 16, true));
    records = queue_records(quake2->client_queue, quake2->client_queue_length);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back(), std::string("\x03\x1C\x08\x00\xF8\xFF\x10\x00", 8));
}

// The analyser's own way: the map's model list loads the file, the own
// player's death takes the place, and a mark deleted afterwards leaves the
// death place as it was.
class Qw_Death_Place_Test : public Qw_Analyser_Test {};

TEST_F(Qw_Death_Place_Test, TheAnalyserKeepsItsOwnCopyOfTheDeathPlace)
{
    const std::string dir = make_test_dir("qw_death_place");
    write_file(dir + "/box.loc", "640 0 0 lift\n-640 0 0 stairs\n");
    p->location_dir = dir.c_str();
    start_map("qw", 2);
    server(svc::list(45, 0, {"maps/box.bsp", "progs/player.mdl"}, 0));
    const std::vector<Bytes> loaded = client_records();
    ASSERT_FALSE(loaded.empty());
    EXPECT_NE(std::string(loaded.back().begin(), loaded.back().end()).find(color("2 positions imported from box.loc!\n")),
              std::string::npos);
    server(svc::playerinfo(2, 0x200, 600));
    ASSERT_NE(p->death_location, nullptr);
    EXPECT_STREQ(p->death_location, "lift");
    delete_mark(0);
    EXPECT_STREQ(p->death_location, "lift");
    EXPECT_STREQ(get_nearest_location_name(), "stairs");
    // A new map forgets the place.
    start_map("qw", 2);
    EXPECT_EQ(p->death_location, nullptr);
}

} // namespace
