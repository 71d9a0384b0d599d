// QuakeWorld entities: baselines, the model and sound precache lists, the
// full and delta entity lists with the dead-body and rocket filters, the
// proxy's own copy of every entity and frame, and the item pickup detection.
#pragma once

#include "core/message.h"
#include "core/types.h"
#include "quakeworld/game_data.h"

// Decodes the 13 baseline bytes at the reader into `entity` (cleared first).
void qw_read_baseline(Message_Reader& r, QW_Entity& entity);

// Applies the fields of one entity delta (after its 2- or 3-byte header) to
// `entity`, the state of `number`, and to the frame's list. model_at gets
// the reader position of the model byte, or stays untouched without one.
// Returns the number of field bytes read.
int qw_read_entity(int flags, int number, Message_Reader& r, QW_Entity& entity, QW_Frame& frame,
                   std::size_t& model_at);

// Whether the entity is a dead body or a gib that the client should not see.
bool qw_is_dead_body(const QW_Entity& entity);

// svc_packetentities (delta false) and svc_deltapacketentities (true), the
// reader on the code: rebuilt into the writer. False when the list cannot be
// read or does not fit (the caller ends the packet).
bool qw_entity_list(Message_Reader& r, Message_Writer& w, bool delta, u32 sequence);

// svc_modellist and svc_soundlist, the reader on the code: recorded and
// copied. False when the message cannot be read or does not fit.
bool qw_model_list(Message_Reader& r, Message_Writer& w);
bool qw_sound_list(Message_Reader& r, Message_Writer& w);

// The model-name row that names an entity: its model's row or, for the
// rows of single skins of that model, the row of its skin (255 for none).
u8 qw_entity_name_row(const QW_Entity& e);

// After a pickup sound: which item vanished next to the player; fires the
// took trigger.
void qw_check_frame_difference();

extern QW_Frame qw_removed_entities;
