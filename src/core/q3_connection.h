// Quake 3 connection: the handshake with the proxy.
#pragma once

#include <cstddef>

void q3_get_new_client();
void q3_client_connected_to_proxy();

// The longest userinfo of a Quake 3 client: the game's info strings hold
// 1024 bytes with their NUL.
inline constexpr std::size_t q3_userinfo_max = 1024;
// The longest coded text of a "connect": that userinfo in double quotes.
// A code that counts more is no game client's and is not expanded at all.
inline constexpr std::size_t q3_connect_text_max = q3_userinfo_max - 1 + 2;

// The text of the current datagram's "connect" behind its first 12 bytes
// (the four 0xFF bytes and "connect "), NUL-terminated in text: as it
// stands when it begins as a userinfo does (a double quote or a backslash),
// else expanded from the Huffman code in which the game's clients send it.
// False, with an empty text, for a code that does not expand or counts more
// than q3_connect_text_max bytes.
bool q3_connect_text(char* text, std::size_t capacity);

// The challenge in the userinfo of the current datagram's "connect" (the
// value of its first "challenge" key as a decimal number), -1 for none. A
// coded text is expanded only as far as needed: when its challenge is not
// expected, the expansion stops right behind it; otherwise the whole text
// must expand, or the result is -1. decoded, when given, receives the
// number of bytes expanded.
long q3_connect_challenge(long expected, std::size_t* decoded = nullptr);
