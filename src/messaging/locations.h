// Location marks of the current client's map, loaded from and saved to the
// map's .loc file. The loaded files sit in one pool shared by every client
// of the proxy: clients of the same game on the same map share one slot,
// and a mark added or deleted by one of them is there for all.
#pragma once

#include <string>
#include <string_view>

#include "core/types.h"

struct Client_Profile;

// One marked position, in packet coordinates (eighths of a map unit).
struct Location_Mark {
    i16 x;
    i16 y;
    i16 z;
    char* name;  // owned
};

// One loaded .loc file. A slot without a file name is free.
struct Location_File {
    Location_Mark* marks;  // owned, null without marks
    char* file_name;       // owned: the .loc name without directory
    i32 mark_count;
    u8 game;  // the game of the clients sharing it
};

inline constexpr int locations_pool_size = 256;
extern Location_File locations_pool[locations_pool_size];

// The reader takes at most this many characters as one line of a .loc
// file; a longer line is read in pieces of this size.
inline constexpr int loc_line_length = 100;

// A new map for the current client: map is its plain base name as the
// analyser's path guard gives it ("q2dm1" for maps/q2dm1.bsp), or null when
// the server's map name may not name a file. The client leaves its old
// slot, gets map_file_name "<map>.bsp" and loc_file_name "<map>.loc", and
// the load's message is sent to it as a proxy message. With null it stays
// without a location file.
void init_load_loc_file(const char* map);
// Attaches the current client to the pool slot of its game and this .loc
// name (reading the file when no client has it loaded); returns the
// message for the player.
const char* load_loc_file(const char* file_name);
// Writes the marks of the current client's slot to the file (through a
// temporary file and a rename, so a failed write leaves the old file).
void save_loc_file(const char* file_name);
// Appends a mark to the current client's slot; false without a slot, for
// a name that leaves nothing to store, or when memory cannot be had. The
// name is cut at a line end and to what fits one .loc line. With show set
// the mark is shown to the client.
bool add_mark(const char* name, i16 x, i16 y, i16 z, bool show);
// Removes mark index of the current client's slot (an index outside the
// slot's marks does nothing).
void delete_mark(int index);
// Queues a small explosion at mark index for the current client.
void spawn_mark(int index);
// Detaches the profile from its slot; the slot is freed when no other
// client of the table holds it.
void cleanup_locations(Client_Profile* profile);

// The name of the mark nearest the client's origin (the mark's own text);
// without any mark "%l" for a Quake 2 client, "" otherwise.
const char* get_nearest_location_name();
// The index of the nearest mark of the client's map, or -1.
int get_nearest_location_number(i16 x, i16 y, i16 z);
// The name of mark index of the client's map, null for no such mark.
const char* location_mark_name(int index);
// The name of the mark the player points at, or "".
const char* location_pointing();
// The distance of two points.
double get_distance(i16 x1, i16 y1, i16 z1, i16 x2, i16 y2, i16 z2);

// Keeps a copy of the death place in the profile (null: none), so that a
// mark deleted later leaves it intact.
void set_death_location(Client_Profile* profile, const char* name);

// One line of a .loc file as the reader sees it (no line end, CR already
// dropped): true with the mark's position and name for a line of three
// numbers, each followed by one separator character, and a name that is
// not empty.
bool parse_loc_line(std::string_view line, i16& x, i16& y, i16& z, std::string_view& name);
// The .loc line of a mark as the writer writes it, with its line end.
std::string loc_line(i16 x, i16 y, i16 z, const char* name);
