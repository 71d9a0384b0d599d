#include "commands/menu_map.h"

constexpr std::array<u8, 20> q2_menu_serverinfo = {
    12,                               // serverdata
    34, 0, 0, 0,                      // protocol version
    42, 0, 0, 0,                      // server count
    0,                                // attract loop off
    0,                                // game directory ""
    0, 0,                             // player number
    'W', 'e', 'x', 'a', 'l', '2', 0,  // level name
};

constexpr std::array<u8, 62> qw_menu_serverinfo = {
    11,                               // serverdata
    28, 0, 0, 0,                      // protocol version
    1, 0, 0, 0,                       // server count
    'q', 'w', 0,                      // game directory
    0,                                // player number
    'W', 'e', 'x', 'a', 'l', '2', 0,  // level name
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,     // ten movement variables, 0.0 each
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    32, 4,                            // cd track 4
};

namespace {

constexpr std::array<u8, 96> make_stats()
{
    std::array<u8, 96> s{};
    for (int stat = 0; stat < 16; ++stat) {
        s[stat * 6] = 38;  // updatestatlong
        s[stat * 6 + 1] = static_cast<u8>(stat);
    }
    s[2] = 666 & 0xFF;  // health
    s[3] = 666 >> 8;
    return s;
}

} // namespace

constexpr std::array<u8, 96> qw_menu_stats = make_stats();

constexpr std::array<u8, 18> qw_menu_player_move = {
    42, 0,                                    // playerinfo, player 0
    0, 0,                                     // no optional fields
    5172 & 0xFF, 5172 >> 8, 2309 & 0xFF, 2309 >> 8, 3232 & 0xFF, 3232 >> 8,  // origin
    0,                                        // frame
    47, 0, 0,                                 // packetentities, empty
    10, 0x50, 0, 0,                           // setangle
};

constexpr std::array<u8, 53> q2_menu_player_move = {
    20,                      // frame
    0, 0, 0, 0,              // server frame
    0, 0, 0, 0,              // delta frame
    0,                       // suppress count
    1, 0x02,                 // area bits
    17,                      // playerinfo
    0xC3, 0x39,              // pm_type, origin, delta angles, view offset, view angles, weapon, fov
    4,                       // pm_type frozen
    3901 & 0xFF, 3901 >> 8, 7193 & 0xFF, 7193 >> 8, 1729 & 0xFF, 1729 >> 8,  // origin
    0, 0, 0x00, 0xFF, 0, 0,  // delta angles 0, -256, 0
    0, 0, 88,                // view offset
    0, 0, 0, 0, 0, 0,        // view angles
    77,                      // weapon model
    25,                      // weapon frame
    0, 0, 0, 0, 0, 0,        // weapon offset and angles
    120,                     // field of view
    0, 0, 0, 0,              // no stats
    18, 0, 0,                // packetentities, empty
};
