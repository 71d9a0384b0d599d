// The Quake 2 entity codec and the frame lists: entity headers of every
// size, baselines written back as announced, entities written against their
// baselines, the frame bookkeeping of compressed frames and the effect
// filters.
#include <gtest/gtest.h>

#include <vector>

#include "commands/dispatcher.h"
#include "quake2/entity_codec.h"
#include "quake2/message_lengths.h"
#include "q2_fixture.h"

using q2test::Bytes;
using q2test::Entity_State;
using q2test::Entity_Update;
using q2test::Message_Builder;

namespace {

class Q2Entities : public Q2_Profile_Test {
protected:
    // The frame list of the last complete frame.
    std::vector<u16> listed() const
    {
        const Q2_Frame& f = q2->frames[q2->frame_slot];
        return std::vector<u16>(f.entities, f.entities + f.count);
    }
    Bytes frame_with(int serverframe, int deltaframe, const std::vector<Entity_Update>& updates)
    {
        Message_Builder b;
        b.frame(serverframe, deltaframe).packetentities(updates);
        return b.bytes();
    }
    Bytes written(u16 number, bool unfiltered = true)
    {
        u8 out[64];
        Message_Writer w(out, sizeof out);
        const int n = q2_write_packet_entity(number, w, unfiltered);
        return n < 0 ? Bytes{} : Bytes(out, out + n);
    }
};

Entity_State full_entity(int number)
{
    Entity_State e;
    e.number = number;
    e.modelindex = {7, 8, 9, 10};
    e.frame = 0x1234;
    e.skinnum = 0x01020304;
    e.effects = 0x00400010;
    e.renderfx = 0x00050006;
    e.origin = {100, -200, 300};
    e.angles = {1, 2, 3};
    e.old_origin = {-1, -2, -3};
    e.sound = 11;
    e.event = 1;
    e.solid = 0x1F1F;
    return e;
}

Bytes entity_bytes(std::uint32_t bits, const Entity_State& e)
{
    Message_Builder b;
    q2test::write_entity(b.writer(), bits, e);
    return b.bytes();
}

} // namespace

// Headers of 1 to 4 bit bytes and 1 or 2 number bytes: the analyser reads
// the update into the entity and copies it unchanged, and the entity
// written against an all-zero baseline gives the same bytes again.
TEST_F(Q2Entities, HeaderSizesAndFieldSizesRoundTrip)
{
    using namespace q2test;
    struct Row {
        std::uint32_t bits;
        int number;
        std::size_t length;  // header, number and fields
    };
    const Row rows[] = {
        {U_ORIGIN1, 5, 1 + 1 + 2},
        {U_MODEL | U_ANGLE1, 5, 2 + 1 + 2},
        {U_SKIN8, 5, 3 + 1 + 1},
        {U_SKIN16, 5, 4 + 1 + 2},                     // bit 25 alone: 2 bytes
        {U_SKIN8 | U_SKIN16, 5, 4 + 1 + 4},           // both skin bits: 4 bytes
        {U_EFFECTS8 | U_EFFECTS16 | U_RENDERFX16, 5, 3 + 1 + 4 + 2},
        {U_SOLID | U_OLDORIGIN | U_SOUND, 5, 4 + 1 + 2 + 6 + 1},
        {U_ORIGIN1 | U_NUMBER16, 300, 2 + 2 + 2},     // number above 255
        {U_MODEL2 | U_FRAME16 | U_NUMBER16, 1023, 3 + 2 + 1 + 2},
        {U_EVENT, 255, 1 + 1 + 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "bits " << std::hex << row.bits << std::dec << " number " << row.number);
        const Entity_State e = full_entity(row.number);
        const Bytes update = entity_bytes(row.bits, e);
        ASSERT_EQ(update.size(), row.length);
        // Nothing else in the room: the filters keep everything.
        const Bytes in = frame_with(10 + row.number, -1, {{row.bits, e}});
        EXPECT_EQ(analyse(in), in);
        ASSERT_EQ(listed(), std::vector<u16>{static_cast<u16>(row.number)});
        const Q2_Entity& got = q2->entities[row.number];
        Message_Reader r(update.data(), update.size());
        std::uint32_t bits = 0;
        int number = 0;
        ASSERT_TRUE(q2test::read_entity_header(r, bits, number));
        Entity_State expected;
        q2test::read_entity_fields(r, bits, expected);
        EXPECT_EQ(got.modelindex[0], expected.modelindex[0]);
        EXPECT_EQ(got.modelindex[1], expected.modelindex[1]);
        EXPECT_EQ(got.frame, expected.frame);
        EXPECT_EQ(got.skinnum, expected.skinnum);
        EXPECT_EQ(got.effects, expected.effects);
        EXPECT_EQ(got.renderfx, expected.renderfx);
        EXPECT_EQ(got.origin[0], expected.origin[0]);
        EXPECT_EQ(got.old_origin[2], expected.old_origin[2]);
        EXPECT_EQ(got.sound, expected.sound);
        EXPECT_EQ(got.solid, expected.solid);
        EXPECT_EQ(got.event, expected.event);
        EXPECT_EQ(written(static_cast<u16>(row.number)), update);
    }
}

// A baseline is written back exactly as its spawnbaseline announced it,
// also one that carries both frame forms.
TEST_F(Q2Entities, BaselineIsWrittenBackAsAnnounced)
{
    using namespace q2test;
    const std::uint32_t cases[] = {
        U_MODEL | U_ORIGIN1 | U_ORIGIN2 | U_ORIGIN3,
        U_FRAME8 | U_FRAME16 | U_MODEL,
        U_SKIN8 | U_SKIN16 | U_EFFECTS16 | U_SOLID | U_NUMBER16,
        U_ORIGIN3,
    };
    for (std::uint32_t bits : cases) {
        Entity_State e = full_entity((bits & U_NUMBER16) ? 600 : 40);
        e.frame = 0x0505;  // the byte form and the short form agree
        Message_Builder b;
        b.spawnbaseline(bits, e);
        const Bytes in = b.bytes();
        EXPECT_EQ(analyse(in), in);
        u8 out[64];
        Message_Writer w(out, sizeof out);
        w.write_byte(q2_svc_spawnbaseline);
        ASSERT_GT(q2_write_baseline_entity(q2->baselines[e.number], static_cast<u16>(e.number), w), 0);
        EXPECT_EQ(Bytes(out, out + w.size()), in) << std::hex << bits;
    }
}

// Compressed frames: entities carried over from the frame compressed
// against, new ones in ascending order, removals of listed and unlisted
// entities, and a frame no slot holds.
TEST_F(Q2Entities, FrameListsFollowCompression)
{
    using namespace q2test;
    Entity_State a = full_entity(10), b = full_entity(20), c = full_entity(15), d = full_entity(700);
    analyse(frame_with(1, -1, {{U_ORIGIN1, a}, {U_ORIGIN1, b}}));
    EXPECT_EQ(listed(), (std::vector<u16>{10, 20}));
    // New entities between and after the carried ones stay in order.
    analyse(frame_with(2, 1, {{U_ORIGIN1, c}, {U_ORIGIN1 | U_NUMBER16, d}}));
    EXPECT_EQ(listed(), (std::vector<u16>{10, 15, 20, 700}));
    // A removal of a listed entity and of one that no list holds.
    Entity_State stranger;
    stranger.number = 33;
    const Bytes removals = frame_with(3, 2, {{U_REMOVE, b}, {U_REMOVE, stranger}});
    EXPECT_EQ(analyse(removals), removals);
    EXPECT_EQ(listed(), (std::vector<u16>{10, 15, 700}));
    // Against frame 1 again, in which 20 is still listed.
    analyse(frame_with(4, 1, {{U_ORIGIN2, b}}));
    EXPECT_EQ(listed(), (std::vector<u16>{10, 20}));
    // A frame that no slot holds: the list starts empty, entities enter
    // from their baselines.
    q2->baselines[15].modelindex[0] = 99;
    analyse(frame_with(5, 77, {{U_ORIGIN1, c}}));
    EXPECT_EQ(listed(), std::vector<u16>{15});
    EXPECT_EQ(q2->entities[15].modelindex[0], 99);
    EXPECT_EQ(q2->frames[q2->frame_slot].serverframe, 5u);
}

// An entity removed in one frame and listed again by a later frame
// compressed against an older one is never written as a removal.
TEST_F(Q2Entities, ListedEntityIsNeverWrittenAsRemoval)
{
    using namespace q2test;
    Entity_State b = full_entity(20);
    analyse(frame_with(1, -1, {{U_ORIGIN1, b}}));
    analyse(frame_with(2, 1, {{U_REMOVE, b}}));
    b.origin[1] = 555;
    analyse(frame_with(3, 1, {{U_ORIGIN2, b}}));
    ASSERT_EQ(listed(), std::vector<u16>{20});
    const Bytes out = written(20);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0] & U_REMOVE, 0);
    EXPECT_EQ(out, entity_bytes(U_ORIGIN1 | U_ORIGIN2, b));
}

// Writing against the baseline: equal fields go, model 2 and sound stay,
// an event goes once, a number above 255 takes two header bytes.
TEST_F(Q2Entities, PacketEntityIsWrittenAgainstItsBaseline)
{
    using namespace q2test;
    Entity_State e = full_entity(300);
    e.event = 0;
    Message_Builder base;
    const std::uint32_t all = U_MODEL | U_MODEL2 | U_FRAME16 | U_SKIN8 | U_EFFECTS8 | U_ORIGIN1 | U_ANGLE1 | U_OLDORIGIN
                              | U_SOUND | U_SOLID | U_NUMBER16;
    base.spawnbaseline(all, e);
    analyse(base.bytes());
    e.event = 2;
    analyse(frame_with(1, -1, {{all | U_EVENT, e}}));
    Bytes out = written(300);
    Message_Reader r(out.data(), out.size());
    std::uint32_t bits = 0;
    int number = 0;
    ASSERT_TRUE(q2test::read_entity_header(r, bits, number));
    EXPECT_EQ(number, 300);
    EXPECT_EQ(bits & ~(U_MOREBITS1 | U_MOREBITS2 | U_MOREBITS3), U_NUMBER16 | U_MODEL2 | U_SOUND | U_EVENT);
    EXPECT_NE(bits & U_MOREBITS1, 0u);
    // The event went; the next write carries none.
    out = written(300);
    r = Message_Reader(out.data(), out.size());
    ASSERT_TRUE(q2test::read_entity_header(r, bits, number));
    EXPECT_EQ(bits & ~(U_MOREBITS1 | U_MOREBITS2 | U_MOREBITS3), U_NUMBER16 | U_MODEL2 | U_SOUND);
    EXPECT_EQ(q2->entities[300].event, 0);
    // Out of range and out of room: nothing.
    u8 small[3];
    Message_Writer w(small, sizeof small);
    EXPECT_EQ(q2_write_packet_entity(300, w, true), -1);
    EXPECT_EQ(w.size(), 0u);
    EXPECT_EQ(q2_write_packet_entity(1024, w, true), -1);
}

// A missing sound bit keeps the looping sound; a missing event bit clears
// the event.
TEST_F(Q2Entities, SoundStaysEventGoes)
{
    using namespace q2test;
    Entity_State e = full_entity(8);
    analyse(frame_with(1, -1, {{U_SOUND | U_EVENT | U_ORIGIN1, e}}));
    EXPECT_EQ(q2->entities[8].sound, 11);
    EXPECT_EQ(q2->entities[8].event, 1);
    analyse(frame_with(2, 1, {{U_ORIGIN2, e}}));
    EXPECT_EQ(q2->entities[8].sound, 11);
    EXPECT_EQ(q2->entities[8].event, 0);
}

// Entity numbers beyond the tables end the packet; nothing of the message
// reaches the client.
TEST_F(Q2Entities, EntityNumbersOutsideTheTablesEndThePacket)
{
    using namespace q2test;
    Entity_State e = full_entity(1024);
    Message_Builder b;
    b.spawnbaseline(U_ORIGIN1 | U_NUMBER16, e);
    EXPECT_TRUE(analyse(b.bytes()).empty());
    Message_Builder f;
    f.frame(1, -1);
    const Bytes frame_only = f.bytes();
    Entity_State ok = full_entity(3);
    const Bytes in = frame_with(1, -1, {{U_ORIGIN1, ok}, {U_ORIGIN1 | U_NUMBER16, e}});
    EXPECT_EQ(analyse(in), frame_only);
    // The frame whose entities never came holds no list.
    EXPECT_EQ(q2->frames[(q2->frame_slot + 1) % q2_frame_slots].count, 0);
}

// The slots wrap after 16 frames; frames without delta count the forced
// uncompressed frames down.
TEST_F(Q2Entities, SlotsWrapAndNodeltaCountsDown)
{
    for (int i = 1; i <= 17; ++i)
        analyse(frame_with(i, i - 1, {}));
    EXPECT_EQ(q2->frame_slot, 1);
    EXPECT_EQ(q2->previous_frame_slot, 0);
    q2->nodelta_count = 2;
    analyse(frame_with(18, 17, {}));
    analyse(frame_with(19, -1, {}));
    analyse(frame_with(20, -1, {}));
    analyse(frame_with(21, -1, {}));
    std::vector<std::string> texts;
    for (const Bytes& r : client_records())
        texts.push_back(record_text(r, 1));
    EXPECT_EQ(texts, (std::vector<std::string>{"cl_nodelta 1\n", "cl_nodelta 0\n"}));
    EXPECT_EQ(q2->nodelta_count, 0);
}

// The effect filters: the client sees the filtered effects in the rebuilt
// packet, the proxy keeps the real ones.
TEST_F(Q2Entities, EffectFilters)
{
    using namespace q2test;
    // A new block keeps every effect until a trail setting says otherwise.
    EXPECT_EQ(q2->effects_mask, 0xFFFFFFFFu);
    struct Row {
        const char* command;  // a trail or effects command, as typed
        int id;
        u32 server_flags;
        u32 effects;
        u32 seen;
    };
    const Row rows[] = {
        {"off", 109, 0, 0x10, 0x00},                       // rocket trail off
        {"off", 106, 0, 0x20 | 0x10, 0x10},                // grenade trail off
        {"off", 110, 0, 0x08 | 0x4000, 0x4000},            // blaster trail off
        {"on", 121, 0, 0x10, 0x20},                        // rocket as grenade trail
        {"on", 121, q2_flag_no_effect_filter, 0x10, 0x10}, // the server forbids it
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        set_q2_settings_defaults(q2->settings);
        q2->settings.rocket2grenade = 0;
        set_effects_mask();
        char arg[8];
        std::snprintf(arg, sizeof arg, "%s", row.command);
        execute_command(row.id, arg);
        q2->server_flags = row.server_flags;
        Entity_State e = full_entity(50);
        e.effects = row.effects;
        const std::uint32_t bits = U_EFFECTS8 | U_EFFECTS16;
        const Bytes out = analyse(frame_with(1, -1, {{bits, e}}));
        Entity_State seen = e;
        seen.effects = row.seen;
        EXPECT_EQ(out, frame_with(1, -1, {{bits, seen}}));
        EXPECT_EQ(q2->entities[50].effects, row.effects);
        EXPECT_EQ(written(50, false), entity_bytes(bits, seen));
        EXPECT_EQ(written(50, true), entity_bytes(bits, e));
    }
    // Rocket trail off and rocket as grenade trail: the mask comes first.
    q2->server_flags = 0;
    q2->settings.rockettrail = 0;
    q2->settings.rocket2grenade = 1;
    set_effects_mask();
    EXPECT_EQ(q2_filter_effects(0x10), 0u);
}
