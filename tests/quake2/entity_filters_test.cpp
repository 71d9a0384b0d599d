// The Quake 2 gib and dead-body filters: frames as a server compresses them
// go through the analyser, and a client that merges frames as the game does
// replays what the proxy sent. It must hold exactly the server's entities
// without the filtered ones, every one in the server's state, with no
// removal of an entity it lacks, no frame it cannot find and no update out
// of order.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quake2/entity_filters.h"
#include "quake2/server_messages.h"
#include "support/q2_client.h"
#include "q2_fixture.h"

using q2test::Bytes;
using q2test::Entity_State;
using q2test::Entity_Update;
using q2test::Message_Builder;

namespace {

using Entities = std::map<int, Entity_State>;

constexpr int meat = 5;    // model of the gib configstring 37
constexpr int head = 6;    // model of the gib configstring 38
constexpr int rocket = 7;  // a model that is no gib
constexpr int alive = 0x2010;  // packed bounding box of a standing player

Entity_State thing(int number, int model, int solid = 0, int x = 0)
{
    Entity_State e;
    e.number = number;
    e.modelindex = {model, 0, 0, 0};
    e.solid = solid;
    e.origin = {x, 8 * number, 24};
    e.skinnum = static_cast<std::uint32_t>(number);
    return e;
}

// The settings of one frame and the server's entities in it.
struct Step {
    Entities server;
    int delta = 0;  // frames back the server compresses against; -1 none
    bool gibs = false;
    bool bodies = false;
    bool server_forbids = false;
};

class Q2EntityFilters : public Q2_Profile_Test {
protected:
    void SetUp() override
    {
        Q2_Profile_Test::SetUp();
        p->player_num = 0;  // the player's own entity is 1
        p->state = CLIENT_CONNECTED_TO_SERVER;
        Message_Builder b;
        b.configstring(32 + meat, "models/objects/gibs/sm_meat/tris.md2")
            .configstring(32 + head, "models/objects/gibs/head2/tris.md2")
            .configstring(32 + rocket, "models/objects/rocket/tris.md2");
        for (int n : {2, 3, 300}) {
            baselines[n] = thing(n, q2_player_model, alive);
            b.spawnbaseline(baselines[n]);
        }
        viewer.replay(analyse(b.bytes()));
    }

    // The frame as the server sends it: every entity against its state in
    // the frame compressed against (or its baseline), removals for those
    // that left.
    Bytes server_frame(int number, int delta, const Entities& now)
    {
        const Entities* from = nullptr;
        if (delta > 0 && sent.count(delta))
            from = &sent[delta];
        std::vector<Entity_Update> updates;
        std::map<int, bool> numbers;
        for (const auto& [n, e] : now)
            numbers[n] = true;
        if (from != nullptr)
            for (const auto& [n, e] : *from)
                numbers[n] = true;
        for (const auto& [n, flag] : numbers) {
            auto to = now.find(n);
            const bool before = from != nullptr && from->count(n) != 0;
            if (to == now.end()) {
                Entity_State gone;
                gone.number = n;
                updates.push_back({q2test::U_REMOVE | (n >= 256 ? q2test::U_NUMBER16 : 0u), gone});
                continue;
            }
            Entity_State old;  // an entity without a baseline starts from nothing
            old.number = n;
            if (before)
                old = from->at(n);
            else if (baselines.count(n))
                old = baselines[n];
            const std::uint32_t bits = q2test::entity_bits(to->second, old);
            if (bits != 0 || !before)
                updates.push_back({bits, to->second});
        }
        sent[number] = now;
        Message_Builder b;
        b.frame(number, delta > 0 ? delta : -1).packetentities(updates);
        return b.bytes();
    }

    Entities expected(const Step& s) const
    {
        Entities out;
        for (const auto& [n, e] : s.server) {
            const bool gib = e.modelindex[0] == meat || e.modelindex[0] == head;
            const bool body = e.modelindex[0] == q2_player_model && e.solid == 0;
            const bool filtered = !s.server_forbids && n != 1 && ((s.gibs && gib) || (s.bodies && body));
            if (!filtered)
                out[n] = e;
        }
        return out;
    }

    void play(const char* name, const std::vector<Step>& steps)
    {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            SCOPED_TRACE(testing::Message() << name << ", frame " << i + 1);
            q2->settings.gibfilter = s.gibs ? 1 : 0;
            q2->settings.deadbodyfilter = s.bodies ? 1 : 0;
            q2->server_flags = s.server_forbids ? q2_flag_no_blood_filter : 0;
            ++frame_number;
            const int delta = s.delta < 0 ? -1 : frame_number - (s.delta == 0 ? 1 : s.delta);
            const Bytes out = analyse(server_frame(frame_number, delta, s.server));
            viewer.replay(out);
            EXPECT_EQ(viewer.entities, expected(s));
            EXPECT_EQ(viewer.bad_removals, 0);
            EXPECT_EQ(viewer.unknown_delta_frames, 0);
            EXPECT_EQ(viewer.unordered_entities, 0);
            EXPECT_TRUE(viewer.parse_failures.empty());
        }
    }

    q2test::Client viewer{1};  // replays what the client got; never sends
    Entities baselines;
    std::map<int, Entities> sent;
    int frame_number = 100;
};

} // namespace

// A gib or a body the server sends does not reach the client with its
// filter on, and does with it off; compressed frames stay consistent.
TEST_F(Q2EntityFilters, FilteredEntitiesAreLeftOutAndTheClientsFramesStayWhole)
{
    const Entity_State me = thing(1, q2_player_model, alive);
    const Entity_State bob = thing(2, q2_player_model, alive);
    const Entity_State bob_dead = thing(2, q2_player_model, 0);
    const Entity_State gib = thing(10, meat, 0, 40);
    const Entity_State gib_moved = thing(10, meat, 0, 80);
    const Entity_State missile = thing(11, rocket, 0, 64);
    const Entity_State body = thing(12, q2_player_model, 0, -32);
    const Entity_State body_head = thing(12, head, 0, -32);
    const Entity_State far_body = thing(300, q2_player_model, 0, 16);

    play("a gib comes, moves and goes", {
        {{{1, me}, {2, bob}}, -1, true},
        {{{1, me}, {2, bob}, {10, gib}, {11, missile}}, 0, true},
        {{{1, me}, {2, bob}, {10, gib_moved}, {11, missile}}, 0, true},
        {{{1, me}, {2, bob}}, 0, true},
    });
    play("a player dies, lies and stands up again", {
        {{{1, me}, {2, bob}}, -1, false, true},
        {{{1, me}, {2, bob_dead}}, 0, false, true},
        {{{1, me}, {2, bob_dead}, {300, far_body}}, 0, false, true},
        {{{1, me}, {2, bob}, {300, far_body}}, 0, false, true},
    });
    play("a body is gibbed: only the gib filter is off", {
        {{{1, me}, {12, body}}, -1, false, true},
        {{{1, me}, {12, body_head}}, 0, false, true},
        {{{1, me}, {12, body_head}}, 0, true, true},
        {{{1, me}}, 0, true, true},
    });
    play("the filters go off and on without an update", {
        {{{1, me}, {10, gib}, {12, body}, {300, far_body}}, -1, true, true},
        {{{1, me}, {10, gib}, {12, body}, {300, far_body}}, 0, false, false},
        {{{1, me}, {10, gib}, {12, body}, {300, far_body}}, 0, true, false},
        {{{1, me}, {10, gib}, {12, body}, {300, far_body}}, 0, true, true},
        {{{1, me}, {10, gib_moved}, {12, body}, {300, far_body}}, 0, false, true},
    });
    play("compressed against an older frame that held a filtered entity", {
        {{{1, me}, {2, bob}, {10, gib}}, -1, true},
        {{{1, me}, {2, bob}}, 0, true},
        {{{1, me}, {2, bob}, {10, gib_moved}}, 2, true},
        {{{1, me}, {2, bob}, {10, gib_moved}}, 2, false},
        {{{1, me}, {2, bob}}, 2, false},
    });
    play("an uncompressed frame, and the server forbids the filters", {
        {{{1, me}, {10, gib}, {12, body}}, -1, true, true},
        {{{1, me}, {10, gib}, {12, body}}, -1, true, true},
        {{{1, me}, {10, gib}, {12, body}}, 0, true, true, true},
        {{{1, me}, {10, gib_moved}, {12, body}}, 0, true, true, false},
    });
    const Entity_State me_dead = thing(1, q2_player_model, 0);
    const Entity_State me_head = thing(1, head, 0);
    play("the player's own body and head stay", {
        {{{1, me}}, -1, true, true},
        {{{1, me_dead}}, 0, true, true},
        {{{1, me_head}}, 0, true, true},
    });
}

// An entity the filter leaves out stays in the proxy's own list (pointing
// and item pickup read it) and is left out of the frame the observers get.
TEST_F(Q2EntityFilters, ObserversGetTheListThePlayerHolds)
{
    q2->observed = 1;
    play("a gib", {
        {{{1, thing(1, q2_player_model, alive)}, {2, thing(2, q2_player_model, alive)}, {10, thing(10, meat)}}, -1,
         true},
    });
    const Q2_Frame& f = q2->frames[q2->frame_slot];
    EXPECT_EQ(std::vector<u16>(f.entities, f.entities + f.count), (std::vector<u16>{1, 2, 10}));
    EXPECT_TRUE(q2_frame_withheld(f, 10));
    EXPECT_EQ(f.withheld_count, 1);
    const q2test::Server_Parse_Result copy =
        q2test::parse_server_messages(q2->observer_frame + 8, q2->observer_frame_length - 8u);
    ASSERT_FALSE(copy.failed) << copy.reason;
    std::vector<int> numbers;
    for (const q2test::Server_Message& m : copy.messages)
        if (m.code == q2test::svc_packetentities)
            for (const Entity_Update& u : m.entities)
                numbers.push_back(u.state.number);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
}
