// The Quake 2 (protocol 34) entity codec: an entity update read into the
// proxy's copy of the entity, an entity written against its baseline, and
// the effect filters that work inside both. Also the frames: the entity
// numbers of each of the last 16 frames the server sent.
#pragma once

#include <cstddef>

#include "core/message.h"
#include "core/types.h"

inline constexpr int q2_frame_slots = 16;
inline constexpr int q2_entity_slots = 1024;

// One entity state as the client would hold it.
struct Q2_Entity {
    u32 delta_bits;     // update bits since the entity entered the frame list
    u32 baseline_bits;  // the bits of its spawnbaseline message
    u8 modelindex[4];   // model, model 2, model 3, model 4
    u16 frame;
    u32 effects;        // as received, before any filter
    u32 renderfx;
    u32 skinnum;
    i16 origin[3];      // 1/8 units
    i16 old_origin[3];
    u8 angles[3];
    u8 sound;           // 0 unless the update carries one
    u8 event;           // 0 unless the update carries one; cleared once written
    u16 solid;
};

// The entity numbers of one frame, in ascending order as protocol 34
// requires: the client merges a compressed frame by walking two sorted lists.
// The withheld ones are in the server's list but were never sent to the
// client (its gib and dead-body filters): the client's own list of the frame
// is the list without them, and the next frame compressed against this one
// starts from that.
struct Q2_Frame {
    u32 serverframe;
    u16 count;
    u16 entities[q2_entity_slots];
    u16 withheld_count;
    u8 withheld[q2_entity_slots / 8];
};

// Update bits of protocol 34.
inline constexpr u32 q2_u_origin1 = 1u << 0;
inline constexpr u32 q2_u_origin2 = 1u << 1;
inline constexpr u32 q2_u_angle2 = 1u << 2;
inline constexpr u32 q2_u_angle3 = 1u << 3;
inline constexpr u32 q2_u_frame8 = 1u << 4;
inline constexpr u32 q2_u_event = 1u << 5;
inline constexpr u32 q2_u_origin3 = 1u << 9;
inline constexpr u32 q2_u_angle1 = 1u << 10;
inline constexpr u32 q2_u_model = 1u << 11;
inline constexpr u32 q2_u_renderfx8 = 1u << 12;
inline constexpr u32 q2_u_effects8 = 1u << 14;
inline constexpr u32 q2_u_skin8 = 1u << 16;
inline constexpr u32 q2_u_frame16 = 1u << 17;
inline constexpr u32 q2_u_renderfx16 = 1u << 18;
inline constexpr u32 q2_u_effects16 = 1u << 19;
inline constexpr u32 q2_u_model2 = 1u << 20;
inline constexpr u32 q2_u_model3 = 1u << 21;
inline constexpr u32 q2_u_model4 = 1u << 22;
inline constexpr u32 q2_u_oldorigin = 1u << 24;
inline constexpr u32 q2_u_skin16 = 1u << 25;
inline constexpr u32 q2_u_sound = 1u << 26;
inline constexpr u32 q2_u_solid = 1u << 27;

// Effect bits the trail filters touch.
inline constexpr u32 q2_ef_blaster = 0x08;
inline constexpr u32 q2_ef_rocket = 0x10;
inline constexpr u32 q2_ef_grenade = 0x20;

// Reads the fields that bits announce from data[0..size) (the bytes behind
// the entity header) into e and returns how many bytes they took, or -1
// when they run past size (e is then partly updated). A baseline sets the
// entity's baseline_bits, an update adds to its delta_bits. The effects
// bytes of data are filtered in place, so that what is copied on (and what
// a recording stores) carries the filtered effects while e keeps the real
// ones.
int q2_read_entity(u32 bits, u8* data, std::size_t size, Q2_Entity& e, bool baseline);

// Header, number and fields of e exactly as its spawnbaseline announced
// them. Returns the bytes written, or -1 (nothing written) when w is full.
int q2_write_baseline_entity(const Q2_Entity& e, u16 number, Message_Writer& w);

// Entity number of q2->entities as a delta against its baseline: fields
// equal to the baseline are left out (their bits cleared and stored back),
// an event goes once. The effects are filtered unless unfiltered is set.
// Returns the bytes written, or -1 (nothing written, nothing changed) when
// the number is out of range or w is full.
int q2_write_packet_entity(u16 number, Message_Writer& w, bool unfiltered);

// q2->effects_mask from the client's trail settings.
void set_effects_mask();

// The effects a client is to see: masked and, with rocket2grenade, the
// rocket trail drawn as a grenade trail. Unchanged when the server forbids
// effect filtering.
u32 q2_filter_effects(u32 effects);

// An entity removal: its header with the remove bit and its number.
// Returns the bytes written, or -1 (nothing written) when w is full.
int q2_write_entity_removal(u16 number, Message_Writer& w);

// Frame lists: whether number is in the list, and adding and taking out a
// number in its sorted place. Adding to a full list or a number already in
// it changes nothing; taking a number out also ends its withholding.
bool q2_frame_has(const Q2_Frame& f, u16 number);
void q2_frame_add(Q2_Frame& f, u16 number);
void q2_frame_remove(Q2_Frame& f, u16 number);
// An empty list (no entity, none withheld).
void q2_frame_clear(Q2_Frame& f);
// Whether a listed number was withheld from the client, and marking it so
// (a number outside the list is never marked).
bool q2_frame_withheld(const Q2_Frame& f, u16 number);
void q2_frame_withhold(Q2_Frame& f, u16 number, bool withheld);
// Whether the client holds number in its list of the frame.
inline bool q2_frame_sent(const Q2_Frame& f, u16 number)
{
    return q2_frame_has(f, number) && !q2_frame_withheld(f, number);
}
