// Team and sound triggers: the trigger aliases the proxy makes the game
// client run (with the Intelli Triggers rule), the Quake 2 took detection,
// the queue of sounds named in team messages and the length of a sound read
// from the game's pak files or a plain sound/*.wav.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/types.h"

// The part of a RIFF/WAVE header the sound length needs.
inline constexpr std::size_t wav_header_size = 36;
struct Wav_File_Header {
    u16 channels;
    u32 samples_per_sec;
    u16 bits_per_sample;
};

// The name of QuakeWorld's base game directory.
inline constexpr const char* qw_base_game_dir = "id1";
// The longest sound name taken from a chat line.
inline constexpr std::size_t sound_name_limit = 63;

// Whether a sound name (from a chat line) is a plain relative sound path:
// letters, digits, '_', '-', '.' and '/', no "..", no leading '/', at most
// sound_name_limit characters. Only such a name is played or looked up.
bool sound_name_safe(std::string_view name);

// Sends a trigger alias ("f_death\n") to the current client as a stufftext;
// with Intelli Triggers on only while a teammate is there to hear it.
void call_team_alias(const char* alias);
// Whether the Intelli Triggers rule lets a team alias through for the
// current client (a teammate is on the server, the game is running).
bool team_alias_wanted();

// Queues a sound for the current client, to be played at the second; an
// unsafe name or an eleventh sound is dropped.
void add_soundtrigger(const char* name, u32 second);
// Plays the current client's due sounds ("play %s\n").
void soundtrigger_control();

// The length of a sound in whole seconds (at least 1), 0 when it cannot be
// found or its header is damaged.
u32 get_sound_file_time(const char* name);
// Looks for the file path in pak0.pak to pak9.pak of the directory (the last
// match wins), then as a plain file; fills the header and returns the file's
// size in bytes, or 0. quakeworld: a missing pak ends the pak search.
u32 get_pak_file_sound_header(const char* directory, const char* path, Wav_File_Header& header, bool quakeworld);

// Once per packet of the relay towards the client: the due sounds once a
// second and a waiting file check answer of this client.
void messaging_packet_step();

// The Quake 2 took detection at the end of a server packet that carried a
// sound on the own player's item channel.
void q2_check_frame_difference();
