// The coding side of Quake 3's adaptive Huffman code, for tests that play a
// Quake 3 client: its "connect" carries the userinfo coded behind the first
// 12 bytes.
#pragma once

#include <string>
#include <string_view>

// The coded form of the bytes: their count (big-endian u16), then the bits.
std::string q3_huffman_code(std::string_view bytes);

// A "connect" as a Quake 3 client sends it: the four 0xFF bytes, "connect "
// and the coded text (the userinfo in double quotes).
std::string q3_coded_connect(std::string_view text);
