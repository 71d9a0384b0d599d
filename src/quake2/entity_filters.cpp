#include "quake2/entity_filters.h"

#include "core/clients.h"
#include "quake2/configstrings.h"
#include "quake2/game_data.h"
#include "quake2/server_messages.h"

namespace {

bool gib_model(u8 model)
{
    if (model == 0)
        return false;
    for (u16 index : q2->gib_configstrings)
        if (index >= q2_cs_models && index < q2_cs_sounds && index - q2_cs_models == model)
            return true;
    return false;
}

// Runs write (which returns the bytes it wrote, or -1 for none) on w with
// no more than room bytes to spare; the bytes written come off room.
template <typename Write>
int write_within(std::size_t& room, Message_Writer& w, Write write)
{
    if (w.overflowed())
        return -1;
    const std::size_t capacity = w.size() + room < w.capacity() ? w.size() + room : w.capacity();
    Message_Writer limited(w.data(), capacity, w.size());
    const int n = write(limited);
    if (n <= 0 || limited.overflowed())
        return -1;
    w = Message_Writer(w.data(), w.capacity(), limited.size());
    room -= static_cast<std::size_t>(n);
    return n;
}

// A removal in place of a received update, which is never shorter: when
// even the removal does not fit, w is marked full like any other write.
void write_removal(u16 number, Message_Writer& w)
{
    if (q2_write_entity_removal(number, w) < 0) {
        const u8 longest[4] = {};
        w.write_data(longest, sizeof longest);
    }
}

} // namespace

bool q2_entity_filters_on()
{
    if (q2 == nullptr || (q2->server_flags & q2_flag_no_blood_filter) != 0)
        return false;
    return q2->settings.gibfilter != 0 || q2->settings.deadbodyfilter != 0;
}

bool q2_entity_filtered(u16 number, const Q2_Entity& e)
{
    if (!q2_entity_filters_on() || number == client->player_num + 1)
        return false;
    if (q2->settings.deadbodyfilter != 0 && e.modelindex[0] == q2_player_model && e.solid == 0)
        return true;
    return q2->settings.gibfilter != 0 && gib_model(e.modelindex[0]);
}

void q2_write_client_entities(const Q2_Frame& base, Q2_Frame& list, const Q2_Entity_Update* updates, int count,
                              const u8* data, std::size_t extra_room, Message_Writer& w)
{
    int u = 0;
    u16 i = 0;  // in base
    u16 j = 0;  // in list
    while (i < base.count || j < list.count) {
        // The next number of either list, in ascending order.
        u16 number;
        if (j >= list.count || (i < base.count && base.entities[i] < list.entities[j])) {
            number = base.entities[i++];
        } else if (i >= base.count || list.entities[j] < base.entities[i]) {
            number = list.entities[j++];
        } else {
            number = list.entities[j];
            ++i;
            ++j;
        }
        while (u < count && updates[u].number < number)
            ++u;
        const Q2_Entity_Update* update = u < count && updates[u].number == number ? &updates[u] : nullptr;
        const bool held = q2_frame_sent(base, number);
        const bool listed = q2_frame_has(list, number);
        const bool shown = listed && !q2_entity_filtered(number, q2->entities[number]);
        if (shown) {
            if (held || (update != nullptr && !q2_frame_has(base, number))) {
                if (update != nullptr)
                    w.write_data(data + update->start, update->end - update->start);
                q2_frame_withhold(list, number, false);
                continue;
            }
            // Withheld until now: the whole entity against its baseline.
            // An entity without an update in this frame has no event in it.
            if (update == nullptr)
                q2->entities[number].event = 0;
            const int n = write_within(extra_room, w, [&](Message_Writer& out) {
                return q2_write_packet_entity(number, out, false);
            });
            q2_frame_withhold(list, number, n <= 0);
            continue;
        }
        if (held) {
            if (update == nullptr) {
                // A removal the server did not send: only within the room,
                // else the client keeps the entity for one more frame.
                const int n = write_within(extra_room, w, [&](Message_Writer& out) {
                    return q2_write_entity_removal(number, out);
                });
                if (n <= 0) {
                    q2_frame_withhold(list, number, false);
                    continue;
                }
            } else if (update->removal) {
                w.write_data(data + update->start, update->end - update->start);
            } else {
                write_removal(number, w);
            }
        }
        q2_frame_withhold(list, number, listed);
    }
}
