// DidiDuvu escapes: texts in, bytes out, compared byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "messaging/dididuvu.h"

namespace {

constexpr int qw = 0;
constexpr int q2 = 1;
constexpr int q3 = 2;

struct Flags {
    bool hash = false;
    bool no_high_bit = false;
    bool line_break = false;
};
constexpr Flags plain{};
constexpr Flags name_flags{true, false, false};
constexpr Flags ra2_name{true, true, false};
constexpr Flags say_team{false, false, true};

std::optional<std::string> run(const std::string& text, int game, Flags f)
{
    const char* r = dididuvu(text.c_str(), game, f.hash, f.no_high_bit, f.line_break);
    if (r == nullptr)
        return std::nullopt;
    EXPECT_EQ(r, easy_string);
    return std::string(r);
}

std::string bytes(std::initializer_list<unsigned char> b)
{
    return std::string(b.begin(), b.end());
}

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// The whole escape table, for each game with its own escape character.
struct Glyph {
    char key;
    unsigned char byte;
};
const std::vector<Glyph> spec_glyphs = {
    {'$', 0x24}, {'(', 0x80}, {')', 0x82}, {',', 0x1C}, {'-', 0x9E}, {'.', 0x9C}, {'0', 0x92},
    {'1', 0x93}, {'2', 0x94}, {'3', 0x95}, {'4', 0x96}, {'5', 0x97}, {'6', 0x98}, {'7', 0x99},
    {'8', 0x9A}, {'9', 0x9B}, {'<', 0x9D}, {'=', 0x81}, {'>', 0x9F}, {'@', 0x40}, {'B', 0x89},
    {'G', 0x86}, {'R', 0x87}, {'Y', 0x88}, {'[', 0x90}, {'\\', 0x20}, {']', 0x91}, {'_', 0xA0},
    {'a', 0x83}, {'b', 0x8B}, {'c', 0x8D},
};

}  // namespace

TEST(DidiDuvu, EveryEscapeAndNothingElse)
{
    for (int game : {qw, q2, q3}) {
        const char esc = game == qw ? '$' : '@';
        EXPECT_EQ(dididuvu_escape(game), esc);
        for (int n = 1; n < 256; ++n) {
            const std::string text{esc, static_cast<char>(n)};
            const std::optional<std::string> got = run(text, game, plain);
            std::optional<std::string> want;
            for (const Glyph& g : spec_glyphs)
                if (g.key == static_cast<char>(n))
                    want = bytes({g.byte});
            if (n == 'x')
                want.reset();  // "x" needs two hex digits
            EXPECT_EQ(got, want) << "game " << game << " escape byte " << n;
        }
    }
}

TEST(DidiDuvu, Texts)
{
    struct Case {
        const char* what;
        std::string text;
        int game;
        Flags flags;
        std::optional<std::string> want;  // nullopt: nothing replaced
    };
    const std::vector<Case> cases = {
        {"qw colour squares", "$R$G$B$Y", qw, plain, bytes({0x87, 0x86, 0x89, 0x88})},
        {"qw escapes mean nothing in q2", "$R$G$B$Y", q2, plain, std::nullopt},
        {"q2 escape", "@R", q2, plain, bytes({0x87})},
        {"q3 escape", "x@Rx", q3, plain, bytes({'x', 0x87, 'x'})},
        {"qw doubled escape", "$$", qw, plain, "$"},
        {"q2 doubled escape", "@@", q2, plain, "@"},
        {"other game's escape char follows", "$@", qw, plain, "@"},
        {"unknown key", "$z", qw, plain, std::nullopt},
        {"table is case-sensitive", "$r", qw, plain, std::nullopt},
        {"unknown key beside a real one", "$z$R", qw, plain, bytes({'$', 'z', 0x87})},
        {"doubled escape then escape", "$$$R", qw, plain, bytes({'$', 0x87})},
        {"escape at the very end", "abc$", qw, plain, std::nullopt},
        {"empty text", "", qw, name_flags, std::nullopt},
        {"backslash is a blank", "a$\\b", qw, plain, "a b"},
        {"backslash breaks say_team lines", "a@\\b", q2, say_team, "a\rb"},
        {"hex letter", "$x41", qw, plain, "A"},
        {"hex high glyph", "$x80$xfe", qw, plain, bytes({0x80, 0xFE})},
        {"hex line feed is kept", "$x0a", qw, plain, "\n"},
        {"hex 00 is a blank", "$x00", qw, plain, " "},
        {"hex 0d is a blank", "$x0d", qw, plain, " "},
        {"hex 7f is a blank", "$x7f", qw, plain, " "},
        {"hex ff is a blank", "@xff", q2, plain, " "},
        {"hex bad first digit", "$xg1", qw, plain, std::nullopt},
        {"hex bad second digit", "$x4g", qw, plain, std::nullopt},
        {"hex upper case is no digit", "$xA1", qw, plain, std::nullopt},
        {"hex one digit at the end", "$x4", qw, plain, std::nullopt},
        {"hex nothing after x", "$x", qw, plain, std::nullopt},
        {"failed hex rereads the x", "$x$R", qw, plain, bytes({'$', 'x', 0x87})},
        {"hash colours a letter", "#a", qw, name_flags, bytes({0xE1})},
        {"hash hash", "##", qw, name_flags, "#"},
        {"three hashes", "###a", qw, name_flags, bytes({'#', 0xE1})},
        {"closing hash dropped", "ab#", qw, name_flags, "ab"},
        {"lone hash", "#", qw, name_flags, ""},
        {"no escapes after hash", "#$R", qw, name_flags, bytes({0xA4, 'R'})},
        {"hash without colouring is plain", "#a", qw, plain, std::nullopt},
        {"ra2 hash only removed", "#a#b", q2, ra2_name, "ab"},
        {"ra2 hash hash", "##", q2, ra2_name, "#"},
        {"hex hash colours the next", "$x23a", qw, name_flags, bytes({0xE1})},
        {"hex hash without colouring", "$x23a", qw, plain, "#a"},
        {"hex hash at the end", "$x23", qw, name_flags, ""},
        {"hash blank", "# ", qw, name_flags, bytes({0xA0})},
        // Bytes above 127 are ordinary characters and never keys.
        {"high bytes unchanged", bytes({0xE1, 0x87, 0xFF}), qw, name_flags, std::nullopt},
        {"escape before high byte", bytes({'$', 0xD2}), qw, plain, std::nullopt},
        {"escape before high byte then real one", bytes({'$', 0xD2, '$', 'R'}), qw, plain,
         bytes({'$', 0xD2, 0x87})},
        {"hash keeps a high byte high", bytes({'#', 0xE1}), qw, name_flags, bytes({0xE1})},
        {"ra2 hash before high byte", bytes({'#', 0xE1}), q2, ra2_name, bytes({0xE1})},
        {"hash before DEL", bytes({'#', 0x7F}), qw, name_flags, bytes({0xFF})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.text, c.game, c.flags), c.want) << c.what;
}

TEST(DidiDuvu, OutputLimit)
{
    const std::string a253(253, 'a');
    const std::string a254(254, 'a');
    const std::string a300(300, 'a');
    struct Case {
        const char* what;
        std::string text;
        Flags flags;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"300 plain characters: the caller keeps them all", a300, plain, std::nullopt},
        {"254 plain characters", a254, plain, std::nullopt},
        {"escape fills the last byte", a253 + "$R", plain, a253 + "\x87"},
        {"hex fills the last byte", a253 + "$x41", plain, a253 + "A"},
        {"hash fills the last byte", a253 + "#a", name_flags, a253 + "\xE1"},
        {"escape beyond the last byte is not read", a254 + "$R", plain, std::nullopt},
        {"300 characters with one escape", "$R" + std::string(298, 'b'), plain,
         "\x87" + std::string(253, 'b')},
        {"escapes only", repeat("$R", 300), plain, std::string(254, '\x87')},
        {"closing hash after a full text", a254 + "#", name_flags, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> got = run(c.text, qw, c.flags);
        EXPECT_EQ(got, c.want) << c.what;
        EXPECT_LE(std::strlen(easy_string), easy_string_max_length) << c.what;
    }
}
