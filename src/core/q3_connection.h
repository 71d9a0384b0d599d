// Quake 3 connection: the handshake with the proxy.
#pragma once

#include <cstddef>

void q3_get_new_client();
void q3_client_connected_to_proxy();

// The text of the current datagram's "connect" behind its first 12 bytes
// (the four 0xFF bytes and "connect "), NUL-terminated in text: as it
// stands when it begins as a userinfo does (a double quote or a backslash),
// else expanded from the Huffman code in which the game's clients send it.
// False, with an empty text, for a code that does not expand.
bool q3_connect_text(char* text, std::size_t capacity);
