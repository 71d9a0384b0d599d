// Frag statistics: the death-message table file, the matching of the
// server's obituary prints against it for both games, the counters and the
// efficiency, the order and the rows of the frag list, and the .listfrags
// commands with the intermission list.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "commands/command_fixture.h"
#include "commands/dispatcher.h"
#include "core/userinfo.h"
#include "messaging/statistics.h"
#include "quake2/configstrings.h"
#include "quake2/game_data.h"
#include "quakeworld/game_data.h"
#include "support/process.h"

namespace {

// A small table in the file's own form: ktx's suicide, the rocket kill with
// two suffixes, a row with a prefix, a team kill and a row of another mod.
constexpr const char* stats_file =
    "# QuakeWorld death messages\r\n"
    "\r\n"
    ";; suicides;;S;V;1\r\n"
    ";; was gibbed by ;'s rocket;K;V;2\r\n"
    ";; was gibbed by ;'s grenade;K;V;2\r\n"
    ";Telefrag: ; ate ;;K;K;2\n"
    ";; mows down teammate ;;T;K;2\n"
    "ctf;; drowns;;S;V;1\n";

std::string write_stats(const std::string& name, const std::string& text)
{
    const std::string dir = make_test_dir(name);
    write_file(dir + "/stats.ini", text);
    return dir + "/stats.ini";
}

struct Statistics_Test : Command_Test {
    void SetUp() override
    {
        Command_Test::SetUp();
        client->settings.statistics = 1;
        const std::string path = write_stats("statistics_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()), stats_file);
        load_statistic_table(path.c_str(), qw_statistics_data, &qw_statistics_number);
        load_statistic_table(path.c_str(), q2_statistics_data, &q2_statistics_number);
        std::snprintf(client->gamedir, sizeof client->gamedir, "ktx");
    }
    void TearDown() override
    {
        load_statistic_table("", qw_statistics_data, &qw_statistics_number);
        load_statistic_table("", q2_statistics_data, &q2_statistics_number);
        Command_Test::TearDown();
    }
    void qw_player(int slot, const char* name, const char* team = nullptr)
    {
        QW_Player& pl = qw->players[slot];
        own_free(&pl.name);
        own_free(&pl.team);
        pl.name = own_strdup(name);
        pl.team = team != nullptr ? own_strdup(team) : nullptr;
        pl.active = 1;
    }
    static const Player_Statistics& qw_stats(int slot) { return qw->players[slot].statistics; }
};

std::string counters(const Player_Statistics& s)
{
    return "Sc" + std::to_string(s.suicides) + " TF" + std::to_string(s.team_kills) + " TK" +
           std::to_string(s.team_deaths) + " KiE" + std::to_string(s.kills) + " KiA" + std::to_string(s.deaths);
}

} // namespace

TEST(StatisticsFile, RowsFlagsAndRejectedLines)
{
    std::string long_middle(200, 'm');
    const std::string path = write_stats("statistics_file",
                                         "// comment\n"
                                         "\n"
                                         "q2dm;Pre ;Mid;Suf;T;K;2\n"
                                         "bad;bad;bad;bad;X;V;1\n"
                                         ";; short;;S;V\n"
                                         ";;" + long_middle + ";;K;V;2\n"
                                         ";; last;;K;V;1");
    Statistics_Data table[statistics_rows] = {};
    u8 count = 0;
    EXPECT_EQ(std::string(load_statistic_table(path.c_str(), table, &count)),
              "3 statistic data imported from '" + path + "'\n");
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(table[0].gamedir, "q2dm");
    EXPECT_STREQ(table[0].prefix, "Pre ");
    EXPECT_STREQ(table[0].middle, "Mid");
    EXPECT_STREQ(table[0].suffix, "Suf");
    EXPECT_EQ(table[0].flags, statistics_team_kill | statistics_killer_first);
    EXPECT_EQ(table[0].prefix_len, 4);
    // The rejected lines (type X, a missing players field) leave nothing:
    // the next row has none of their texts or flags.
    EXPECT_EQ(table[1].gamedir, nullptr);
    EXPECT_EQ(table[1].prefix, nullptr);
    EXPECT_EQ(table[1].suffix, nullptr);
    EXPECT_EQ(table[1].flags, statistics_kill | statistics_victim_first);
    // A field is cut at 128 characters.
    EXPECT_EQ(table[1].middle_len, 128);
    EXPECT_EQ(std::string(table[1].middle), std::string(128, 'm'));
    // The last line needs no line end.
    EXPECT_STREQ(table[2].middle, " last");
    EXPECT_EQ(table[2].flags, statistics_kill | statistics_victim_first | statistics_one_player);
    EXPECT_EQ(table[3].middle, nullptr);

    EXPECT_EQ(std::string(load_statistic_table((path + ".none").c_str(), table, &count)),
              "Statistics file not found '" + path + ".none'\n");
    EXPECT_EQ(count, 0);
    EXPECT_EQ(table[0].middle, nullptr);
    const std::string empty = write_stats("statistics_file_empty", "# nothing\n;;;;X;X;X\n");
    EXPECT_EQ(std::string(load_statistic_table(empty.c_str(), table, &count)),
              "file '" + empty + "' found but no statistic data found!\n");
}

// More than 255 rows stop at 255, so the one-byte count never wraps to a
// small number; a line longer than 256 characters goes on as the next line.
TEST(StatisticsFile, RowLimitAndLongLines)
{
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += ";; r" + std::to_string(i) + ";;S;V;1\n";
    Statistics_Data table[statistics_rows] = {};
    u8 count = 0;
    std::string path = write_stats("statistics_rows", text);
    load_statistic_table(path.c_str(), table, &count);
    EXPECT_EQ(count, 255);
    EXPECT_STREQ(table[254].middle, " r254");
    EXPECT_EQ(table[255].middle, nullptr);

    // 256 characters of one line: its first 256 are a line of their own
    // (no row: no type field), the rest is read as the next line.
    path = write_stats("statistics_long_line", std::string(256, 'x') + ";; split;;K;V;2\n");
    load_statistic_table(path.c_str(), table, &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(table[0].middle, " split");
    load_statistic_table("", table, &count);
}

TEST(StatisticsFile, FieldReader)
{
    struct Case {
        const char* line;
        std::size_t from;
        bool result;
        const char* value;
        std::size_t position;
    };
    const Case cases[] = {
        {"ab;cd", 0, true, "ab", 3},
        {"ab;cd", 3, true, "cd", 5},
        {"ab;cd", 5, false, "", 5},
        {";x", 0, true, "", 1},
        {"tail\r\n", 0, true, "tail", 4},
    };
    for (const Case& c : cases) {
        std::size_t position = c.from;
        EXPECT_EQ(get_next_value(c.line, position), c.result) << c.line << " at " << c.from;
        EXPECT_STREQ(info_value, c.value) << c.line << " at " << c.from;
        EXPECT_EQ(position, c.position) << c.line << " at " << c.from;
    }
}

// The obituaries of a QuakeWorld server against the small table: who gets
// which counter.
TEST_F(Statistics_Test, QuakeWorldObituariesCountTheRightPlayers)
{
    std::string long_name(250, 'L');
    qw->teamplay = 1;
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> expected;  // slots 0 to 4
    };
    const std::vector<Case> cases = {
        {"victim first, enemies", "Alice was gibbed by Bob's rocket\n",
         {"Sc0 TF0 TK0 KiE0 KiA1", "Sc0 TF0 TK0 KiE1 KiA0"}},
        {"a kill between teammates is a team kill", "Alice was gibbed by Carol's rocket\n",
         {"Sc0 TF0 TK1 KiE0 KiA0", "", "Sc0 TF1 TK0 KiE0 KiA0"}},
        {"the second suffix matches the second row", "Bob was gibbed by Alice's grenade\n",
         {"Sc0 TF0 TK0 KiE1 KiA0", "Sc0 TF0 TK0 KiE0 KiA1"}},
        {"an unknown suffix matches no row", "Bob was gibbed by Alice's axe\n", {}},
        {"suicide", "Carol suicides\n", {"", "", "Sc1 TF0 TK0 KiE0 KiA0"}},
        {"the longer name that stands there wins", "Bobby suicides\n", {"", "", "", "Sc1 TF0 TK0 KiE0 KiA0"}},
        {"a shorter name is not taken for a longer one", "Bob suicides\n", {"", "Sc1 TF0 TK0 KiE0 KiA0"}},
        {"the longest name is tried first, then a shorter one", "Bobby was gibbed by Bob's rocket\n",
         {"", "Sc0 TF0 TK0 KiE1 KiA0", "", "Sc0 TF0 TK0 KiE0 KiA1"}},
        {"a prefix, killer first", "Telefrag: Bob ate Alice\n",
         {"Sc0 TF0 TK0 KiE0 KiA1", "Sc0 TF0 TK0 KiE1 KiA0"}},
        {"a prefix row is not tried on a message that begins with a name", "Alice ate Bob\n", {}},
        {"team kill type", "Bob mows down teammate Alice\n", {"Sc0 TF0 TK1 KiE0 KiA0", "Sc0 TF1 TK0 KiE0 KiA0"}},
        {"a row of another game directory", "Alice drowns\n", {}},
        {"no name at the start", "Nobody suicides\n", {}},
        {"a name past 255 characters of the line", long_name + " was gibbed by Alice's rocket\n",
         {"Sc0 TF0 TK0 KiE1 KiA0", "", "", "", "Sc0 TF0 TK0 KiE0 KiA1"}},
        {"a name that stands only as the start of a word", "Alicex suicides\n", {}},
    };
    for (const Case& c : cases) {
        qw_player(0, "Alice", "red");
        qw_player(1, "Bob", "blue");
        qw_player(2, "Carol", "red");
        qw_player(3, "Bobby", "green");
        qw_player(4, long_name.c_str(), "blue");
        qw_init_game_data(client);
        const std::string text = c.text;
        EXPECT_EQ(parse_death_message(text.c_str()), text.c_str()) << c.what;
        for (int slot = 0; slot < 5; ++slot) {
            const std::string want = slot < static_cast<int>(c.expected.size()) && !c.expected[slot].empty()
                                         ? c.expected[slot]
                                         : "Sc0 TF0 TK0 KiE0 KiA0";
            EXPECT_EQ(counters(qw_stats(slot)), want) << c.what << ", slot " << slot;
        }
    }
}

TEST_F(Statistics_Test, CountingNeedsTheSettingAndAnActivePlayer)
{
    qw_player(0, "Alice");
    qw_player(1, "Bob");
    client->settings.statistics = 0;
    parse_death_message("Alice suicides\n");
    EXPECT_EQ(qw_stats(0).suicides, 0);
    client->settings.statistics = 1;
    qw->players[0].active = 0;
    parse_death_message("Alice suicides\n");
    EXPECT_EQ(qw_stats(0).suicides, 0);
    qw->players[0].active = 1;
    std::snprintf(client->gamedir, sizeof client->gamedir, "ctf");
    parse_death_message("Alice drowns\n");
    EXPECT_EQ(qw_stats(0).suicides, 1);
    // An empty name names nobody.
    qw_player(2, "");
    parse_death_message(" suicides\n");
    EXPECT_EQ(qw_stats(2).suicides, 0);
    // A new map clears the counters.
    qw_init_game_data(client);
    EXPECT_EQ(qw_stats(0).suicides, 0);
}

// Quake 2 names come from the player-skin configstrings; slots at or past
// the player count name nobody, and a count beyond the table is bounded.
TEST_F(Statistics_Test, QuakeTwoObituariesAndSlotBounds)
{
    Client_Profile* q2_client = add_test_client(27910, 1);
    serve(q2_client);
    client->settings.statistics = 1;
    std::snprintf(client->gamedir, sizeof client->gamedir, "baseq2");
    q2->players[0].name = own_strdup("Alice");
    q2->players[7].name = own_strdup("Bob");
    q2->player_count = 8;
    parse_death_message("Alice was gibbed by Bob's rocket\n");
    EXPECT_EQ(counters(q2->players[0].statistics), "Sc0 TF0 TK0 KiE0 KiA1");
    EXPECT_EQ(counters(q2->players[7].statistics), "Sc0 TF0 TK0 KiE1 KiA0");
    q2->player_count = 7;
    parse_death_message("Bob suicides\n");
    EXPECT_EQ(q2->players[7].statistics.suicides, 0);
    q2->players[255].name = own_strdup("Zed");
    q2->player_count = 100000;
    parse_death_message("Zed suicides\n");
    EXPECT_EQ(q2->players[255].statistics.suicides, 1);
    // A QuakeWorld table does not serve a Quake 2 client and the other way
    // round: each game counts with its own.
    load_statistic_table("", q2_statistics_data, &q2_statistics_number);
    parse_death_message("Zed suicides\n");
    EXPECT_EQ(q2->players[255].statistics.suicides, 1);
}

TEST(StatisticsCounters, LogicTable)
{
    struct Case {
        const char* what;
        u8 flags;
        bool two;
        bool same_team;
        const char* first;
        const char* second;
    };
    const u8 K = statistics_kill, S = statistics_suicide, T = statistics_team_kill;
    const u8 V = statistics_victim_first, KF = statistics_killer_first, ONE = statistics_one_player;
    const Case cases[] = {
        {"kill, victim first", static_cast<u8>(K | V), true, false, "Sc0 TF0 TK0 KiE0 KiA1", "Sc0 TF0 TK0 KiE1 KiA0"},
        {"kill, killer first", static_cast<u8>(K | KF), true, false, "Sc0 TF0 TK0 KiE1 KiA0", "Sc0 TF0 TK0 KiE0 KiA1"},
        {"kill of a teammate", static_cast<u8>(K | V), true, true, "Sc0 TF0 TK1 KiE0 KiA0", "Sc0 TF1 TK0 KiE0 KiA0"},
        {"team kill, killer first", static_cast<u8>(T | KF), true, false, "Sc0 TF1 TK0 KiE0 KiA0", "Sc0 TF0 TK1 KiE0 KiA0"},
        {"one-player kill, victim", static_cast<u8>(K | V | ONE), false, false, "Sc0 TF0 TK0 KiE0 KiA1", ""},
        {"one-player kill, killer", static_cast<u8>(K | KF | ONE), false, false, "Sc0 TF0 TK0 KiE1 KiA0", ""},
        {"one-player team kill", static_cast<u8>(T | V | ONE), false, false, "Sc0 TF0 TK1 KiE0 KiA0", ""},
        {"suicide", static_cast<u8>(S | V | ONE), false, false, "Sc1 TF0 TK0 KiE0 KiA0", ""},
    };
    for (const Case& c : cases) {
        Player_Statistics a{}, b{};
        statistics_logik(&a, c.two ? &b : nullptr, c.flags, c.same_team);
        EXPECT_EQ(counters(a), c.first) << c.what;
        if (c.two) {
            EXPECT_EQ(counters(b), c.second) << c.what;
        }
    }
    // The counters wrap at their width.
    Player_Statistics w{};
    w.suicides = 255;
    w.kills = 65535;
    statistics_logik(&w, nullptr, static_cast<u8>(S | V | ONE), false);
    statistics_logik(&w, nullptr, static_cast<u8>(K | KF | ONE), false);
    EXPECT_EQ(w.suicides, 0);
    EXPECT_EQ(w.kills, 0);
}

// The efficiency in floating point and the row of the list.
TEST(StatisticsCounters, EfficiencyAndListRows)
{
    struct Case {
        Player_Statistics counters;
        const char* name;
        const char* row;
    };
    const Case cases[] = {
        {{0, 0, 0, 1, 2, 0}, "Alice", "Alice          00 00 00 001 002 33.33\n"},
        {{0, 0, 0, 3, 1, 0}, "Bob", "Bob            00 00 00 003 001 75.00\n"},
        {{0, 0, 0, 4, 0, 0}, "Carol", "Carol          00 00 00 004 000 100.0\n"},
        {{1, 2, 3, 0, 0, 0}, "Dave", "Dave           02 03 01 000 000 0.00\n"},
        {{0, 0, 0, 2, 1, 0}, "a name of twenty chars", "a name of twen 00 00 00 002 001 66.67\n"},
        {{0, 0, 0, 1000, 0, 0}, "%s%n", "%s%n           00 00 00 1000 000 100.0\n"},
    };
    for (const Case& c : cases) {
        Player_Statistics s = c.counters;
        ASSERT_TRUE(calculate_effi(s)) << c.name;
        EXPECT_EQ(std::string(print_statistics_line(c.name, s)), c.row);
    }
    Player_Statistics none{};
    none.effi = 12.5f;
    EXPECT_FALSE(calculate_effi(none));
    EXPECT_EQ(none.effi, 12.5f);
}

// The order is total: whole hundredths of efficiency, highest first, then
// the lower slot, also where efficiencies within 0.01 of each other chain
// (10.000 ~ 10.006 ~ 10.012).
TEST(StatisticsCounters, ListOrderIsAStrictOrder)
{
    std::vector<Frag_List_Entry> entries = {
        {0, 10.000f}, {1, 10.012f}, {2, 10.006f}, {3, 75.0f}, {4, 10.009f}, {5, 100.0f}, {6, 0.0f}, {7, 10.001f},
    };
    sort_frag_list(entries.data(), entries.size());
    std::vector<int> order;
    for (const Frag_List_Entry& e : entries)
        order.push_back(e.slot);
    EXPECT_EQ(order, (std::vector<int>{5, 3, 1, 0, 2, 4, 7, 6}));

    // Many equal and near-equal entries: the result is sorted by the same
    // key whatever the input order.
    std::vector<Frag_List_Entry> many;
    for (int i = 0; i < 256; ++i)
        many.push_back({255 - i, static_cast<float>((i * 37) % 11) * 0.004f + 50.0f});
    sort_frag_list(many.data(), many.size());
    for (std::size_t i = 1; i < many.size(); ++i) {
        const long a = static_cast<long>(std::floor(static_cast<double>(many[i - 1].effi) * 100.0));
        const long b = static_cast<long>(std::floor(static_cast<double>(many[i].effi) * 100.0));
        EXPECT_TRUE(a > b || (a == b && many[i - 1].slot < many[i].slot)) << i;
    }
}

TEST_F(Statistics_Test, ListfragsCommandsAndTheIntermissionList)
{
    // Nobody has statistics: typed, the answer says so (with echo on); the
    // intermission list says nothing.
    run_command(148, nullptr);
    EXPECT_EQ(proxy_messages(client), (std::vector<std::string>{"no statistic infos available ...\n"}));
    clear_queues(client);
    execute_command(148, buffer);
    EXPECT_TRUE(to_client(client).empty());
    client->settings.echo = 0;
    run_command(148, nullptr);
    EXPECT_TRUE(to_client(client).empty());
    client->settings.echo = 1;

    qw_player(0, "Alice");
    qw_player(1, "Bob");
    qw_player(2, "Carol");
    parse_death_message("Alice was gibbed by Bob's rocket\n");
    parse_death_message("Bob was gibbed by Alice's rocket\n");
    parse_death_message("Alice was gibbed by Bob's grenade\n");
    run_command(148, nullptr);
    const std::vector<std::string> rows = {
        "Player         TF TK Sc KiE KiA Effi.\n",
        proxy_list_frags_line,
        "Bob            00 00 00 002 001 66.67\n",
        "Alice          00 00 00 001 002 33.33\n",
        "\nuse .lfh or .listfragshelp for infos\n",
    };
    EXPECT_EQ(proxy_messages(client), rows);
    // The header and the reply are proxy messages (highlighted); the
    // underline and the rows plain level-2 prints.
    const std::vector<std::string> records = to_client(client);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(static_cast<u8>(records[0][2]), 'P' | 0x80);
    EXPECT_EQ(records[1].substr(2, 3), "\x1D\x1E\x1E");
    EXPECT_EQ(records[2][2], 'B');
    clear_queues(client);

    // At the intermission the same list.
    execute_command(148, buffer);
    EXPECT_EQ(proxy_messages(client), rows);
    clear_queues(client);

    run_command(88, nullptr);
    EXPECT_EQ(proxy_messages(client),
              (std::vector<std::string>{"TF   : team frags\nTK   : got team killed\nSc   : suicides\n"
                                        "KiE  : number of killed enemies\nKiA  : killed in action by enemies\n"
                                        "Effi.: efficiency\n"}));
    EXPECT_EQ(std::string(proxy_list_frags_line),
              "\x1D" + std::string(12, '\x1E') + "\x1F \x1D\x1F \x1D\x1F \x1D\x1F \x1D\x1E\x1F \x1D\x1E\x1F \x1D\x1E\x1E\x1E\x1F\n");
}

// The Quake 2 list shows the slots whose player-skin configstring is set.
TEST_F(Statistics_Test, QuakeTwoListShowsSlotsInTheGame)
{
    Client_Profile* q2_client = add_test_client(27911, 1);
    q2_client->menu_on = 0;  // prints go to the game, not to the menu's lines
    serve(q2_client);
    q2->player_count = 3;
    q2->players[0].name = own_strdup("Alice");
    q2->players[2].name = own_strdup("Gone");
    q2->players[0].statistics.kills = 3;
    q2->players[0].statistics.deaths = 1;
    q2->players[2].statistics.kills = 5;
    q2->configstrings[q2_cs_playerskins] = own_strdup("Alice\\male/grunt");
    run_command(120, nullptr);
    EXPECT_EQ(proxy_messages(client), (std::vector<std::string>{"Player         TF TK Sc KiE KiA Effi.\n",
                                                                 proxy_list_frags_line,
                                                                 "Alice          00 00 00 003 001 75.00\n",
                                                                 "\nuse .lfh or .listfragshelp for infos\n"}));
    clear_queues(client);
    own_free(&q2->configstrings[q2_cs_playerskins]);
    execute_command(120, buffer);
    EXPECT_TRUE(to_client(client).empty());
}
