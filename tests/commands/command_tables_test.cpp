// The command vocabulary, its lookup and the argument parsers.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands/command_tables.h"
#include "core/common.h"

namespace {

struct Flag_Counts {
    int plain, args, args_admin, admin;
};

template <std::size_t N>
Flag_Counts flag_counts(const std::array<Console_Command, N>& t)
{
    Flag_Counts c{};
    for (const Console_Command& r : t) {
        if (r.takes_args && r.admin_only)
            ++c.args_admin;
        else if (r.takes_args)
            ++c.args;
        else if (r.admin_only)
            ++c.admin;
        else
            ++c.plain;
    }
    return c;
}

} // namespace

TEST(CommandTables, IdsRangesAndFlagCounts)
{
    std::set<u32> ids;
    for (const Console_Command& r : proxy_commands) {
        EXPECT_LE(r.id, 92u) << r.long_name;
        ids.insert(r.id);
    }
    for (const Console_Command& r : q2_proxy_commands) {
        EXPECT_TRUE(r.id >= 93 && r.id <= 121) << r.long_name;
        ids.insert(r.id);
    }
    for (const Console_Command& r : qw_proxy_commands) {
        EXPECT_TRUE(r.id >= 122 && r.id <= 150) << r.long_name;
        ids.insert(r.id);
    }
    // Every id from 0 to 150 names exactly one row.
    EXPECT_EQ(ids.size(), 151u);
    EXPECT_EQ(*ids.rbegin(), 150u);

    const Flag_Counts p = flag_counts(proxy_commands);
    EXPECT_EQ(p.plain, 43);
    EXPECT_EQ(p.args, 34);
    EXPECT_EQ(p.args_admin, 12);
    EXPECT_EQ(p.admin, 4);
    const Flag_Counts q2c = flag_counts(q2_proxy_commands);
    EXPECT_EQ(q2c.plain, 8);
    EXPECT_EQ(q2c.args, 18);
    EXPECT_EQ(q2c.args_admin, 1);
    EXPECT_EQ(q2c.admin, 2);
    const Flag_Counts qwc = flag_counts(qw_proxy_commands);
    EXPECT_EQ(qwc.plain, 7);
    EXPECT_EQ(qwc.args, 22);
    EXPECT_EQ(qwc.args_admin, 0);
    EXPECT_EQ(qwc.admin, 0);

    // The short names the two game tables share, and their different ids.
    std::set<std::string> q2_short, shared;
    for (const Console_Command& r : q2_proxy_commands)
        q2_short.insert(r.short_name);
    for (const Console_Command& r : qw_proxy_commands)
        if (q2_short.count(r.short_name))
            shared.insert(r.short_name);
    EXPECT_EQ(shared, (std::set<std::string>{"ms", "c", "dc", "sc", "rc", "sr", "es", "ts", "se", "dbf", "ff", "bf", "sn",
                                             "lf", "r2g"}));
    EXPECT_STREQ(q2_proxy_commands[15].long_name, "bloodfilter");
    EXPECT_STREQ(qw_proxy_commands[11].long_name, "blendfilter");
    EXPECT_STREQ(q2_proxy_commands[20].short_name, "blf");
}

TEST(CommandTables, IdentifyCommand)
{
    struct Case {
        int table;  // 0 every game, 1 Quake 2, 2 QuakeWorld
        const char* text;
        int row;    // -1: not found
        u32 id;
        const char* args;  // null: no argument
    };
    const std::vector<Case> cases = {
        {0, "sm", 40, 35, nullptr},               // showmark, not say
        {0, "s hello", 34, 57, "hello"},          // say by its short name
        {0, "say hello", 34, 57, "hello"},        // say by its long name
        {0, "s", 34, 57, nullptr},                // say alone
        {0, "m_u", 12, 1, nullptr},
        {0, "m_ux", -1, 0, nullptr},
        {0, "st   on", 63, 63, "on"},             // blanks skipped
        {0, "st on  ", 63, 63, "on  "},           // trailing blanks stay
        {0, "stfoo", -1, 0, nullptr},
        {0, "h", 0, 22, nullptr},
        {0, "help", 0, 22, nullptr},
        {0, "menu", 23, 0, nullptr},              // long name after no short name matched
        {0, "m 5", 39, 34, "5"},                  // mark
        {0, "lc", 59, 47, nullptr},
        {0, "listclients", 59, 47, nullptr},
        {0, "lc x", -1, 0, nullptr},              // a plain command never matches a longer text
        {0, "sc", -1, 0, nullptr},                // only in the game tables
        {0, "", -1, 0, nullptr},
        {2, "ms", 0, 129, nullptr},
        {1, "ms", 0, 101, nullptr},
        {2, "c 10.0.0.1:27500", 2, 122, "10.0.0.1:27500"},
        {1, "connect 10.0.0.1", 1, 94, "10.0.0.1"},
        {2, "c", 2, 122, nullptr},
        {2, "dc", 3, 123, nullptr},
        {1, "bf on", 15, 107, "on"},
        {2, "bf on", 11, 133, "on"},
        {1, "blf on", 20, 104, "on"},
        {2, "blf on", -1, 0, nullptr},
    };
    for (const Case& c : cases) {
        const Console_Command* table = c.table == 0   ? proxy_commands.data()
                                       : c.table == 1 ? q2_proxy_commands.data()
                                                      : qw_proxy_commands.data();
        const int count = c.table == 0 ? proxy_commands_count : 29;
        std::string text = c.text;
        char sentinel = 0;
        char* args = &sentinel;
        const int r = identify_command(table, count, static_cast<int>(text.size()), text.data(), &args);
        if (c.row < 0) {
            EXPECT_EQ(r, 2 * count) << c.text;
            continue;
        }
        ASSERT_EQ(r, c.row) << c.text;
        EXPECT_EQ(table[r].id, c.id) << c.text;
        if (c.args == nullptr) {
            EXPECT_EQ(args, nullptr) << c.text;
        } else {
            ASSERT_NE(args, nullptr) << c.text;
            EXPECT_STREQ(args, c.args) << c.text;
            EXPECT_GE(args, text.data());  // points into the text
        }
    }

    // No match leaves the argument pointer as it was; a table of no rows
    // finds nothing and answers 0.
    std::string text = "zzz";
    char sentinel = 0;
    char* args = &sentinel;
    EXPECT_EQ(identify_command(proxy_commands.data(), proxy_commands_count, 3, text.data(), &args), 186);
    EXPECT_EQ(args, &sentinel);
    EXPECT_EQ(identify_command(proxy_commands.data(), 0, 3, text.data(), &args), 0);
}

TEST(CommandTables, ParseParameter)
{
    struct Case {
        const char* text;
        u8 before;
        u8 after;
        bool accepted;
        bool changed;
        const char* reply;
    };
    const std::vector<Case> cases = {
        {"on", 0, 1, true, true, " enabled\n"},
        {"on", 1, 1, true, false, " enabled\n"},
        {"off", 1, 0, true, true, " disabled\n"},
        {"off", 0, 0, true, false, " disabled\n"},
        {"toggle", 1, 0, true, true, " disabled\n"},
        {"toggle", 0, 1, true, true, " enabled\n"},
        {"toggle", 2, 1, true, true, " enabled\n"},
        {"ON", 0, 0, false, false, "unknown parameter (ON)!\ntry on, off or toggle...\n"},
        {"", 1, 1, false, false, "unknown parameter ()!\ntry on, off or toggle...\n"},
    };
    for (const Case& c : cases) {
        u8 setting = c.before;
        bool accepted = !c.accepted, changed = !c.changed;
        EXPECT_STREQ(parse_parameter(c.text, &setting, &accepted, &changed), c.reply) << c.text;
        EXPECT_EQ(setting, c.after) << c.text;
        EXPECT_EQ(accepted, c.accepted) << c.text;
        EXPECT_EQ(changed, c.changed) << c.text;
    }
    // A word that lies in the shared buffer itself is quoted intact.
    std::snprintf(buffer, buffer_size, "%s", "yes please");
    u8 setting = 0;
    bool accepted, changed;
    EXPECT_STREQ(parse_parameter(buffer, &setting, &accepted, &changed),
                 "unknown parameter (yes please)!\ntry on, off or toggle...\n");
    EXPECT_STREQ(bool2text(1), " enabled\n");
    EXPECT_STREQ(bool2text(0), " disabled\n");
    EXPECT_STREQ(bool2text(2), " disabled\n");
}

TEST(CommandTables, ParseParameterChoice)
{
    static const char* const styles[] = {"normal", "blood", "teleport", nullptr};
    static const char* const none[] = {nullptr};
    struct Case {
        const char* text;
        const char* const* list;
        u8 before;
        u8 after;
        bool accepted;
        bool changed;  // as left; a rejection keeps the caller's value (true here)
        const char* reply;
    };
    const std::vector<Case> cases = {
        {"toggle", styles, 0, 1, true, true, "blood"},
        {"toggle", styles, 2, 0, true, true, "normal"},         // wraps
        {"toggle", styles, 200, 0, true, true, "normal"},       // a stored value past the list
        {"teleport", styles, 0, 2, true, true, "teleport"},
        {"blood", styles, 1, 1, true, false, "blood"},
        {"Blood", styles, 1, 1, false, true, "unknown parameter (Blood)!\ntry: toggle or normal blood teleport \n"},
        {"choice", styles, 2, 2, false, true, "try: toggle or normal blood teleport \n"},
        {"x", none, 0, 0, false, true, "unknown parameter (x)!\ntry: toggle or \n"},
        {"toggle", none, 0, 0, true, true, ""},
    };
    for (const Case& c : cases) {
        u8 value = c.before;
        bool accepted = !c.accepted, changed = true;
        EXPECT_STREQ(parse_parameter_choice(c.text, &value, c.list, &accepted, &changed), c.reply) << c.text;
        EXPECT_EQ(value, c.after) << c.text;
        EXPECT_EQ(accepted, c.accepted) << c.text;
        EXPECT_EQ(changed, c.changed) << c.text;
    }
    EXPECT_STREQ(choice_name(styles, 2), "teleport");
    EXPECT_STREQ(choice_name(styles, 3), "");
    EXPECT_STREQ(choice_name(styles, 255), "");
}

TEST(CommandTables, ReadColorsParameter)
{
    struct Case {
        const char* text;
        u8 first, second;
    };
    const std::vector<Case> cases = {
        {"12,5", 12, 5}, {"12 5", 12, 5}, {"*,4", 255, 4}, {"3,*", 3, 255}, {"12", 12, 0},
        {"*", 255, 0},   {"20,-1", 4, 15}, {"off", 255, 255}, {"17,3", 1, 3}, {"", 0, 0},
        {"7", 7, 0},     {"x,y", 0, 0},    {"99999999999999999999,2", 15, 2},
    };
    for (const Case& c : cases) {
        u8 pair[2] = {77, 77};
        read_colors_parameter(pair, c.text);
        EXPECT_EQ(pair[0], c.first) << c.text;
        EXPECT_EQ(pair[1], c.second) << c.text;
    }
}
