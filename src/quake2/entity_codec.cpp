#include "quake2/entity_codec.h"

#include <algorithm>

#include "core/clients.h"
#include "quake2/game_data.h"
#include "quake2/message_lengths.h"
#include "quake2/server_messages.h"

namespace {

// The size a field with a small and a large size bit takes: 1, 2 or 4.
int sized_length(u32 bits, u32 small, u32 large)
{
    const bool s = (bits & small) != 0;
    const bool l = (bits & large) != 0;
    return (s && l) ? 4 : (s ? 1 : (l ? 2 : 0));
}

u32 read_sized(Message_Reader& r, int length, u32 value)
{
    switch (length) {
    case 1: return static_cast<u32>(r.read_byte());
    case 2: return static_cast<u32>(r.read_ushort());
    case 4: return static_cast<u32>(r.read_long());
    default: return value;
    }
}

void write_sized(Message_Writer& w, int length, u32 value)
{
    switch (length) {
    case 1: w.write_byte(static_cast<int>(value & 0xFF)); break;
    case 2: w.write_short(static_cast<int>(value & 0xFFFF)); break;
    case 4: w.write_long(static_cast<i32>(value)); break;
    default: break;
    }
}

// The more-bits chain that the set bits need, and the 16-bit number flag
// for numbers above 255, so that a header always announces what follows.
u32 complete_header(u32 bits, u16 number)
{
    if (number > 255)
        bits |= q2_u_number16;
    if (bits & 0xFF000000u)
        bits |= q2_u_morebits3;
    if (bits & 0x00FF0000u)
        bits |= q2_u_morebits2;
    if (bits & 0x0000FF00u)
        bits |= q2_u_morebits1;
    return bits;
}

int header_length(u32 bits)
{
    int n = 1;
    if (bits & q2_u_morebits1)
        ++n;
    if ((bits & q2_u_morebits1) && (bits & q2_u_morebits2))
        ++n;
    if ((bits & q2_u_morebits1) && (bits & q2_u_morebits2) && (bits & q2_u_morebits3))
        ++n;
    return n + ((bits & q2_u_number16) ? 2 : 1);
}

int entity_length(u32 bits)
{
    return header_length(bits) + q2_entity_fields_length(bits);
}

void write_header(Message_Writer& w, u32 bits, u16 number)
{
    w.write_byte(static_cast<int>(bits & 0xFF));
    if (bits & q2_u_morebits1) {
        w.write_byte(static_cast<int>((bits >> 8) & 0xFF));
        if (bits & q2_u_morebits2) {
            w.write_byte(static_cast<int>((bits >> 16) & 0xFF));
            if (bits & q2_u_morebits3)
                w.write_byte(static_cast<int>((bits >> 24) & 0xFF));
        }
    }
    if (bits & q2_u_number16)
        w.write_short(number);
    else
        w.write_byte(number & 0xFF);
}

// The fields that bits announce, in the order of the protocol. A frame
// announced by both frame bits takes both of its forms.
void write_fields(Message_Writer& w, u32 bits, const Q2_Entity& e, u32 effects)
{
    if (bits & q2_u_model)
        w.write_byte(e.modelindex[0]);
    if (bits & q2_u_model2)
        w.write_byte(e.modelindex[1]);
    if (bits & q2_u_model3)
        w.write_byte(e.modelindex[2]);
    if (bits & q2_u_model4)
        w.write_byte(e.modelindex[3]);
    if (bits & q2_u_frame8)
        w.write_byte(e.frame & 0xFF);
    if (bits & q2_u_frame16)
        w.write_short(e.frame);
    write_sized(w, sized_length(bits, q2_u_skin8, q2_u_skin16), e.skinnum);
    write_sized(w, sized_length(bits, q2_u_effects8, q2_u_effects16), effects);
    write_sized(w, sized_length(bits, q2_u_renderfx8, q2_u_renderfx16), e.renderfx);
    if (bits & q2_u_origin1)
        w.write_short(e.origin[0]);
    if (bits & q2_u_origin2)
        w.write_short(e.origin[1]);
    if (bits & q2_u_origin3)
        w.write_short(e.origin[2]);
    if (bits & q2_u_angle1)
        w.write_byte(e.angles[0]);
    if (bits & q2_u_angle2)
        w.write_byte(e.angles[1]);
    if (bits & q2_u_angle3)
        w.write_byte(e.angles[2]);
    if (bits & q2_u_oldorigin)
        for (i16 v : e.old_origin)
            w.write_short(v);
    if (bits & q2_u_sound)
        w.write_byte(e.sound);
    if (bits & q2_u_event)
        w.write_byte(e.event);
    if (bits & q2_u_solid)
        w.write_short(e.solid);
}

// Clears field when the entity's value equals the baseline's.
template <typename T>
void drop_if_equal(u32& bits, u32 field, const T& value, const T& base)
{
    if (value == base)
        bits &= ~field;
}

} // namespace

u32 q2_filter_effects(u32 effects)
{
    if (q2 == nullptr || (q2->server_flags & q2_flag_no_effect_filter) != 0)
        return effects;
    u32 v = effects & q2->effects_mask;
    if (q2->settings.rocket2grenade == 1 && (v & q2_ef_rocket) != 0)
        v = (v & ~q2_ef_rocket) | q2_ef_grenade;
    return v;
}

int q2_read_entity(u32 bits, u8* data, std::size_t size, Q2_Entity& e, bool baseline)
{
    Message_Reader r(data, size);
    if (bits & q2_u_model)
        e.modelindex[0] = static_cast<u8>(r.read_byte());
    if (bits & q2_u_model2)
        e.modelindex[1] = static_cast<u8>(r.read_byte());
    if (bits & q2_u_model3)
        e.modelindex[2] = static_cast<u8>(r.read_byte());
    if (bits & q2_u_model4)
        e.modelindex[3] = static_cast<u8>(r.read_byte());
    if (bits & q2_u_frame8)
        e.frame = static_cast<u16>(r.read_byte());
    if (bits & q2_u_frame16)
        e.frame = static_cast<u16>(r.read_ushort());
    e.skinnum = read_sized(r, sized_length(bits, q2_u_skin8, q2_u_skin16), e.skinnum);
    const std::size_t effects_at = r.position();
    const int effects_length = sized_length(bits, q2_u_effects8, q2_u_effects16);
    e.effects = read_sized(r, effects_length, e.effects);
    if (effects_length > 0 && !r.bad()) {
        // The filtered value has no bit above the bytes it came in: the mask
        // only clears bits, and the grenade trail lies in the lowest byte.
        Message_Writer in_place(data + effects_at, static_cast<std::size_t>(effects_length));
        write_sized(in_place, effects_length, q2_filter_effects(e.effects));
    }
    e.renderfx = read_sized(r, sized_length(bits, q2_u_renderfx8, q2_u_renderfx16), e.renderfx);
    if (bits & q2_u_origin1)
        e.origin[0] = static_cast<i16>(r.read_short());
    if (bits & q2_u_origin2)
        e.origin[1] = static_cast<i16>(r.read_short());
    if (bits & q2_u_origin3)
        e.origin[2] = static_cast<i16>(r.read_short());
    if (bits & q2_u_angle1)
        e.angles[0] = static_cast<u8>(r.read_byte());
    if (bits & q2_u_angle2)
        e.angles[1] = static_cast<u8>(r.read_byte());
    if (bits & q2_u_angle3)
        e.angles[2] = static_cast<u8>(r.read_byte());
    if (bits & q2_u_oldorigin)
        for (i16& v : e.old_origin)
            v = static_cast<i16>(r.read_short());
    // A looping sound stays until an update changes it, as the game keeps
    // it; the event is one-shot.
    if (bits & q2_u_sound)
        e.sound = static_cast<u8>(r.read_byte());
    e.event = (bits & q2_u_event) ? static_cast<u8>(r.read_byte()) : 0;
    if (bits & q2_u_solid)
        e.solid = static_cast<u16>(r.read_ushort());
    if (baseline)
        e.baseline_bits = bits;
    else
        e.delta_bits |= bits;
    return r.bad() ? -1 : static_cast<int>(r.position());
}

int q2_write_baseline_entity(const Q2_Entity& e, u16 number, Message_Writer& w)
{
    const u32 bits = complete_header(e.baseline_bits, number);
    const int length = entity_length(bits);
    if (w.room() < static_cast<std::size_t>(length))
        return -1;
    write_header(w, bits, number);
    write_fields(w, bits, e, e.effects);
    return length;
}

int q2_write_packet_entity(u16 number, Message_Writer& w, bool unfiltered)
{
    if (q2 == nullptr || number >= q2_entity_slots)
        return -1;
    Q2_Entity& e = q2->entities[number];
    const Q2_Entity& b = q2->baselines[number];
    // A listed entity is never sent as a removal: a client drops the
    // connection on a removal it has no entity for.
    u32 bits = complete_header(e.delta_bits & ~q2_u_remove, number);
    const u32 header = bits & (q2_u_morebits1 | q2_u_morebits2 | q2_u_morebits3 | q2_u_number16);
    const u32 frame_bits = q2_u_frame8 | q2_u_frame16;
    const u32 skin_bits = q2_u_skin8 | q2_u_skin16;
    const u32 effects_bits = q2_u_effects8 | q2_u_effects16;
    const u32 renderfx_bits = q2_u_renderfx8 | q2_u_renderfx16;
    drop_if_equal(bits, q2_u_model, e.modelindex[0], b.modelindex[0]);
    drop_if_equal(bits, q2_u_model3, e.modelindex[2], b.modelindex[2]);
    drop_if_equal(bits, q2_u_model4, e.modelindex[3], b.modelindex[3]);
    drop_if_equal(bits, frame_bits, e.frame, b.frame);
    drop_if_equal(bits, skin_bits, e.skinnum, b.skinnum);
    drop_if_equal(bits, effects_bits, e.effects, b.effects);
    drop_if_equal(bits, renderfx_bits, e.renderfx, b.renderfx);
    drop_if_equal(bits, q2_u_origin1, e.origin[0], b.origin[0]);
    drop_if_equal(bits, q2_u_origin2, e.origin[1], b.origin[1]);
    drop_if_equal(bits, q2_u_origin3, e.origin[2], b.origin[2]);
    drop_if_equal(bits, q2_u_angle1, e.angles[0], b.angles[0]);
    drop_if_equal(bits, q2_u_angle2, e.angles[1], b.angles[1]);
    drop_if_equal(bits, q2_u_angle3, e.angles[2], b.angles[2]);
    if (std::equal(std::begin(e.old_origin), std::end(e.old_origin), std::begin(b.old_origin)))
        bits &= ~q2_u_oldorigin;
    drop_if_equal(bits, q2_u_event, e.event, b.event);
    drop_if_equal(bits, q2_u_solid, e.solid, b.solid);
    // The chain stays as reserved, so the header keeps its length.
    bits |= header;
    const int length = entity_length(bits);
    if (w.room() < static_cast<std::size_t>(length))
        return -1;
    write_header(w, bits, number);
    write_fields(w, bits, e, unfiltered ? e.effects : q2_filter_effects(e.effects));
    if (bits & q2_u_event)
        e.event = 0;
    e.delta_bits = bits;
    return length;
}

int q2_write_entity_removal(u16 number, Message_Writer& w)
{
    const u32 bits = complete_header(q2_u_remove, number);
    const int length = header_length(bits);
    if (w.room() < static_cast<std::size_t>(length))
        return -1;
    write_header(w, bits, number);
    return length;
}

void set_effects_mask()
{
    if (q2 == nullptr)
        return;
    u32 mask = 0xFFFFFFFFu;
    if (q2->settings.rockettrail == 0)
        mask &= ~q2_ef_rocket;
    if (q2->settings.grenadetrail == 0)
        mask &= ~q2_ef_grenade;
    if (q2->settings.blastertrail == 0)
        mask &= ~q2_ef_blaster;
    q2->effects_mask = mask;
}

bool q2_frame_has(const Q2_Frame& f, u16 number)
{
    const u16* end = f.entities + f.count;
    return std::binary_search(f.entities, end, number);
}

void q2_frame_add(Q2_Frame& f, u16 number)
{
    if (f.count >= q2_entity_slots)
        return;
    u16* end = f.entities + f.count;
    u16* at = std::lower_bound(f.entities, end, number);
    if (at != end && *at == number)
        return;
    std::copy_backward(at, end, end + 1);
    *at = number;
    ++f.count;
}

void q2_frame_remove(Q2_Frame& f, u16 number)
{
    u16* end = f.entities + f.count;
    u16* at = std::lower_bound(f.entities, end, number);
    if (at == end || *at != number)
        return;
    q2_frame_withhold(f, number, false);
    std::copy(at + 1, end, at);
    --f.count;
}

void q2_frame_clear(Q2_Frame& f)
{
    f.count = 0;
    f.withheld_count = 0;
    std::fill(std::begin(f.withheld), std::end(f.withheld), u8{0});
}

bool q2_frame_withheld(const Q2_Frame& f, u16 number)
{
    return number < q2_entity_slots && (f.withheld[number >> 3] & (1u << (number & 7))) != 0;
}

void q2_frame_withhold(Q2_Frame& f, u16 number, bool withheld)
{
    if (number >= q2_entity_slots || q2_frame_withheld(f, number) == withheld)
        return;
    if (withheld && !q2_frame_has(f, number))
        return;
    const u8 bit = static_cast<u8>(1u << (number & 7));
    if (withheld) {
        f.withheld[number >> 3] = static_cast<u8>(f.withheld[number >> 3] | bit);
        ++f.withheld_count;
    } else {
        f.withheld[number >> 3] = static_cast<u8>(f.withheld[number >> 3] & ~bit);
        --f.withheld_count;
    }
}
