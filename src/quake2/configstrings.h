// Quake 2 configstrings: the server's names of models, sounds, images,
// items and player skins. The proxy keeps a copy of each, maps models and
// images onto its model-name table, notes the gib models and the CTF techs,
// adds a sound of its own for the explosion styles, and rewrites the player
// skins so that teammates and enemies wear the skins the player forces.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/types.h"

class Message_Writer;

// Configstring ranges of protocol 34.
inline constexpr int q2_cs_models = 32;
inline constexpr int q2_cs_sounds = 288;
inline constexpr int q2_cs_images = 544;
inline constexpr int q2_cs_items = 1056;
inline constexpr int q2_cs_playerskins = 1312;
inline constexpr int q2_cs_general = 1568;

// Forced skins and configstrings never pass this server bit unless the
// debug switch says so.
inline constexpr u32 q2_flag_no_forced_skins = 1u << 27;

// The sound the proxy adds for the explosion styles.
inline constexpr const char* q2_explosion_sound_name = "weapons/rocklx1a.wav";

// The result of q2_build_skin when a skin is forced: at most 255 characters.
inline constexpr std::size_t new_skin_buffer_size = 256;
extern char new_skin_buffer[new_skin_buffer_size];

// The gib models of Quake 2, whose configstrings the gib filter looks at.
extern const char* const q2_internel_model_names[11];
// The four CTF techs, in the order of tech_configstrings.
extern const char* const q2_tech_names[4];

// The configstring message (index 0 to 2079, text without its zero; the
// whole message as received is message/length) for the current client:
// kept, interpreted, and written to w as it goes to the client (possibly
// with the proxy's explosion sound before it, or a forced skin).
void q2_take_configstring(Message_Writer& w, int index, std::string_view text, const u8* message,
                          std::size_t length);

// Stores the player of a player-skin configstring and returns the text to
// send for it (text itself or new_skin_buffer).
const char* q2_split_skin(u8 slot, const char* text);
// The skin text the client is to see for the slot: a forced one in
// new_skin_buffer, text itself, or null for a null text.
const char* q2_build_skin(u8 slot, const char* text);
// Queues to the client every player-skin configstring whose text to show
// differs from the one last sent.
void q2_check_all_skins();

// The map name of the world model ("maps/<name>.bsp" without folder and
// ending) when it may stand in a file name, else null. In a buffer of its
// own until the next call.
const char* q2_map_for_path();
