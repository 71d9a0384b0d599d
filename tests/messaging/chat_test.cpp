// The incoming chat analysis on a QuakeWorld client and on a Quake 2 client:
// the team markers and what they do, the recolouring and braces, the talker
// found by whole name, sounds, status requests and the chat queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../quake2/q2_fixture.h"
#include "../quakeworld/qw_fixture.h"
#include "messaging/chat.h"
#include "messaging/queries.h"
#include "quakeworld/prints.h"

namespace {

// The texts of the stufftexts (code 9) among a QuakeWorld client's records.
std::vector<std::string> stuffed(const std::vector<Bytes>& records, u8 code = 9)
{
    std::vector<std::string> out;
    for (const Bytes& r : records)
        if (r.size() >= 2 && r[0] == code)
            out.emplace_back(r.begin() + 1, r.end() - 1);
    return out;
}

// The text in the chat colour: bit 7 set on every character but line feeds.
std::string coloured(std::string_view text)
{
    std::string out;
    for (char c : text)
        out.push_back(c == '\n' ? c : static_cast<char>(c | 0x80));
    return out;
}

class Chat_Test : public Qw_Analyser_Test {
protected:
    void SetUp() override
    {
        Qw_Analyser_Test::SetUp();
        name_player(0, "Bob");
        name_player(1, "Ann");
        name_player(2, "Bobby");
        p->player_num = 1;
        p->settings.soundtrigger = 1;
    }
    void name_player(int slot, const char* name)
    {
        own_free(&qw->players[slot].name);
        qw->players[slot].name = own_strdup(name);
        qw->players[slot].active = 1;
    }
    // The analysis of one line: "<null>", "<hidden>" or the rebuilt text.
    std::string analyse(const std::string& line)
    {
        const char* r = analyse_chat_message(line.c_str());
        if (r == nullptr)
            return "<null>";
        if (r[0] == 0)
            return "<hidden>";
        return r;
    }
};

TEST_F(Chat_Test, MarkerTable)
{
    struct Case {
        const char* what;
        int own;
        const char* groups;  // null: off
        std::string line;
        std::string result;
        std::vector<std::string> stuffs;
    };
    const std::string hide_bob = "\x7f\xfc" "A";
    const std::vector<Case> cases = {
        {"hide-own on the sender's proxy", 0, nullptr, "(Bob): hi" + hide_bob + "\n", "<hidden>", {}},
        {"hide-own at the very end without a line feed", 0, nullptr, "(Bob): hi" + hide_bob, "<hidden>", {}},
        {"hide-own on another proxy", 1, nullptr, "(Bob): hi" + hide_bob + "\n", coloured("(Bob): hi\n"),
         {"play misc/talk.wav\n"}},
        {"hide-own naming a slot that is not the talker's", 0, nullptr, "(Ann): hi" + hide_bob + "\n",
         coloured("(Ann): hi\n"), {"play misc/talk.wav\n"}},
        {"talker matched by whole name: Bobby is not Bob", 0, nullptr, "(Bobby): x" + hide_bob + "\n",
         coloured("(Bobby): x\n"), {"play misc/talk.wav\n"}},
        {"status request of the talker", 0, nullptr, "(Ann): need\x7f\xf9" "B\n", coloured("(Ann): need\n"),
         {"f_status\n", "play misc/talk.wav\n"}},
        {"forged status request for another slot", 0, nullptr, "(Ann): need\x7f\xf9" "A\n",
         coloured("(Ann): need\n"), {"play misc/talk.wav\n"}},
        {"full-status request", 0, nullptr, "(Ann): all\x7f\xf7" "B\n", coloured("(Ann): all\n"),
         {"f_fullstatus\n", "play misc/talk.wav\n"}},
        {"reply to another player", 1, nullptr, "(Bob): ok\x7f\xf8" "C\n", "<hidden>", {}},
        {"reply to this player", 1, nullptr, "(Bob): ok\x7f\xf8" "B\n", coloured("(Bob): ok\n"),
         {"play misc/talk.wav\n"}},
        {"group ab, receiver b", 1, "b", "(Bob): go\x7f\xfb" "Aab\n", coloured("(Bob): go\n"),
         {"play misc/talk.wav\n"}},
        {"group ab, receiver c", 1, "c", "(Bob): go\x7f\xfb" "Aab\n", "<hidden>", {}},
        {"group ab, groups off", 1, nullptr, "(Bob): go\x7f\xfb" "Aab\n", coloured("(Bob): go\n"),
         {"play misc/talk.wav\n"}},
        {"group ab at the end without a line feed, receiver c", 1, "c", "(Bob): go\x7f\xfb" "Aab", "<hidden>", {}},
        {"a marker whose slot is cut off ends the reading", 1, nullptr, "(Bob): go\x7f\xf9",
         coloured("(Bob): go"), {"play misc/talk.wav\n"}},
        {"0x7F with another byte is text", 1, nullptr, "(Bob): a\x7f" "b{c}\n",
         coloured("(Bob): a") + "\x7f" + coloured("b") + "c\n", {"play misc/talk.wav\n"}},
        {"0x7F with 0xFF is text: only 0xF7 to 0xFE are marker codes", 1, nullptr, "(Bob): a\x7f\xff" "b{c}\n",
         coloured("(Bob): a") + "\x7f\xff" + coloured("b") + "c\n", {"play misc/talk.wav\n"}},
        {"braces: the word keeps its colour", 1, nullptr, "(Bob): {hall} now\n",
         coloured("(Bob): ") + "hall" + coloured(" now\n"), {"play misc/talk.wav\n"}},
        {"markers before the colon are text", 1, nullptr, "Bob{x}: hi\n", "<null>", {}},
        {"no markers", 1, nullptr, "(Bob): hi\n", "<null>", {}},
        {"only markers", 1, nullptr, "(Bob): \x7f\xfa\n", "<hidden>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p->player_num = static_cast<u16>(c.own);
        own_free(&p->settings.groups);
        if (c.groups != nullptr)
            p->settings.groups = own_strdup(c.groups);
        p->status_request_time = 0;
        client_records();
        EXPECT_EQ(analyse(c.line), c.result);
        EXPECT_EQ(stuffed(client_records()), c.stuffs);
    }
    EXPECT_EQ(p->status_requester, 1);
    EXPECT_EQ(p->fullstatus_requester, 1);
}

TEST_F(Chat_Test, TalkerEffectsAndTheTalkSound)
{
    p->settings.chatflash = 1;
    EXPECT_EQ(analyse("Bob: hi\n"), "<null>");
    EXPECT_EQ(client_records(), (std::vector<Bytes>{Bytes{39, 1, 0}}));  // muzzle flash at Bob (entity 1)

    p->settings.chatflash = 0;
    p->settings.removeping = 1;
    EXPECT_EQ(analyse("(Ann): mine\n"), coloured("(Ann): mine\n"));
    EXPECT_TRUE(stuffed(client_records()).empty());
    p->settings.removeping = 0;
    p->settings.chatflash = 1;
    // The own line is rebuilt all the same, so that the proxy plays the
    // talk sound itself.
    EXPECT_EQ(analyse("(Ann): mine\n"), coloured("(Ann): mine\n"));
    EXPECT_EQ(stuffed(client_records()), (std::vector<std::string>{"play misc/talk.wav\n"}));

    // Dead players are no talkers: of two players of one name the living
    // one gets the flash, and a dead player's own line is not taken as his
    // own (it is shown as the server sent it).
    name_player(5, "Cid");
    qw->player_states[5].dead = 1;
    name_player(6, "Cid");
    EXPECT_EQ(analyse("Cid: hi\n"), "<null>");
    EXPECT_EQ(client_records(), (std::vector<Bytes>{Bytes{39, 7, 0}}));
    p->settings.chatflash = 0;
    p->settings.removeping = 1;
    qw->player_states[1].dead = 1;
    EXPECT_EQ(analyse("(Ann): mine\n"), "<null>");
    EXPECT_TRUE(client_records().empty());
}

TEST_F(Chat_Test, SoundMarkers)
{
    struct Case {
        std::string line;
        std::string result;
        std::vector<std::string> stuffs;
        int queued;
    };
    const std::vector<Case> cases = {
        {"(Bob): \x7f\xfemisc/yes.wav\n", "<hidden>", {"play misc/yes.wav\n"}, 0},
        {"(Bob): look \x7f\xfe\"my sound\" here\n", coloured("(Bob): look here\n"), {"play my_sound\n"}, 0},
        {"(Bob): \x7f\xfe../x\n", "<hidden>", {}, 0},
        {"(Bob): \x7f\xfex;quit\n", "<hidden>", {}, 0},
        {"(Bob): \x7f\xfe/etc/a\n", "<hidden>", {}, 0},
        {"(Bob): \x7f\xfe" "a \x7f\xfe" "b \x7f\xfe" "c \x7f\xfe" "d\n", "<hidden>", {"play a\n"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (Sound_Trigger& t : p->soundtriggers)
            own_free(&t.sound);
        client_records();
        EXPECT_EQ(analyse(c.line), c.result);
        EXPECT_EQ(stuffed(client_records()), c.stuffs);
        int queued = 0;
        for (const Sound_Trigger& t : p->soundtriggers)
            queued += t.sound != nullptr;
        EXPECT_EQ(queued, c.queued);
    }
    // The second and third sounds are queued after the ones before them
    // (lengths unknown: 0 seconds each).
    EXPECT_STREQ(p->soundtriggers[0].sound, "b");
    EXPECT_STREQ(p->soundtriggers[1].sound, "c");

    // A server that restricts sounds: a client that is not the proxy's own
    // game plays none.
    qw->fpd = 0x04;
    client_records();
    EXPECT_EQ(analyse("(Bob): \x7f\xfemisc/yes.wav\n"), "<hidden>");
    EXPECT_TRUE(stuffed(client_records()).empty());
}

TEST_F(Chat_Test, StatusRequestsAreLimitedPerClient)
{
    p->player_num = 0;
    int statuses = 0;
    for (u32 t : {1000u, 1000u, 1002u, 1005u, 1006u}) {
        received_packet_time = t;
        analyse("(Ann): s\x7f\xf9" "B\n");
        for (const std::string& s : stuffed(client_records()))
            statuses += s == "f_status\n";
    }
    EXPECT_EQ(statuses, 2);  // at 1000 and 1005
}

TEST_F(Chat_Test, QueriesAreAnsweredOncePerTenSecondsAndRoutesOnlyToTheTeam)
{
    auto says = [&] {
        std::vector<std::string> out;
        for (const Bytes& r : server_records())
            if (r.size() >= 2)
                out.emplace_back(r.begin() + 1, r.end() - 1);
        return out;
    };
    p->stringcmd_code = 4;
    received_packet_time = 1000;
    EXPECT_EQ(analyse("Bob: f_version\n"), "<null>");
    EXPECT_EQ(says(), (std::vector<std::string>{std::string("say Wexal2 V0.50 ") + OS_Ident}));
    received_packet_time = 1005;
    analyse("Bob: p_version\n");
    EXPECT_TRUE(says().empty());
    received_packet_time = 1011;
    analyse("Bob: p_version\n");
    EXPECT_EQ(says().size(), 1u);

    // A stranger's route query gets no answer and leaves the limit alone.
    received_packet_time = 1030;
    analyse("Bob: f_route\n");
    EXPECT_TRUE(says().empty());
    qw->players[0].teammate = 1;
    analyse("(Bob): f_route\n");
    const std::vector<std::string> route = says();
    ASSERT_EQ(route.size(), 1u);
    EXPECT_EQ(route[0].rfind("say ", 0), 0u) << route[0];
    EXPECT_NE(route[0].find(" -> "), std::string::npos) << route[0];
    EXPECT_EQ(p->query_time, 1030u);
}

TEST_F(Chat_Test, PrintMergeSendsARebuiltLineAtLevelTwo)
{
    p->player_num = 1;
    p->print_code = 8;
    Bytes out = server(svc::print(3, "(Bob): hi\x7f\xfc" "A\n"));
    Bytes expected = svc::print(2, coloured("(Bob): hi\n"));
    EXPECT_EQ(out, expected);
}

class Q2_Chat_Test : public Q2_Profile_Test {
protected:
    void SetUp() override
    {
        Q2_Profile_Test::SetUp();
        q2->player_count = 4;
        q2->players[0].name = own_strdup("Bob");
        q2->players[1].name = own_strdup("Ann");
        p->player_num = 1;
    }
};

TEST_F(Q2_Chat_Test, WavesFilterAndChatAtLevelTwo)
{
    received_game = 1;
    struct Case {
        int level;
        const char* text;
        bool filter;
        bool kept;
    };
    const Case cases[] = {
        {2, "wave\n", true, false},     {2, "flipoff\n", true, false}, {2, "salute\n", true, false},
        {2, "taunt\n", true, false},    {2, "point\n", true, false},   {2, "wave \n", true, true},
        {3, "wave\n", true, true},      {2, "wave\n", false, true},    {2, "waves\n", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        q2->settings.wavesfilter = c.filter ? 1 : 0;
        EXPECT_EQ(check_for_trigger(c.text, c.level) != nullptr, c.kept);
    }
    // Through the analyser: a dropped gesture line and a rebuilt team line.
    q2->settings.wavesfilter = 1;
    EXPECT_TRUE(analyse(q2test::Bytes{10, 2, 'w', 'a', 'v', 'e', '\n', 0}).empty());
    std::string line = "(Bob): hi\x7f\xfc" "A\n";
    q2test::Bytes print{10, 3};
    print.insert(print.end(), line.begin(), line.end());
    print.push_back(0);
    q2test::Bytes expected{10, 2};
    const std::string c = coloured("(Bob): hi\n");
    expected.insert(expected.end(), c.begin(), c.end());
    expected.push_back(0);
    EXPECT_EQ(analyse(print), expected);
}

TEST_F(Q2_Chat_Test, NearMarkerNeedsTheSenderInTheFrame)
{
    const std::string line = "(Bob): here\x7f\xfd" "A\n";
    EXPECT_EQ(std::string(analyse_chat_message(line.c_str())), "");
    Q2_Frame& f = q2->frames[q2->frame_slot];
    f.count = 1;
    f.entities[0] = 5;
    q2->entities[5].modelindex[0] = 255;
    q2->entities[5].solid = 1;
    q2->entities[5].skinnum = 0;  // player 0
    EXPECT_EQ(std::string(analyse_chat_message(line.c_str())), coloured("(Bob): here\n"));
}

} // namespace
