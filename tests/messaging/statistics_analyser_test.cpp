// The frag statistics in the analysers' road: a level-1 print of either
// game's server is counted and passes unchanged, a print for a client that
// is itself a proxy is not counted, and the QuakeWorld intermission lists
// the frags.
#include "quakeworld/qw_fixture.h"
#include "quake2/q2_fixture.h"

#include <string>

#include "messaging/statistics.h"
#include "quake2/configstrings.h"
#include "support/process.h"

namespace {

void load_table(const std::string& name)
{
    const std::string dir = make_test_dir(name);
    write_file(dir + "/stats.ini", ";; suicides;;S;V;1\n;; was gibbed by ;'s rocket;K;V;2\n");
    const std::string path = dir + "/stats.ini";
    load_statistic_table(path.c_str(), qw_statistics_data, &qw_statistics_number);
    load_statistic_table(path.c_str(), q2_statistics_data, &q2_statistics_number);
}

} // namespace

TEST_F(Qw_Analyser_Test, DeathPrintIsCountedAndTheIntermissionListsTheFrags)
{
    load_table("statistics_qw_analyser");
    p->settings.statistics = 1;
    start_map("ktx", 0);
    server(cat({svc::userinfo(0, "\\name\\alpha"), svc::userinfo(1, "\\name\\beta")}));
    client_records();

    // The obituary arrives in two prints; the merge hands the whole line
    // over, and the text goes on as it came.
    const Bytes prints = cat({svc::print(1, "alpha was gibbed by "), svc::print(1, "beta's rocket\n")});
    EXPECT_EQ(server(prints), svc::print(1, "alpha was gibbed by beta's rocket\n"));
    EXPECT_EQ(qw->players[0].statistics.deaths, 1);
    EXPECT_EQ(qw->players[1].statistics.kills, 1);
    // Chat and other levels are no obituaries.
    server(svc::print(2, "beta suicides\n"));
    EXPECT_EQ(qw->players[1].statistics.suicides, 0);

    // A peer proxy gets the print untouched and uncounted.
    p->client_is_proxy = 1;
    server(svc::print(1, "beta suicides\n"));
    EXPECT_EQ(qw->players[1].statistics.suicides, 0);
    p->client_is_proxy = 0;

    server(Msg().u8_(30).u16_(0).u16_(0).u16_(0).u8_(0).u8_(0).u8_(0));
    std::vector<std::string> texts;
    for (const Bytes& r : client_records())
        if (r.size() > 2 && r[0] == 8)
            texts.emplace_back(r.begin() + 2, r.end() - 1);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[1], "\x1D" + std::string(12, '\x1E') + "\x1F \x1D\x1F \x1D\x1F \x1D\x1F \x1D\x1E\x1F \x1D\x1E\x1F \x1D\x1E\x1E\x1E\x1F\n");
    EXPECT_EQ(texts[2], "beta           00 00 00 001 000 100.0\n");
    EXPECT_EQ(texts[3], "alpha          00 00 00 000 001 0.00\n");

    // A new map starts the counters again.
    start_map("ktx", 0);
    EXPECT_EQ(qw->players[1].statistics.kills, 0);
    load_statistic_table("", qw_statistics_data, &qw_statistics_number);
    load_statistic_table("", q2_statistics_data, &q2_statistics_number);
}

TEST_F(Q2_Profile_Test, DeathPrintIsCountedAndPassesUnchanged)
{
    load_table("statistics_q2_analyser");
    p->settings.statistics = 1;
    received_game = 1;
    q2test::Message_Builder names;
    names.configstring(q2_cs_playerskins, "alpha\\male/grunt").configstring(q2_cs_playerskins + 1, "beta\\female/athena");
    analyse(names.bytes());
    ASSERT_EQ(q2->player_count, 2);

    q2test::Message_Builder obituary;
    obituary.print(1, "alpha was gibbed by beta's rocket\n");
    EXPECT_EQ(analyse(obituary.bytes()), obituary.bytes());
    EXPECT_EQ(q2->players[0].statistics.deaths, 1);
    EXPECT_EQ(q2->players[1].statistics.kills, 1);

    q2test::Message_Builder chat;
    chat.print(3, "beta suicides\n");
    analyse(chat.bytes());
    EXPECT_EQ(q2->players[1].statistics.suicides, 0);

    // An obituary in two prints is counted as one line; the client gets it
    // joined, and so does a chat line in pieces.
    q2test::Message_Builder split;
    split.print(1, "beta was gibbed by ").print(1, "alpha's rocket\n").print(3, "beta: hel").print(3, "lo\n");
    q2test::Message_Builder joined;
    joined.print(1, "beta was gibbed by alpha's rocket\n").print(3, "beta: hello\n");
    EXPECT_EQ(analyse(split.bytes()), joined.bytes());
    EXPECT_EQ(q2->players[1].statistics.deaths, 1);
    EXPECT_EQ(q2->players[0].statistics.kills, 1);
    load_statistic_table("", qw_statistics_data, &qw_statistics_number);
    load_statistic_table("", q2_statistics_data, &q2_statistics_number);
}
