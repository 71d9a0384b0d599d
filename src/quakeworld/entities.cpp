#include "quakeworld/entities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/clients.h"
#include "core/common.h"
#include "core/queues.h"
#include "quakeworld/model_names.h"
#include "messaging/locations.h"
#include "messaging/triggers.h"
#include "quakeworld/game_data.h"

QW_Frame qw_removed_entities;

namespace {

// Entity delta flags (the second byte of flags follows with 0x8000).
enum : int {
    u_origin1 = 0x0200,
    u_origin2 = 0x0400,
    u_origin3 = 0x0800,
    u_angle2 = 0x1000,
    u_frame = 0x2000,
    u_remove = 0x4000,
    u_moreBits = 0x8000,
    u_angle1 = 0x0001,
    u_angle3 = 0x0002,
    u_model = 0x0004,
    u_colormap = 0x0008,
    u_skin = 0x0010,
    u_effects = 0x0020,
};

int find_in_frame(const QW_Frame& f, int number)
{
    for (int i = 0; i < f.count && i < qw_max_frame_entities; ++i)
        if (f.entities[i] == number)
            return i;
    return -1;
}

bool is_internal_model(int model, QW_Internal_Model which)
{
    u8 known = qw->internal_models[which];
    return known != qw_no_entry && model == known;
}

// The row of the model-name table that names a model of the current map.
u8 find_model_row(const char* name)
{
    return model_name_row(qw_model_names, qw_model_name_number, client->gamedir, name);
}

// The row of the model an entity shows, 255 for none.
u8 entity_model_row(const QW_Entity& e)
{
    if (e.modelindex == 0)
        return qw_no_entry;
    return qw->model_rows[e.modelindex - 1];
}

// The row that names an entity: its model's row, or, when the rows of that
// model stand for single skins (the armour colours), the first row of the
// group for the entity's skin. A row for any skin ends the group, and so does
// the last row; a skin without a row of its own keeps the model's row.
u8 entity_name_row(const QW_Entity& e)
{
    const u8 row = entity_model_row(e);
    if (row == qw_no_entry || qw_model_names[row].skin == 255)
        return row;
    for (int i = row; i < model_name_rows - 1; ++i) {
        if (qw_model_names[i].skin == e.skinnum)
            return static_cast<u8>(i);
        if (qw_model_names[i].skin == 255)
            break;
    }
    return row;
}

void queue_setinfo_to_server(const char* key, const char* value)
{
    char line[300];
    std::snprintf(line, sizeof line, "setinfo %s %s\n", key, value);
    u8 record[320];
    Message_Writer w(record, sizeof record);
    w.write_byte(4);
    w.write_string(line);
    if (!w.overflowed())
        add_to_server(client, record, static_cast<u16>(w.size()));
}

// Walks the names of a precache list; record(index, name) for each index
// below 256. Leaves the reader behind the next-index byte and returns it,
// or -1 when the message cannot be read.
template <typename Record>
int walk_list(Message_Reader& r, Record record)
{
    r.read_byte();  // code
    int index = r.read_byte();
    while (true) {
        std::string_view name = r.read_string();
        if (r.bad())
            return -1;
        if (name.empty())
            break;
        if (index < qw_max_precache)
            record(index, name);
        ++index;
    }
    int next = r.read_byte();
    return r.bad() ? -1 : next;
}

void store_name(char** field, std::string_view name)
{
    own_free(field);
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, name.data(), name.size());
        copy[name.size()] = 0;
    }
    *field = copy;
}

} // namespace

u8 qw_entity_name_row(const QW_Entity& e)
{
    return entity_name_row(e);
}


void qw_read_baseline(Message_Reader& r, QW_Entity& e)
{
    e = QW_Entity{};
    e.modelindex = static_cast<u8>(r.read_byte());
    e.frame = static_cast<u8>(r.read_byte());
    e.colormap = static_cast<u8>(r.read_byte());
    e.skinnum = static_cast<u8>(r.read_byte());
    for (int i = 0; i < 3; ++i) {
        e.origin[i] = static_cast<i16>(r.read_short());
        e.angles[i] = static_cast<u8>(r.read_byte());
    }
}

namespace {

// The body of qw_read_entity, inlined into the entity list's loop so that
// the loop's copy of the reader stays in registers.
[[gnu::always_inline]] inline int read_entity(int flags, int number, Message_Reader& r, QW_Entity& e, QW_Frame& frame,
                                              std::size_t& model_at)
{
    int at = find_in_frame(frame, number);
    if ((flags & u_remove) == 0) {
        if (at < 0) {
            if (frame.count < qw_max_frame_entities)
                frame.entities[frame.count++] = static_cast<u16>(number);
            e = qw->baselines[number];
        }
    } else if (at >= 0) {
        for (int i = at; i + 1 < frame.count; ++i)
            frame.entities[i] = frame.entities[i + 1];
        --frame.count;
    }
    std::size_t start = r.position();
    if (flags & u_model) {
        model_at = r.position();
        e.modelindex = static_cast<u8>(r.read_byte());
    }
    if (flags & u_frame)
        e.frame = static_cast<u8>(r.read_byte());
    if (flags & u_colormap)
        e.colormap = static_cast<u8>(r.read_byte());
    if (flags & u_skin)
        e.skinnum = static_cast<u8>(r.read_byte());
    if (flags & u_effects)
        e.effects = static_cast<u8>(r.read_byte());
    if (flags & u_origin1)
        e.origin[0] = static_cast<i16>(r.read_short());
    if (flags & u_angle1)
        e.angles[0] = static_cast<u8>(r.read_byte());
    if (flags & u_origin2)
        e.origin[1] = static_cast<i16>(r.read_short());
    if (flags & u_angle2)
        e.angles[1] = static_cast<u8>(r.read_byte());
    if (flags & u_origin3)
        e.origin[2] = static_cast<i16>(r.read_short());
    if (flags & u_angle3)
        e.angles[2] = static_cast<u8>(r.read_byte());
    return static_cast<int>(r.position() - start);
}

} // namespace

int qw_read_entity(int flags, int number, Message_Reader& r, QW_Entity& e, QW_Frame& frame, std::size_t& model_at)
{
    return read_entity(flags, number, r, e, frame, model_at);
}

bool qw_is_dead_body(const QW_Entity& e)
{
    if (!qw->settings.deadbodyfilter)
        return false;
    for (QW_Internal_Model m : {qw_model_player_head, qw_model_gib1, qw_model_gib2, qw_model_gib3})
        if (is_internal_model(e.modelindex, m))
            return true;
    return qw->fortress == 0 && is_internal_model(e.modelindex, qw_model_player);
}

namespace {

[[gnu::always_inline]] inline bool read_entity_list(Message_Reader& r, Message_Writer& w, bool delta, u32 sequence)
{
    const u8 slot = static_cast<u8>(sequence & 0xFF);
    QW_Frame& frame = qw->frames[slot];
    w.write_byte(r.read_byte());
    if (delta) {
        // The frame it is relative to, in the server's numbers; the client
        // names its frames by the shifted sequence.
        int from = r.read_byte();
        w.write_byte(static_cast<int>((static_cast<u32>(from) + client->sequence_offset) & 0xFF));
        if (r.bad())
            return false;
        if (from != slot) {
            // Only the entities the frame holds: the frames of 256 packets
            // are far apart in memory, and the rest of a list is unused.
            const QW_Frame& base = qw->frames[from];
            frame.count = base.count;
            std::copy_n(base.entities, std::min<int>(base.count, qw_max_frame_entities), frame.entities);
        }
    } else {
        frame.count = 0;
    }
    const bool grenades = qw->settings.rocket2grenade && qw->internal_models[qw_model_rocket] != qw_no_entry &&
                          qw->internal_models[qw_model_grenade] != qw_no_entry;
    while (true) {
        std::size_t start = r.position();
        int word = r.read_ushort();
        if (r.bad())
            return false;
        if (word == 0)
            break;
        int number = word & 0x1FF;
        int flags = word & 0xFE00;
        if (flags & u_moreBits)
            flags |= r.read_byte();
        std::size_t model_at = 0;
        bool has_model = (flags & u_model) != 0;
        QW_Entity& e = qw->entities[number];
        read_entity(flags, number, r, e, frame, model_at);
        if (r.bad())
            return false;
        if (qw_is_dead_body(e)) {
            if (delta)
                w.write_short(number | u_remove);
            continue;
        }
        std::size_t out = w.size();
        w.write_data(r.data() + start, r.position() - start);
        if (has_model && grenades && !w.overflowed() && e.modelindex == qw->internal_models[qw_model_rocket])
            w.data()[out + (model_at - start)] = qw->internal_models[qw_model_grenade];
    }
    qw->previous_frame_slot = qw->frame_slot;
    qw->frame_slot = slot;
    w.write_short(0);
    return !w.overflowed();
}

} // namespace

bool qw_entity_list(Message_Reader& reader, Message_Writer& writer, bool delta, u32 sequence)
{
    // Read and written through copies the compiler keeps in registers: every
    // byte stored into an entity or the packet would otherwise make it load
    // the positions of the caller's reader and writer again.
    Message_Reader r = reader;
    Message_Writer w = writer;
    const bool ok = read_entity_list(r, w, delta, sequence);
    reader = r;
    writer = w;
    return ok;
}

bool qw_model_list(Message_Reader& r, Message_Writer& w)
{
    std::size_t start = r.position();
    int next = walk_list(r, [](int index, std::string_view name) {
        store_name(&qw->model_names[index], name);
        if (index == 0)
            qw->map_path_safe = name.starts_with("maps/") && qw_path_part_safe(name.substr(5)) ? 1 : 0;
        if (qw->model_names[index] == nullptr)
            return;
        u8 row = find_model_row(qw->model_names[index]);
        if (row != qw_no_entry)
            qw->model_rows[index] = row;
        if (index + 1 >= qw_no_entry)
            return;
        for (std::size_t i = 0; i < qw_internel_model_names.size(); ++i) {
            if (name == qw_internel_model_names[i]) {
                qw->internal_models[i] = static_cast<u8>(index + 1);
                break;
            }
        }
    });
    if (next < 0)
        return false;
    w.write_data(r.data() + start, r.position() - start);
    if (w.overflowed())
        return false;
    if (next == 0 && qw->model_names[0] != nullptr) {
        if (qw->pmodel != nullptr)
            queue_setinfo_to_server("pmodel", qw->pmodel);
        if (qw->emodel != nullptr)
            queue_setinfo_to_server("emodel", qw->emodel);
        // The map's location file: its name comes from the map's name only
        // once the analyser's guard has found it fit for a path.
        init_load_loc_file(qw_map_for_path());
    }
    return true;
}

bool qw_sound_list(Message_Reader& r, Message_Writer& w)
{
    std::size_t start = r.position();
    int next = walk_list(r, [](int index, std::string_view name) {
        store_name(&qw->sound_names[index], name);
        if (index + 1 >= qw_no_entry)
            return;
        for (std::size_t i = 0; i < qw_internel_sound_names.size(); ++i) {
            if (name == qw_internel_sound_names[i]) {
                qw->internal_sounds[i] = static_cast<u8>(index + 1);
                break;
            }
        }
    });
    if (next < 0)
        return false;
    w.write_data(r.data() + start, r.position() - start);
    return !w.overflowed();
}

void qw_check_frame_difference()
{
    qw_removed_entities.count = 0;
    const QW_Frame& previous = qw->frames[qw->previous_frame_slot];
    const QW_Frame& current = qw->frames[qw->frame_slot];
    for (int i = 0; i < previous.count && i < qw_max_frame_entities; ++i) {
        int number = previous.entities[i];
        if (number >= qw_max_entities)
            continue;
        u8 row = entity_model_row(qw->entities[number]);
        if (row == qw_no_entry || qw_model_names[row].model == nullptr)
            continue;
        if (find_in_frame(current, number) < 0 && qw_removed_entities.count < qw_max_frame_entities)
            qw_removed_entities.entities[qw_removed_entities.count++] = static_cast<u16>(number);
    }
    if (qw_removed_entities.count == 0)
        return;
    double best = 196608.0;
    int pick = qw_removed_entities.entities[0];
    for (int i = 0; i < qw_removed_entities.count; ++i) {
        const QW_Entity& e = qw->entities[qw_removed_entities.entities[i]];
        double dx = e.origin[0] - client->origin[0];
        double dy = e.origin[1] - client->origin[1];
        double dz = e.origin[2] - client->origin[2];
        double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (d < best) {
            best = d;
            pick = qw_removed_entities.entities[i];
        }
    }
    // The item's names come from the row of its model and skin.
    u8 row = entity_name_row(qw->entities[pick]);
    qw_correct_model_nr = row;
    client->took_item_long = qw_model_names[row].long_name;
    client->took_item_short = qw_model_names[row].short_name;
    if (client->settings.tooktrigger && qw_model_names[row].took != 0) {
        call_team_alias("f_took\n");
        client->took_trigger_item = client->took_item_short;
    }
}
