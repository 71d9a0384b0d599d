// The Quake 2 client-packet analyser: moves, nops and userinfo pass as they
// came, string commands pass the command filter, anything else ends the
// packet, and nothing is read past the datagram.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quake2/client_messages.h"
#include "q2_fixture.h"

using q2test::Bytes;
using q2test::Message_Builder;
using q2test::cat;

namespace {

using Q2ClientAnalyser = Q2_Profile_Test;

// The payload behind a 10-byte client header, as the analyser rebuilds it.
Bytes rebuild(Client_Profile* p, const Bytes& messages)
{
    Bytes datagram(10, 0);
    datagram.insert(datagram.end(), messages.begin(), messages.end());
    p->packet_length = 10;
    q2_analyse_client_data(datagram.data(), static_cast<int>(datagram.size()));
    return Bytes(p->packet + 10, p->packet + p->packet_length);
}

Bytes move_message()
{
    std::array<q2test::User_Command, 3> cmds{};
    cmds[0].angles = {10, 20, 30};
    cmds[0].forward = 200;
    cmds[0].buttons = 1;
    cmds[0].impulse = 7;
    cmds[0].msec = 25;
    cmds[1].side = -100;
    cmds[1].up = 50;
    cmds[2].msec = 30;
    return Message_Builder().clc_move(0x5A, 1234, cmds).bytes();
}

}  // namespace

TEST_F(Q2ClientAnalyser, MessagesPassOrEndThePacket)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    const Bytes nop = Message_Builder().clc_nop().bytes();
    const Bytes move = move_message();
    const Bytes info = Message_Builder().clc_userinfo("\\name\\Tester\\rate\\25000").bytes();
    const Bytes marked = Message_Builder().clc_userinfo("\\name\\Tester\\rate\\25000\\Wexal2\\V0.50").bytes();
    const Bytes say = Message_Builder().clc_stringcmd("inven").bytes();
    Bytes cut_move(move.begin(), move.end() - 1);
    Bytes unterminated = say;
    unterminated.pop_back();
    struct Case {
        const char* what;
        Bytes in, out;
    };
    for (const Case& c : std::vector<Case>{
             {"every kind passes", cat({nop, move, info, say, nop}), cat({nop, move, marked, say, nop})},
             {"an upload ends the packet", cat({nop, {5, 3, 0, 1, 2, 3}, say}), nop},
             {"an unknown code ends it", cat({say, {0x7F}, nop}), say},
             {"code 0 ends it", cat({move, {0}, say}), move},
             {"a move cut short is dropped", cat({nop, cut_move}), nop},
             {"a command without its NUL is dropped", cat({move, unterminated}), move},
         }) {
        EXPECT_EQ(rebuild(p, c.in), c.out) << c.what;
    }
}

TEST_F(Q2ClientAnalyser, StringCommandsPassTheCommandFilter)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->in_game = 0;
    const Bytes begin = Message_Builder().clc_stringcmd("begin 7").bytes();
    const Bytes nop = Message_Builder().clc_nop().bytes();
    EXPECT_EQ(rebuild(p, cat({begin, nop})), cat({begin, nop}));
    EXPECT_EQ(p->in_game, 1);  // the status query and the screen wait for this

    const Bytes leave = Message_Builder().clc_stringcmd("disconnect").bytes();
    EXPECT_EQ(rebuild(p, leave), leave);
    EXPECT_EQ(p->state, CLIENT_DISCONNECTING_PROXY);
    EXPECT_EQ(p->drop_count, 2);
}

TEST_F(Q2ClientAnalyser, AStringCommandThatNoLongerFitsLeavesNoStrayByte)
{
    // A relayed chat line gains its quotes on the way; in a client packet of
    // the largest size the rebuilt command no longer fits. It must go whole,
    // never as a lone string-command code that the server would read past
    // the end of the packet.
    p->state = CLIENT_CONNECTED_TO_SERVER;
    const Bytes nop = Message_Builder().clc_nop().bytes();
    struct Case {
        const char* what;
        std::size_t text_length;
        bool fits;
    };
    for (const Case& c : std::vector<Case>{
             // header 10, nop 1, code 1, "say \"" 5, text, "\"" 1, NUL 1
             {"ending on the last byte it fits", max_datagram - 19, true},
             {"one byte more does not", max_datagram - 18, false},
         }) {
        const std::string text(c.text_length, 'x');
        const Bytes say = Message_Builder().clc_stringcmd("say " + text).bytes();
        const Bytes out = rebuild(p, cat({nop, say}));
        if (c.fits) {
            EXPECT_EQ(out, cat({nop, Message_Builder().clc_stringcmd("say \"" + text + "\"").bytes()})) << c.what;
        } else {
            EXPECT_EQ(out, nop) << c.what;
        }
    }
}

namespace {

// A userinfo of exactly n characters, of pairs the rebuild keeps as they are.
std::string userinfo_of_length(std::size_t n)
{
    std::string info;
    for (int k = 0; info.size() < n; ++k) {
        char key[16];
        std::snprintf(key, sizeof key, "\\k%03d\\", k % 1000);
        const std::size_t left = n - info.size() - 6;
        info += key;
        info += std::string(left > 100 ? 100 : left, 'v');
    }
    return info;
}

}  // namespace

// The userinfo reaches the server rebuilt, with the proxy's marker pair
// from an ordinary client only, and is kept in the profile in quotes. One
// that no longer fits the packet goes whole, never cut.
TEST_F(Q2ClientAnalyser, UserinfoIsRebuiltWithTheMarkerPair)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    const Bytes nop = Message_Builder().clc_nop().bytes();
    auto info = [](const std::string& text) { return Message_Builder().clc_userinfo(text).bytes(); };
    // header 10, nop 1, code 1, text, "\\Wexal2\\V0.50" 13, NUL 1: 4096 at most
    const std::string fits = userinfo_of_length(4070);
    const std::string too_long = userinfo_of_length(4071);
    struct Case {
        const char* what;
        u8 proxy;
        std::string in;
        Bytes out;
        std::string stored;  // empty: not checked
    };
    for (const Case& c : std::vector<Case>{
             {"ordinary client", 0, "\\name\\Tester\\skin\\male/grunt",
              cat({nop, info("\\name\\Tester\\skin\\male/grunt\\Wexal2\\V0.50")}),
              "\"\\name\\Tester\\skin\\male/grunt\\Wexal2\\V0.50\""},
             {"a pretended marker is replaced", 0, "\\Wexal2\\V0.10\\name\\T",
              cat({nop, info("\\name\\T\\Wexal2\\V0.50")}), "\"\\name\\T\\Wexal2\\V0.50\""},
             {"a proxy keeps its own marker", 1, "\\name\\T\\Wexal2\\V0.49",
              cat({nop, info("\\name\\T\\Wexal2\\V0.49")}), "\"\\name\\T\\Wexal2\\V0.49\""},
             {"a proxy gains none", 1, "\\name\\T", cat({nop, info("\\name\\T")}), "\"\\name\\T\""},
             {"ending on the last byte", 0, fits, cat({nop, info(fits + "\\Wexal2\\V0.50")}), ""},
             {"one byte more goes whole", 0, too_long, nop, ""},
         }) {
        p->client_is_proxy = c.proxy;
        EXPECT_EQ(rebuild(p, cat({nop, info(c.in)})), c.out) << c.what;
        if (!c.stored.empty()) {
            EXPECT_EQ(std::string(p->userinfo), c.stored) << c.what;
        }
    }
}

// The byte that says a proxy below has read the server's status counts
// only from a client that is a proxy, and goes up only to a proxy above.
TEST_F(Q2ClientAnalyser, StatusKnownOnlyFromAProxy)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    const Bytes nop = Message_Builder().clc_nop().bytes();
    struct Case {
        const char* what;
        u8 client_proxy, server_proxy;
        Bytes out;
        u8 status_received;
    };
    for (const Case& c : std::vector<Case>{
             {"plain client: the packet ends", 0, 0, nop, 0},
             {"plain client below a proxy", 0, 1, nop, 0},
             {"proxy below: taken, not passed on", 1, 0, cat({nop, nop}), 1},
             {"proxy below a proxy: passed up", 1, 1, cat({nop, {0x78}, nop}), 1},
         }) {
        p->client_is_proxy = c.client_proxy;
        p->server_is_proxy = c.server_proxy;
        q2->status_received = 0;
        EXPECT_EQ(rebuild(p, cat({nop, {0x78}, nop})), c.out) << c.what;
        EXPECT_EQ(q2->status_received, c.status_received) << c.what;
    }
}

TEST_F(Q2ClientAnalyser, ASayGrownByItsMacrosLeavesRoomForTheMove)
{
    // Every "%I" grows by the long name of the item last taken: the
    // rebuilt say is cut at a whole macro so that the packet stays within
    // one datagram and the move behind it still goes.
    p->state = CLIENT_CONNECTED_TO_SERVER;
    p->settings.floodprotection = 0;
    const std::string item(100, 'i');
    p->took_item_long = item.c_str();
    std::string text = "say_team \"";
    for (int i = 0; i < 40; ++i)
        text += "%I";
    text += "\"";
    const Bytes move = move_message();
    const Bytes out = rebuild(p, cat({Message_Builder().clc_stringcmd(text).bytes(), move}));
    ASSERT_GT(out.size(), move.size());
    EXPECT_LE(out.size() + 10, 1250u);
    EXPECT_EQ(Bytes(out.end() - static_cast<long>(move.size()), out.end()), move);
    const std::string sent(out.begin() + 1, out.end() - static_cast<long>(move.size()) - 1);
    EXPECT_EQ((sent.size() - 11) % item.size(), 0u) << sent.size();  // whole names only
    EXPECT_EQ(sent.back(), '"');
    p->took_item_long = nullptr;
}
