// Userinfo of a connecting game client: the info-string parser and editor,
// the rebuild of the text the proxy sends on to the game server (with the
// Proxy_Ident/Proxy_Version marker pair that tells a proxy further up the
// chain that the connection comes through one of its kind), and the welcome
// after the handshake.
#pragma once

#include <cstddef>

#include "core/types.h"

// Key and value of the pair last read by get_next_userinfo: at most 128
// characters each (a longer one is cut, its rest skipped).
inline constexpr std::size_t info_field_size = 129;
extern char info_variable[info_field_size];
extern char info_value[info_field_size];

// The result of the rebuilders and of set_uservariable: "\\key\\value"
// pairs, at most 4096 characters (a pair that would not fit is left out).
// Overwritten by the next call.
inline constexpr std::size_t new_info_buffer_size = 4097;
extern char new_info_buffer[new_info_buffer_size];

// The oldest peer proxy version that may connect through this one.
inline constexpr int oldest_peer_version = 44;

// Reads the pair at info + cursor into info_variable / info_value and moves
// the cursor behind it; false at the end or when only an incomplete pair is
// left (the cursor then stays). The text may be enclosed in double quotes.
bool get_next_userinfo(const char* info, int& cursor);

// A copy of info in new_info_buffer where every pair with key has value; a
// null value deletes those pairs; a missing key is appended (unless value is
// null).
const char* set_uservariable(const char* info, const char* key, const char* value);

// The version number of a peer's marker value: the decimal number from its
// fourth character ("V0.50" gives 50), 0 for a value of three characters or
// fewer.
int peer_version(const char* marker_value);

// The key of the ZQuake protocol extensions that a QuakeWorld client has
// (its userinfo) or a server offers (its serverinfo). The proxy reads the
// plain protocol 28 only: the key is kept from the server in the client's
// userinfo and from the client in the server's serverinfo, so that neither
// side switches an extension on.
constexpr const char* qw_extensions_key = "*z_ext";

// Rebuild the userinfo of the current client into new_info_buffer and
// return it; a QuakeWorld client's extension key is left out. check_peer
// is set by the handshake handlers: the marker pair then marks the client
// as another proxy, a peer below version 44 is refused (accepted = false;
// true otherwise) and the peer is told this host's name. The Quake 2
// client analyser passes check_peer = false for a userinfo update.
const char* qw_build_userinfo(const char* info, bool check_peer, bool& accepted);
const char* q2_build_userinfo(const char* info, bool check_peer, bool& accepted);
const char* q3_build_userinfo(const char* info, bool check_peer, bool& accepted);

// Stores the rebuilt userinfo in the client's profile, enclosed in double
// quotes, with the marker pair appended unless the client is itself a
// proxy. A pair with an empty value is left out, as the game's own info
// functions remove a key set to an empty value. At most 254 characters fit
// between the quotes: when the text is longer, the client's own last pairs
// are dropped so that the marker pair always arrives whole.
void store_client_userinfo(const char* rebuilt);

// Gives one pair of the current client's stored userinfo a new value (a
// null or empty value removes the pair; a new key goes last) and stores the text
// again as store_client_userinfo does: in its quotes, at most 254
// characters, cut at whole pairs, with a marker pair it holds kept whole.
void set_stored_userinfo_pair(const char* key, const char* value);

// Greets the current client after its handshake: the banner, "joins" to
// the other clients, the trigger alias stubs, the exec of the client
// configuration file and the menu start-up.
void welcome_new_client();
