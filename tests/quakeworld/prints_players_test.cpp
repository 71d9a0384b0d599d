// Print and stufftext merging, serverinfo and fpd, teams and forced colours.
#include "quakeworld/qw_fixture.h"

#include "quakeworld/players.h"
#include "quakeworld/prints.h"

namespace {

// The text of a proxy message (print level 2, highlighted) as queued.
std::string proxy_text(const Bytes& record)
{
    std::string s;
    for (std::size_t i = 2; i + 1 < record.size(); ++i)
        s += static_cast<char>(record[i] & 0x7F);
    return s;
}

TEST_F(Qw_Analyser_Test, PrintRunsAreJoinedByLevel)
{
    start_map();
    struct Row {
        const char* name;
        Bytes in;
        Bytes out;
    };
    const Row rows[] = {
        {"chat in two parts", cat({svc::print(3, "bob: "), svc::print(3, "hi\n"), {1}}),
         cat({svc::print(3, "bob: hi\n"), {1}})},
        {"levels 2 and 3 apart", cat({svc::print(2, "a"), svc::print(3, "b\n")}),
         cat({svc::print(2, "a"), svc::print(3, "b\n")})},
        {"run ends at another message", cat({svc::print(2, "a"), {1}, svc::print(2, "b\n")}),
         cat({svc::print(2, "a"), {1}, svc::print(2, "b\n")})},
        {"a newline ends the run", cat({svc::print(2, "a\n"), svc::print(2, "b\n")}),
         cat({svc::print(2, "a\n"), svc::print(2, "b\n")})},
        {"empty print", cat({svc::print(2, ""), {1}}), {1}},
        {"broken second part", cat({svc::print(2, "a"), {8, 2, 'x'}}), svc::print(2, "a")},
    };
    for (const Row& r : rows)
        EXPECT_EQ(server(r.in), r.out) << r.name;
    // A run too long to be joined whole (a server's long listing) reaches
    // the client as the server sent it, every character of it.
    const std::string longer(3000, 'x');
    EXPECT_EQ(server(cat({svc::print(2, longer), svc::print(2, "y\n"), {1}})),
              cat({svc::print(2, longer), svc::print(2, "y\n"), {1}}));
    const std::string listing = std::string(1100, 'z') + "\n";
    EXPECT_EQ(server(cat({svc::print(3, listing), svc::print(2, "after\n")})),
              cat({svc::print(3, listing), svc::print(2, "after\n")}));
    for (std::size_t n : {1023u, 1024u}) {
        const std::string edge(n, 'e');
        EXPECT_EQ(server(svc::print(2, edge)), svc::print(2, edge)) << n;
    }
}

TEST_F(Qw_Analyser_Test, StufftextCommandsAreFiltered)
{
    start_map();
    struct Row {
        const char* name;
        u8 blend, fov, gllego, viewmodel;
        std::vector<std::string> in;
        const char* out;  // null: nothing written
    };
    const Row rows[] = {
        {"bf and fov dropped", 1, 1, 0, 0, {"bf;fov 90\n"}, nullptr},
        {"only fov dropped", 0, 1, 0, 0, {"bf;fov 90\n"}, "bf;"},
        {"lego skins", 0, 0, 1, 0, {"skins\n"}, "gl_max_size 256;skins\n"},
        {"view model", 0, 0, 0, 1, {"r_drawviewmodel 0;say x\n"}, "say x\n"},
        {"joined over two messages", 0, 0, 0, 0, {"cmd ", "new\n"}, "cmd new\n"},
        {"no closing separator", 0, 0, 0, 0, {"reconnect"}, nullptr},
        {"blanks before a command", 0, 1, 0, 0, {"  fov 10;  wait\r"}, "wait\r"},
        {"fovx is not fov", 0, 1, 0, 0, {"fovx 1\n"}, "fovx 1\n"},
        {"no extension key for the client", 0, 0, 0, 0, {"fullserverinfo \"\\a\\1\\*z_ext\\511\\b\\2\";cmd new\n"},
         "fullserverinfo \"\\a\\1\\b\\2\";cmd new\n"},
        {"serverinfo without the key as it was", 0, 0, 0, 0, {"fullserverinfo \"\\a\\1\\*z_extra\\0\"\n"},
         "fullserverinfo \"\\a\\1\\*z_extra\\0\"\n"},
    };
    for (const Row& r : rows) {
        qw->settings.blendfilter = r.blend;
        qw->settings.fovfilter = r.fov;
        qw->settings.gllego = r.gllego;
        qw->settings.weaponmodelfilter = r.viewmodel;
        Bytes in;
        for (const std::string& s : r.in)
            in = cat({in, stuff(s)});
        Bytes expected = r.out != nullptr ? stuff(r.out) : Bytes{};
        EXPECT_EQ(server(cat({in, {1}})), cat({expected, {1}})) << r.name;
    }
}

TEST_F(Qw_Analyser_Test, RebuiltStufftextHoldsOnlyWholeCommands)
{
    // Each "skins" grows by 16 characters with gllego: 60 of them outgrow the
    // 1023 characters, and the client's console must not get half a command.
    start_map();
    qw->settings.gllego = 1;
    std::string in;
    for (int i = 0; i < 60; ++i)
        in += "skins;";
    in += "\n";
    std::string whole;
    while (whole.size() + 22 <= 1023)
        whole += "gl_max_size 256;skins;";
    EXPECT_EQ(server(cat({stuff(in), {1}})), cat({stuff(whole), {1}}));
}

TEST_F(Qw_Analyser_Test, ServerinfoIsRecordedAndFpdReported)
{
    start_map();
    Bytes full = stuff("fullserverinfo \"\\fpd\\2\\teamplay\\2\\deathmatch\\3\\hostname\\box\"\n");
    EXPECT_EQ(server(full), full);
    EXPECT_EQ(qw->fpd, 2u);
    EXPECT_EQ(qw->teamplay, 2);
    EXPECT_EQ(qw->deathmatch, 3);
    EXPECT_STREQ(qw->hostname, "box");
    EXPECT_TRUE(client_records().empty());  // quiet: no report

    struct Row {
        const char* fpd;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"2", {"fpd changed - checking:\n", "Clock Seconds : disabled\n"}},
        {"0", {"fpd changed - checking:\n", "nothing disabled!\n"}},
        {"256", {"fpd changed - checking:\n", "nothing disabled!\n"}},
        {"678",
         {"fpd changed - checking:\n", "Clock Seconds : disabled\n", "Vicinity (%e) : disabled\n",
          "SoundTrigger  : less than 15 seconds\n", "Pointing      : disabled\n", "Color Forcing : disabled\n"}},
    };
    for (const Row& r : rows) {
        Bytes in = Msg().u8_(52).str("fpd").str(r.fpd);
        EXPECT_EQ(server(in), in);
        std::vector<std::string> got;
        for (const Bytes& rec : client_records())
            got.push_back(proxy_text(rec));
        EXPECT_EQ(got, r.lines) << "fpd " << r.fpd;
    }
    server(stuff("fullserverinfo \"\\status\\Countdown\"\n"));
    EXPECT_EQ(qw->kombat_mode, 2);
    std::vector<Bytes> q = client_records();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0], svc::print(2, "Kombat Teams mod in mode Countdown detected\n"));
}

class Qw_Players_Test : public Qw_Analyser_Test {
protected:
    void SetUp() override
    {
        Qw_Analyser_Test::SetUp();
        start_map("qw", 0);
        p->in_game = 1;
        qw->teamplay = 1;
        server(cat({svc::userinfo(0, "\\name\\me\\team\\red\\skin\\base\\topcolor\\1\\bottomcolor\\2"),
                    svc::userinfo(1, "\\name\\mate\\team\\red\\skin\\base\\topcolor\\3\\bottomcolor\\4"),
                    svc::userinfo(2, "\\name\\foe\\team\\blue\\skin\\base\\topcolor\\5\\bottomcolor\\6")}));
        client_records();
    }
    // The setinfo messages queued to the client as (slot, key, value).
    std::vector<std::string> queued_setinfo()
    {
        std::vector<std::string> out;
        for (const Bytes& rec : client_records()) {
            Message_Reader r(rec.data(), rec.size());
            if (r.read_byte() != 51)
                continue;
            int slot = r.read_byte();
            std::string key(r.read_string());
            std::string value(r.read_string());
            out.push_back(std::to_string(slot) + " " + key + " " + value);
        }
        return out;
    }
};

TEST_F(Qw_Players_Test, TeamsDecideForcedSkinsAndColours)
{
    EXPECT_EQ(qw->players[1].teammate, 1);
    EXPECT_EQ(qw->players[2].teammate, 0);
    qw->settings.teamskin = own_strdup("tskin");
    qw->settings.enemyskin = own_strdup("eskin");
    qw->settings.teamcolor[1] = 7;  // bottom only
    qw->settings.enemycolor[0] = 12;
    qw->settings.enemycolor[1] = 13;
    qw->skins_changed = qw->colors_changed = 1;
    server({1});
    EXPECT_EQ(queued_setinfo(),
              (std::vector<std::string>{"0 skin tskin", "1 skin tskin", "2 skin eskin", "0 bottomcolor 7",
                                        "1 bottomcolor 7", "2 bottomcolor 13", "2 topcolor 12"}));
    // Nothing changed: nothing is sent again.
    qw->skins_changed = qw->colors_changed = 1;
    server({1});
    EXPECT_TRUE(queued_setinfo().empty());
    // Colour forcing forbidden by the server: colours stay the players' own.
    qw->fpd = 0x200;
    EXPECT_EQ(qw_build_bottomcolor(2), 6);
    // Teamplay 0: everybody else is an enemy.
    qw->teamplay = 0;
    EXPECT_FALSE(qw_compare_team(0, 1));
    EXPECT_TRUE(qw_compare_team(1, 1));
}

TEST_F(Qw_Players_Test, AnotherPlayersTeamChangeResendsHisSkin)
{
    qw->settings.enemyskin = own_strdup("eskin");
    qw->skins_changed = 1;
    server({1});
    queued_setinfo();
    // The teammate goes over to blue: his shown skin must become the enemy skin.
    EXPECT_EQ(server(svc::setinfo(1, "team", "blue")), (Bytes(svc::setinfo(1, "team", "blue"))));
    EXPECT_EQ(qw->players[1].teammate, 0);
    EXPECT_EQ(queued_setinfo(), std::vector<std::string>{"1 skin eskin"});
}

TEST_F(Qw_Players_Test, OwnTeamChangeRecomputesEverybody)
{
    server(svc::setinfo(0, "team", "blue"));
    EXPECT_EQ(qw->players[1].teammate, 0);
    EXPECT_EQ(qw->players[2].teammate, 1);
}

TEST_F(Qw_Players_Test, ColoursFromTheServerAreCutAndMayBeForced)
{
    EXPECT_EQ(server(svc::setinfo(2, "topcolor", "20")), (Bytes(svc::setinfo(2, "topcolor", "4"))));
    EXPECT_EQ(qw->players[2].topcolor, 4);
    qw->settings.teamcolor[1] = 4;
    EXPECT_EQ(server(svc::setinfo(1, "bottomcolor", "9")), (Bytes(svc::setinfo(1, "bottomcolor", "4"))));
    EXPECT_EQ(qw->players[1].bottomcolor, 9);
    EXPECT_EQ(qw->players[1].bottomcolor_sent, 4);
}

TEST_F(Qw_Players_Test, FortressTeamsFollowTheBottomColour)
{
    qw->fortress = 1;
    qw->settings.teamcolor[1] = 4;
    server(svc::setinfo(2, "bottomcolor", "2"));
    EXPECT_EQ(qw->players[2].teammate, 1);
    EXPECT_EQ(qw->players[2].bottomcolor_sent, 2);  // no forced colours in Team Fortress
}

TEST_F(Qw_Players_Test, OwnSetinfoIsRecordedAndForwarded)
{
    std::snprintf(p->userinfo, sizeof p->userinfo, "\"\\name\\me\\w_switch\\2\"");
    qw->settings.filterswitches = 1;
    EXPECT_STREQ(qw_analyse_setinfo("w_switch 8"), "setinfo \"w_switch\" \"\"\n");
    EXPECT_EQ(qw->w_switch, 8);
    // The server is told to forget the switch; the next connect carries no
    // empty pair (a game server refuses one before further pairs).
    EXPECT_STREQ(p->userinfo, "\"\\name\\me\"");
    EXPECT_STREQ(qw_analyse_setinfo("\"team\" \"the reds\"\n"), "setinfo \"team\" \"the reds\"\n");
    EXPECT_STREQ(qw->players[0].team, "the reds");
    EXPECT_STREQ(p->userinfo, "\"\\name\\me\\team\\the reds\"");
    qw_analyse_setinfo("pmodel 33168");
    EXPECT_STREQ(qw->pmodel, "33168");
    std::string key(300, 'k');
    const char* line = qw_analyse_setinfo((key + " v").c_str());
    EXPECT_EQ(std::string(line), "setinfo \"" + std::string(131, 'k') + "\" \"v\"\n");
}

// The stored userinfo has room for 254 characters between its quotes: a
// setinfo that makes it longer drops the client's last pairs whole and
// never cuts into the marker pair that tells a proxy further up who we are.
TEST_F(Qw_Players_Test, OwnSetinfoKeepsTheStoredUserinfoWhole)
{
    const std::string pads = "\\a\\" + std::string(100, 'p') + "\\b\\" + std::string(100, 'q');
    const std::string marker = "\\Wexal2\\V0.50";
    const std::string name40 = "0123456789012345678901234567890123456789";
    struct Case {
        std::string setinfo;
        std::string stored;
    };
    const std::vector<Case> cases = {
        // A longer name pushes the tail out: pair b goes, the marker stays.
        {"name \"" + name40 + "\"", "\\name\\" + name40 + "\\a\\" + std::string(100, 'p') + marker},
        // A new key that does not fit is not stored; the rest stays as it was.
        {"rate 25000" + name40, "\\name\\me" + pads + marker},
        // One that fits goes behind the marker.
        {"rate 2500", "\\name\\me" + pads + marker + "\\rate\\2500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setinfo);
        const std::string before = "\"\\name\\me" + pads + marker + "\"";
        std::snprintf(p->userinfo, sizeof p->userinfo, "%s", before.c_str());
        qw_analyse_setinfo(c.setinfo.c_str());
        EXPECT_EQ(std::string(p->userinfo), "\"" + c.stored + "\"");
    }
}

TEST_F(Qw_Players_Test, UserinfoRewriteCutsLongFieldsAndKeepsWholePairs)
{
    // A key of 200 characters is cut to 128; a value the same.
    std::string long_key(200, 'k');
    std::string long_value(200, 'v');
    Bytes out = server(svc::userinfo(3, "\\name\\x\\" + long_key + "\\" + long_value));
    EXPECT_EQ(out, (Bytes(svc::userinfo(3, "\\name\\x\\" + std::string(128, 'k') + "\\" + std::string(128, 'v')))));
    // More than 4096 characters of pairs: the pair that would cross the
    // limit and every one behind it that does not fit are left out whole.
    std::string info = "\\name\\y";
    for (int i = 0; i < 40; ++i)
        info += "\\k" + std::to_string(100 + i) + "\\" + std::string(120, 'a');
    out = server(svc::userinfo(4, info));
    Message_Reader r(out.data(), out.size());
    ASSERT_EQ(r.read_byte(), 40);
    r.skip(5);
    std::string rebuilt(r.read_string());
    ASSERT_FALSE(r.bad());
    EXPECT_LE(rebuilt.size(), 4096u);
    EXPECT_EQ(rebuilt, info.substr(0, 7 + 32 * 126));
    EXPECT_STREQ(qw->players[4].name, "y");
}

} // namespace
