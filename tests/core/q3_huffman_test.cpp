// Quake 3's adaptive Huffman code: the "connect" of a real client expands to
// its userinfo, a hostile code never reads or writes past its buffers, and
// the stub admits a client whose coded connect carries its challenge.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/message.h"
#include "core/q3_connection.h"
#include "core/q3_huffman.h"
#include "core/receive_queue.h"
#include "core/udp.h"
#include "core_fixture.h"
#include "q3_fixture.h"
#include "support/process.h"
#include "support/q3_huffman_coder.h"

namespace q3_capture {

// The "connect" of the OpenArena client (Debian's openarena, the ioquake3
// engine, protocol 71) started with "+set name Ivan", captured on 127.0.0.1
// in a private network namespace by a server that had answered its
// "getchallenge" with "challengeResponse 123456". It sent this datagram
// every three seconds, byte for byte the same.
constexpr unsigned char openarena_connect[] = {
    0xff, 0xff, 0xff, 0xff, 0x63, 0x6f, 0x6e, 0x6e, 0x65, 0x63, 0x74, 0x20, 0x01, 0x1e, 0x44, 0x74,
    0x30, 0x8e, 0x05, 0x0c, 0xc7, 0x26, 0xc3, 0x14, 0xec, 0x8e, 0xf9, 0x67, 0x30, 0x1a, 0x26, 0xc1,
    0x4c, 0x58, 0x00, 0xeb, 0xc3, 0x96, 0xc3, 0xb1, 0x71, 0x18, 0xec, 0x13, 0xa7, 0xc2, 0x25, 0xdf,
    0xe1, 0x34, 0xb2, 0xe9, 0xbe, 0xf2, 0xef, 0xef, 0x97, 0x61, 0xff, 0xba, 0x7e, 0x0b, 0x5b, 0x6b,
    0x42, 0xd2, 0xe2, 0x96, 0x47, 0x8b, 0x36, 0x7d, 0x94, 0x04, 0x18, 0xa0, 0xe2, 0x12, 0x67, 0xf0,
    0xbc, 0x7a, 0xbd, 0x1f, 0x3b, 0xc5, 0xc4, 0xf6, 0x49, 0x75, 0x23, 0x4e, 0x67, 0x01, 0xa1, 0x87,
    0xfd, 0x97, 0xea, 0xf5, 0xb7, 0x8c, 0xb2, 0x03, 0xfa, 0xc9, 0x0d, 0xf9, 0x11, 0x56, 0x0b, 0x6c,
    0xcb, 0x7c, 0x24, 0x77, 0xfa, 0x60, 0xd6, 0xf4, 0xc7, 0x43, 0x75, 0x0d, 0x57, 0x9f, 0x6f, 0x14,
    0xcd, 0xab, 0x6b, 0x5b, 0x54, 0x1b, 0xd5, 0xee, 0xfd, 0xa4, 0xb3, 0x58, 0xe2, 0xbf, 0xd6, 0x28,
    0xb7, 0xc8, 0xb7, 0xf8, 0x31, 0x8a, 0xf5, 0xca, 0x2a, 0x2f, 0x78, 0xcc, 0xc0, 0x9c, 0xd5, 0x1f,
    0x64, 0x3a, 0x3f, 0x9e, 0x1a, 0x29, 0x5c, 0xcf, 0xca, 0x5c, 0xe2, 0x3c, 0x85, 0xe5, 0xd2, 0xfb,
    0x8b, 0x48, 0xfb, 0x8b, 0x97, 0x34, 0x6f, 0xf3, 0x0c, 0xcc, 0xa2, 0x50, 0xbd, 0x47, 0x1f, 0xe9,
    0x28, 0x6c, 0xe8, 0x96, 0x3d, 0x72, 0xf0, 0xa9, 0x4e, 0x44, 0xa0, 0x08, 0x45, 0x82, 0x95, 0x93,
    0xb3, 0x05, 0x41, 0xcf, 0xd0, 0x80, 0x30, 0x4d, 0x1a, 0x62, 0x66, 0x24, 0x68, 0xe0, 0x88, 0xec,
    0x38, 0xa2, 0x8a, 0xca, 0xba, 0x26, 0xfc, 0x33, 0x9e, 0x8f, 0xe1, 0xcf, 0x3a, 0x00
};

// What the client coded: the text behind "connect ".
constexpr const char openarena_connect_text[] =
    "\"\\challenge\\123456\\qport\\49449\\protocol\\71\\name\\Ivan\\rate\\25000\\snaps\\20\\model\\sarge\\headmodel\\sarge\\team_model\\james\\team_headmodel\\*james\\color1\\4\\color2\\5\\handicap\\100\\teamtask\\0\\sex\\male\\cl_anonymous\\0\\cg_predictItems\\1\\cl_voipProtocol\\opus\\cl_guid\\DB90367A2BCCF330803E8FA680781303\"";

} // namespace q3_capture

namespace {

std::string capture()
{
    return std::string(reinterpret_cast<const char*>(q3_capture::openarena_connect),
                       sizeof q3_capture::openarena_connect);
}

constexpr std::size_t connect_prefix = 12;  // four 0xFF bytes and "connect "

struct Expanded {
    bool ok = false;
    std::string text;
    bool overflowed = false;
};

// Expands the coded bytes into a writer of the given room, with guard bytes
// behind that room that must stay untouched.
Expanded expand(const std::string& coded, std::size_t room)
{
    std::vector<char> out(room + 16, '#');
    Message_Reader r(coded.data(), coded.size());
    Message_Writer w(out.data(), room);
    Expanded e;
    e.ok = q3_huffman_expand(r, w);
    e.overflowed = w.overflowed();
    e.text.assign(out.data(), w.size());
    EXPECT_LE(w.size(), room);
    EXPECT_EQ(std::string(out.data() + room, 16), std::string(16, '#'));
    EXPECT_LE(r.position(), coded.size());
    return e;
}

} // namespace

TEST(Q3_Huffman, RealClientsConnectExpandsToItsUserinfo)
{
    const std::string datagram = capture();
    ASSERT_EQ(datagram.substr(0, connect_prefix), std::string("\xff\xff\xff\xff" "connect "));
    const std::string coded = datagram.substr(connect_prefix);
    const Expanded e = expand(coded, max_datagram);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.text, q3_capture::openarena_connect_text);
    // The coding side gives the client's bytes back, the zero byte at the
    // end included.
    EXPECT_EQ(q3_coded_connect(q3_capture::openarena_connect_text), datagram);
}

// Codes cut short, counts beyond the room or the bytes, noise: each ends
// with the bits or the room, inside its buffers.
TEST(Q3_Huffman, HostileCodesStayInsideTheirBuffers)
{
    const std::string coded = capture().substr(connect_prefix);
    const std::string text = q3_capture::openarena_connect_text;
    struct Case {
        const char* what;
        std::string coded;
        std::size_t room;
        bool ok;
        std::string text;
    };
    std::vector<Case> cases = {
        {"nothing", "", 64, false, ""},
        {"half a count", std::string("\x00", 1), 64, false, ""},
        {"no bytes", std::string("\x00\x00", 2), 64, true, ""},
        {"count beyond the room", coded, text.size() - 1, false, ""},
        {"count of the room", coded, text.size(), true, text},
        {"count beyond the bits", std::string("\xff\xff\x41\x00", 4), 65535, false, "\x82"},
        // The last byte holds no bit of the code.
        {"without the end byte", coded.substr(0, coded.size() - 1), 4096, true, text},
        {"without the last code byte", coded.substr(0, coded.size() - 2), 4096, false, ""},
        {"only the first byte's code", coded.substr(0, 3), 4096, false, "\""},
        // All zero bits: each byte a NUL sent anew behind the code of the
        // not-yet-transmitted leaf (bit 0), 9 bits each.
        {"zero bits", std::string("\x0f\xa0", 2) + std::string(4500, '\0'), 4096, true,
         std::string(4000, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Expanded e = expand(c.coded, c.room);
        EXPECT_EQ(e.ok, c.ok);
        EXPECT_FALSE(e.overflowed);
        if (c.ok || !c.text.empty()) {
            EXPECT_EQ(e.text.substr(0, c.text.size()), c.text);
        }
    }
    // Every cut inside the code fails and keeps to its buffers.
    for (std::size_t n = 0; n + 1 < coded.size(); ++n)
        EXPECT_FALSE(expand(coded.substr(0, n), 4096).ok) << "cut at " << n;
    // Noise with the largest count ends with the bits.
    std::mt19937 random(28);
    for (int round = 0; round < 50; ++round) {
        std::string noise(1 + random() % 4096, '\0');
        for (char& ch : noise)
            ch = static_cast<char>(random());
        noise[0] = static_cast<char>(0xFF);
        if (noise.size() > 1)
            noise[1] = static_cast<char>(0xFF);
        expand(noise, 65535);
    }
}

// Every byte value in one text fills the tree to its last node; a text with
// one byte far more frequent than the rest makes it deep.
TEST(Q3_Huffman, FullAndDeepTreesCodeBothWays)
{
    std::string all;
    for (int round = 0; round < 3; ++round)
        for (int b = 255; b >= 0; --b)
            all += static_cast<char>(b);
    std::string skewed;
    for (int i = 0; i < 12; ++i)
        skewed += std::string(std::size_t{1} << i, static_cast<char>('a' + i));
    for (const std::string& text : {all, skewed}) {
        const Expanded e = expand(q3_huffman_code(text), 65535);
        EXPECT_TRUE(e.ok);
        EXPECT_EQ(e.text, text);
    }
}

namespace {

// The datagram as the current one of the main loop.
struct Current_Datagram {
    std::string bytes;
    explicit Current_Datagram(std::string b) : bytes(std::move(b))
    {
        received_data = bytes.data();
        received_bytes = static_cast<u16>(bytes.size());
    }
    ~Current_Datagram()
    {
        received_data = nullptr;
        received_bytes = 0;
    }
};

// A userinfo text in double quotes of exactly length bytes: the pairs, then
// a pair whose value fills it up.
std::string text_of_length(const std::string& pairs, std::size_t length)
{
    std::string text = "\"" + pairs + "\\pad\\";
    text += std::string(length - text.size() - 1, 'x');
    return text + "\"";
}

} // namespace

// A connect's text is expanded no further than a game client's userinfo
// can be (1023 characters in double quotes), and no further than its
// challenge when that is not the one expected; only the whole text of the
// expected challenge is read to its end.
TEST(Q3_Huffman, ConnectIsExpandedNoFurtherThanNeeded)
{
    const std::string mine = "1234567";
    const std::string head = "\\challenge\\" + mine;
    // Where the expansion of a text that begins with the challenge stops
    // when it is another: behind the byte that ends the challenge's value.
    const std::size_t behind_challenge = std::string("\"\\challenge\\7654321\\").size();
    constexpr std::size_t whole = static_cast<std::size_t>(-1);  // the text's length
    constexpr std::size_t some = static_cast<std::size_t>(-2);   // not to be checked
    struct Case {
        const char* what;
        std::string text;     // coded whole
        bool cut;             // the code's second half left out
        long challenge;       // q3_connect_challenge(mine)
        std::size_t decoded;  // bytes it expanded
        bool text_read;       // q3_connect_text
    };
    const std::vector<Case> cases = {
        {"the longest userinfo", text_of_length(head, q3_connect_text_max), false, 1234567, whole, true},
        {"one byte longer", text_of_length(head, q3_connect_text_max + 1), false, -1, 0, false},
        {"a forged 4 KiB connect", text_of_length(head, 4000), false, -1, 0, false},
        {"another challenge first", text_of_length("\\challenge\\7654321", 1000), false, 7654321, behind_challenge,
         true},
        {"another challenge, the rest of the code cut away", text_of_length("\\challenge\\7654321", 1000), true,
         7654321, behind_challenge, false},
        {"the expected challenge, the rest cut away", text_of_length(head, 1000), true, -1, some, false},
        {"the expected challenge last", "\"\\name\\Ivan" + head + "\"", false, 1234567, whole, true},
        {"the first of two challenges counts", "\"\\challenge\\5\\name\\x" + head + "\"", false, 5,
         std::string("\"\\challenge\\5\\").size(), true},
        {"an empty challenge", "\"\\challenge\\\\name\\Ivan\"", false, 0,
         std::string("\"\\challenge\\\\").size(), true},
        {"no challenge", "\"\\name\\Ivan\"", false, -1, whole, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string datagram = q3_coded_connect(c.text);
        if (c.cut)
            datagram.resize(connect_prefix + (datagram.size() - connect_prefix) / 2);
        Current_Datagram current(datagram);
        std::size_t decoded = 0;
        EXPECT_EQ(q3_connect_challenge(std::stol(mine), &decoded), c.challenge);
        if (c.decoded != some) {
            EXPECT_EQ(decoded, c.decoded == whole ? c.text.size() : c.decoded);
        }
        std::vector<char> text(max_datagram + 1, '#');
        EXPECT_EQ(q3_connect_text(text.data(), text.size()), c.text_read);
        EXPECT_EQ(std::string(text.data()), c.text_read ? c.text : "");
    }
}

namespace {

struct Q3_Coded_Connect : Q3_Proxy {};

} // namespace

// The connect as real clients send it, its text coded behind the first 12
// bytes.
TEST_F(Q3_Coded_Connect, AdmitsTheClientWhoseCodedConnectCarriesItsChallenge)
{
    const std::string mine = challenge_for(game.port());
    const std::string other = std::to_string(std::stol(mine) ^ 1);
    const std::string client_text = "\"\\challenge\\" + mine + "\\qport\\49449\\protocol\\71\\name\\Ivan\\rate\\25000\"";
    const std::string coded = q3_coded_connect(client_text);
    struct Case {
        const char* what;
        std::string datagram;
        std::string reply;
    };
    const std::vector<Case> refused = {
        {"another challenge", q3_coded_connect("\"\\challenge\\" + other + "\\name\\Ivan\""), "(none)"},
        {"the captured client's challenge", capture(), "(none)"},
        {"a code cut short", coded.substr(0, coded.size() - 3), "(none)"},
        {"a count beyond any datagram", coded.substr(0, 12) + "\xff\xff" + coded.substr(14), "(none)"},
        {"a text longer than a userinfo can be",
         q3_coded_connect("\"\\challenge\\" + mine + "\\name\\" + std::string(q3_userinfo_max, 'x') + "\""), "(none)"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        offer(c.datagram);
        EXPECT_EQ(connected_clients, 0);
        EXPECT_EQ(answer(200), c.reply);
    }

    offer(coded);
    ASSERT_EQ(connected_clients, 1);
    EXPECT_EQ(answer(2000), connectionless("connectResponse"));
    EXPECT_EQ(std::string(clients[0]->userinfo), "\"\\qport\\49449\\protocol\\71\\rate\\25000\\Wexal2\\V0.50\"");
    EXPECT_EQ(std::string(clients[0]->name), "Ivan");
    // The client sends its connect again until the answer comes: each one
    // is answered while it waits.
    offer(coded);
    EXPECT_EQ(answer(2000), connectionless("connectResponse"));
    EXPECT_EQ(connected_clients, 1);
}

// A peer proxy below version 44 is told to update, whichever form its
// connect takes.
TEST_F(Q3_Coded_Connect, OldPeerProxyIsRefusedInTheCodedForm)
{
    offer(q3_coded_connect("\"\\challenge\\" + challenge_for(game.port()) + "\\name\\Ivan\\Wexal2\\V0.43\""));
    EXPECT_EQ(answer(2000), connectionless("print\nWexal2: you have to update your Wexal2!\n"));
}
