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

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& b : parts)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace

TEST_F(Q2ClientAnalyser, MessagesPassOrEndThePacket)
{
    p->state = CLIENT_CONNECTED_TO_SERVER;
    const Bytes nop = Message_Builder().clc_nop().bytes();
    const Bytes move = move_message();
    const Bytes info = Message_Builder().clc_userinfo("\\name\\Tester\\rate\\25000").bytes();
    const Bytes say = Message_Builder().clc_stringcmd("inven").bytes();
    Bytes cut_move(move.begin(), move.end() - 1);
    Bytes unterminated = say;
    unterminated.pop_back();
    struct Case {
        const char* what;
        Bytes in, out;
    };
    for (const Case& c : std::vector<Case>{
             {"every kind passes", cat({nop, move, info, say, nop}), cat({nop, move, info, say, nop})},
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
