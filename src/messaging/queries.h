// Chat queries ("p_" and "f_" keywords after the colon of a chat line) that
// another player asks of this player's proxy, answered with a say, and the
// modified-file check: the player's own game files against the checksums of
// the game's data as shipped, run in a thread of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <string>

#include "core/types.h"

// One row of a file check table: the file name (stored scrambled), the
// expected CRC and up to two accepted alternatives (0 none).
struct ModelCrcCheckTable {
    char name[48];
    u32 crc;
    u32 alternative1;
    u32 alternative2;
};

// The seven file check tables (the two map tables use name and CRC only).
struct Modified_Tables {
    std::span<const ModelCrcCheckTable> q2_standard_models, q2_standard_skins, q2_ctf_models, q2_ra2_models,
        q2_standard_maps, qw_standard_models, qw_standard_maps;
};
// The tables the check uses; the program's own by default.
extern const Modified_Tables* modified_tables;
extern const Modified_Tables builtin_modified_tables;

// The one-byte key of the scrambled names and the fixed start values.
inline constexpr u8 filename_key = 0x5A;
inline constexpr u32 file_crc_start = 0xFFFFFFFFu;
inline constexpr u32 server_crc_start = 0x57583250u;
inline constexpr u32 server_crc_no_hostname = 0x4E4F4E45u;

// Queries answered per client: one in this many seconds plus one.
inline constexpr u32 query_interval = 10;

// The query text after "p_" or "f_" of a chat line of the current client,
// with the talker's player slot (-1 unknown).
void handle_chat_query(const char* query, int talker_slot);

// The name of a table row (at most its 48 bytes), unscrambled into
// decoded_filename.
inline constexpr std::size_t decoded_filename_size = 256;
extern char decoded_filename[decoded_filename_size];
const char* decode_filename(const char* scrambled);

// What one check examines, copied in the main thread before the thread
// starts, so that the thread never reads a client profile.
struct Modified_Job {
    u32 client_id = 0;
    u8 game = 0;          // 0 QuakeWorld, 1 Quake 2
    u8 mode = 0;          // 0 to 5
    i32 add = 0;          // the number given with "+", 0 none
    std::string game_dir;     // the installation directory
    std::string config_dir;   // its base game folder
    std::string gamedir;      // the client's game directory ("" none or unfit for a path)
    std::string map;          // the map's base name ("" none or unfit for a path)
    std::string hostname;
    u32 server_value = 0;     // QuakeWorld fpd or Quake 2 server_flags
    bool have_hostname = false;
};

// The check's state shared with its thread.
inline constexpr std::size_t modified_buffer_size = 1024;
extern char modified_buffer[modified_buffer_size];
extern std::atomic<u8> modified_in_progress;
extern std::atomic<u8> modified_ready;
extern std::atomic<u8> modified_done;
extern u8 modified_vidrestart;
extern u32 modified_client_id;  // the client the answer belongs to
extern const char* failed_log_name;

// Whether a file exists in the directory's paks or as a plain file, with
// the CRC of its bytes.
bool check_pak_crc(const char* directory, const char* path, u32& crc, bool quakeworld);
// The same over the client's game directories of the job.
bool check_file_crc(const Modified_Job& job, const char* path, u32& crc);
// The check itself (the thread's body), run on its own copy of the job.
void modified_check(Modified_Job job);
// Says a waiting answer when the current client is the one it belongs to.
void say_modified_answer();
// The server checksum of a job's server texts.
u32 server_checksum(const Modified_Job& job);
