// Text as the menu and the HUD draw it, for the menu tests.
#pragma once

#include <string>

// The text in the coloured set (bit 7 set on all but line breaks and 0x7F).
inline std::string coloured_text(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c != '\n' && c != '\r' && c != 0x7F)
            c = static_cast<char>(c | 0x80);
    return out;
}
