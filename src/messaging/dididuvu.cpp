#include "messaging/dididuvu.h"

#include <array>
#include <cstring>
#include <string_view>

#include "core/message.h"
#include "core/types.h"

char easy_string[easy_string_size];

namespace {

struct Escape {
    char key;  // the character typed after the escape character
    u8 glyph;  // the byte it stands for
};

// What the escape character followed by a key stands for, the same in every
// game ("$$" and "@@" give the escape character itself). The backslash gives a
// carriage return instead when say_team texts take it as a line break; the hex
// form "x" is read apart.
constexpr std::array<Escape, 31> escape_table{{
    {'$', 0x24}, {'(', 0x80}, {')', 0x82}, {',', 0x1C}, {'-', 0x9E}, {'.', 0x9C},
    {'0', 0x92}, {'1', 0x93}, {'2', 0x94}, {'3', 0x95}, {'4', 0x96}, {'5', 0x97},
    {'6', 0x98}, {'7', 0x99}, {'8', 0x9A}, {'9', 0x9B}, {'<', 0x9D}, {'=', 0x81},
    {'>', 0x9F}, {'@', 0x40}, {'B', 0x89}, {'G', 0x86}, {'R', 0x87}, {'Y', 0x88},
    {'[', 0x90}, {']', 0x91}, {'_', 0xA0}, {'a', 0x83}, {'b', 0x8B}, {'c', 0x8D},
    {'\\', 0x20},
}};

// Byte after the escape character -> glyph, 0 for "no escape" (no entry of
// the table gives 0).
constexpr std::array<u8, 256> escape_glyphs = [] {
    std::array<u8, 256> t{};
    for (const Escape& e : escape_table)
        t[static_cast<u8>(e.key)] = e.glyph;
    return t;
}();

// Lower-case hex digit value, -1 for anything else (the NUL included).
int hex_digit(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

char dididuvu_escape(int game)
{
    return game == 0 ? '$' : '@';
}

char* dididuvu(const char* text, int game, bool hash_colouring, bool hash_without_high_bit,
               bool backslash_line_break)
{
    const int escape = static_cast<u8>(dididuvu_escape(game));
    Message_Reader in(text, std::strlen(text));
    Message_Writer out(easy_string, easy_string_max_length);

    while (!in.at_end() && out.size() < easy_string_max_length) {
        int c = in.read_byte();

        if (c == escape) {
            const int n = in.peek_byte();
            if (n == 'x') {
                const std::size_t after_x = in.position() + 1;
                in.seek(after_x);
                const int hi = hex_digit(in.peek_byte());
                int lo = -1;
                if (hi >= 0) {
                    in.seek(after_x + 1);
                    lo = hex_digit(in.peek_byte());
                }
                if (lo >= 0) {
                    in.seek(after_x + 2);
                    c = hi * 16 + lo;
                    // Bytes that would end the text, break the line or draw
                    // nothing sensible become a blank.
                    if (c == 0 || c == 13 || c == 127 || c == 255)
                        c = ' ';
                } else {
                    // No hex form: the escape stands as typed and the 'x' is
                    // read again as an ordinary character.
                    in.seek(after_x - 1);
                }
            } else if (n > 0 && escape_glyphs[static_cast<u8>(n)] != 0) {
                in.read_byte();
                c = (n == '\\' && backslash_line_break) ? 13 : escape_glyphs[static_cast<u8>(n)];
            }
            // Any other n: the escape character is output and n is read next
            // as an ordinary character.
        }

        if (hash_colouring && c == '#') {
            // The character after '#' is taken as it is, without escapes.
            if (in.at_end())
                break;  // a closing '#' ends the text and is not output
            const int next = in.read_byte();
            if (next == '#' || hash_without_high_bit)
                c = next;
            else
                c = next | 0x80;
        }

        out.write_byte(c);
    }

    const std::size_t length = out.size();
    easy_string[length] = '\0';
    // Every replacement consumes more input than it outputs, so equal counts
    // mean the text is unchanged (possibly cut, when it was longer than the
    // buffer: the caller keeps its whole text then).
    return length == in.position() ? nullptr : easy_string;
}
