// A stream captured from the q2pro server (tests/bench/q2_q2pro_stream.h:
// sign-on, two players, a rocket fight) through the Quake 2 analyser: with
// the filters off every datagram is rebuilt into the bytes received, with
// only the proxy's explosion sound added behind the server's sounds (at the
// sign-on and again each time the server has named new sounds in the game);
// with
// the trail and view filters on the rebuilt stream still parses to its end
// and carries no rocket trail, kick or blend.
#include <gtest/gtest.h>

#include "bench/q2_q2pro_stream.h"
#include "quake2/entity_codec.h"
#include "q2_fixture.h"

using q2test::Bytes;

namespace {

class Q2proStream : public Q2_Profile_Test {
protected:
    // The rebuilt payload of each sequenced datagram of the stream.
    std::vector<std::pair<Bytes, Bytes>> replay()
    {
        std::vector<std::pair<Bytes, Bytes>> out;
        for (const std::vector<std::uint8_t>& d : q2_q2pro_stream) {
            if (d.size() < 8 || (d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF && d[3] == 0xFF))
                continue;
            out.emplace_back(Bytes(d.begin() + 8, d.end()), analyse(Bytes(d.begin() + 8, d.end())));
            p->client_queue_length = 0;
        }
        return out;
    }
};

} // namespace

TEST_F(Q2proStream, RebuiltEqualsReceivedWithFiltersOff)
{
    p->settings.cchat = 0;
    p->settings.clock = 0;
    int frames = 0;
    int injected = 0;
    for (const auto& [in, out] : replay()) {
        int n = 0;
        EXPECT_EQ(q2test::without_explosion_sound(out, &n), in);
        injected += n;
        for (const q2test::Server_Message& m : q2test::parse_server_messages(in).messages)
            if (m.code == q2test::svc_frame)
                ++frames;
    }
    EXPECT_GT(frames, 50);
    // 344 behind the sign-on's sounds up to 343, 345 behind a new sound in
    // the game, 347 behind two more.
    EXPECT_EQ(injected, 3);
    EXPECT_EQ(q2->explosion_sound, 347 - 288);
    // The proxy's entity lists follow the server's: the last frame lists
    // both players.
    const Q2_Frame& f = q2->frames[q2->frame_slot];
    EXPECT_TRUE(q2_frame_has(f, 1));
    EXPECT_TRUE(q2_frame_has(f, 2));
}

TEST_F(Q2proStream, FiltersReachTheRebuiltStream)
{
    q2->settings.rockettrail = 0;
    q2->settings.kickfilter = 1;
    q2->settings.blendfilter = 1;
    set_effects_mask();
    bool rocket_in_stream = false;
    for (const auto& [in, out] : replay()) {
        for (const q2test::Server_Message& m : q2test::parse_server_messages(in).messages)
            for (const q2test::Entity_Update& u : m.entities)
                rocket_in_stream |= (u.state.effects & q2_ef_rocket) != 0;
        q2test::Server_Parse_Result r = q2test::parse_server_messages(out);
        ASSERT_FALSE(r.failed) << r.reason;
        // At most the forced layout stat and the explosion sound.
        ASSERT_LE(out.size(), in.size() + 8 + 24);
        for (const q2test::Server_Message& m : r.messages) {
            for (const q2test::Entity_Update& u : m.entities)
                EXPECT_EQ(u.state.effects & q2_ef_rocket, 0u);
            if (m.code == q2test::svc_playerinfo) {
                EXPECT_EQ(m.player.flags & (q2test::PS_KICKANGLES | q2test::PS_BLEND), 0);
            }
        }
    }
    EXPECT_TRUE(rocket_in_stream);
}
