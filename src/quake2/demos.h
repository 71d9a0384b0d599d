// Quake 2 demo recording: a file the game's own demo player can play. The
// opening blocks are built from what the proxy keeps of the connection
// (serverdata, configstrings, baselines, one complete frame); after them
// every server packet of the relayed connection follows as a block of its
// own. One recording at a time for the whole proxy.
//
// File format (little-endian): blocks of [i32 length][length bytes of
// server messages], ending with the length -1. The game's demo reader
// refuses a block longer than 1400 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/types.h"

struct Client_Profile;

inline constexpr std::size_t demo_block_limit = 1400;
// The opening blocks are closed at this fill, as the game's own recorder
// does, leaving room for one more small message.
inline constexpr u32 demo_opening_limit = 1384;

// Starts a recording of the current client (client, q2): with a name, the
// file record_dir/name, without one the next free demo_N.dm2. False when a
// recording runs already, the name is refused or the file cannot be made.
bool record_demo(const char* name);
// Ends the running recording (the end marker -1, the file closed); false
// when none runs.
bool stop_demo();
bool demo_recording();
// Whether the running recording is of the current client's connection.
bool demo_records_current();

// A demo name typed by a player: a plain file name without folders, "..",
// a drive or an absolute path.
bool demo_name_is_plain(std::string_view name);
// The path record_demo would open for a name (null for the numbered one)
// of the current client: never an existing file. Empty when the name is
// refused.
std::string demo_path_for(const char* name);

// One configstring or baseline message of the current client at block +
// used; false when it does not fit (the caller writes the block and calls
// again with the same index on an empty one). True also when there was
// nothing to append. A configstring that cannot fit even an empty block is
// cut to what fits, with a line on the console.
bool demo_write_configstring(u8* block, u32& used, int index);
bool demo_write_baseline(u8* block, u32& used, int index);

// The recording of one server packet, driven by the analyser: every
// message it has read whole (code and bytes as received, after the in-place
// effect filters) is taken, except the proxy link codes; at the end of the
// packet the messages go to the file as blocks of at most 1400 bytes, split
// only between messages and never inside a frame with its player state and
// entities. A frame compressed against a frame older than the recording's
// first one names that first one instead.
void demo_begin_packet();
void demo_take_message(int code, const u8* message, std::size_t length);
void demo_end_packet();

// Stops the recording with the recorder's "recording stopped ...\n" when
// the current client is the recorder and has left its server.
void demo_check_connection();
// A client leaves the table: its recording ends, its demo name is freed.
void demo_client_removed(Client_Profile* profile);
