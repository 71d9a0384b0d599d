// The server-message analyser driven with datagrams as bytes.
#include "quakeworld/qw_fixture.h"

#include "quakeworld/players.h"
#include "quakeworld/prints.h"

namespace {

const Bytes nop = {1};

// A player record with every field its flags name, each field's bytes
// telling which it is: msec 0x11, the move as given, velocities 0x21 to
// 0x23, model 0x31, skin 0x32, the effects as given, weapon frame 0x34.
Bytes full_record(int slot, int flags, const Bytes& move, int x, int effects = 0x33)
{
    Msg m;
    m.u8_(42).u8_(slot).u16_(flags).u16_(x).u16_(0).u16_(0).u8_(0);
    if (flags & 0x01)
        m.u8_(0x11);
    if (flags & 0x02)
        m.raw(move);
    if (flags & 0x04)
        m.u16_(0x2121);
    if (flags & 0x08)
        m.u16_(0x2222);
    if (flags & 0x10)
        m.u16_(0x2323);
    if (flags & 0x20)
        m.u8_(0x31);
    if (flags & 0x40)
        m.u8_(0x32);
    if (flags & 0x80)
        m.u8_(effects);
    if (flags & 0x100)
        m.u8_(0x34);
    return m;
}
Bytes but_last(Bytes b)
{
    b.pop_back();
    return b;
}
// Moves: flags and msec only; every field (16 bytes).
const Bytes short_move = {0x00, 13};
const Bytes long_move = {0xFF, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 8, 13};

TEST_F(Qw_Analyser_Test, FixedMessagesPassOrFollowTheirFilters)
{
    struct Row {
        const char* name;
        Bytes message;
        u8 QW_Settings::*setting;
        u8 value;
        bool forwarded;
    };
    const Bytes damage = {19, 5, 6, 1, 0, 2, 0, 3, 0};
    const Bytes cdtrack = {32, 4};
    const Bytes muzzle = {39, 3, 0};
    const Bytes staticsound = {29, 1, 0, 2, 0, 3, 0, 9, 200, 1};
    const Row rows[] = {
        {"damage kept", damage, &QW_Settings::damagefilter, 0, true},
        {"damage filtered", damage, &QW_Settings::damagefilter, 1, false},
        {"cdtrack kept", cdtrack, &QW_Settings::cdtracks, 1, true},
        {"cdtrack dropped", cdtrack, &QW_Settings::cdtracks, 0, false},
        {"muzzleflash kept", muzzle, &QW_Settings::muzzleflash, 1, true},
        {"muzzleflash dropped", muzzle, &QW_Settings::muzzleflash, 0, false},
        {"static sound kept", staticsound, &QW_Settings::staticsound, 1, true},
        {"static sound dropped", staticsound, &QW_Settings::staticsound, 0, false},
        {"setangle", {10, 1, 2, 3}, nullptr, 0, true},
        {"updateentertime", {37, 1, 0, 0, 0x80, 0x3F}, nullptr, 0, true},
        {"nails", {43, 2, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6}, nullptr, 0, true},
        {"download end", {41, 0xFF, 0xFF, 0}, nullptr, 0, true},
        {"download block", {41, 2, 0, 50, 7, 8}, nullptr, 0, true},
        {"finale", Msg().u8_(31).str("the end"), nullptr, 0, true},
    };
    start_map();
    for (const Row& r : rows) {
        if (r.setting != nullptr)
            qw->settings.*r.setting = r.value;
        Bytes in = cat({nop, r.message, nop});
        Bytes expected = r.forwarded ? in : cat({nop, nop});
        EXPECT_EQ(server(in), expected) << r.name;
    }
}

TEST_F(Qw_Analyser_Test, UnknownOrTruncatedMessagesEndThePacket)
{
    struct Row {
        const char* name;
        Bytes in;
        Bytes out;
    };
    const Row rows[] = {
        {"header only", {}, {}},
        {"unlisted code 4 after two", {1, 1, 4, 1}, {1, 1}},
        {"unlisted code 0x80", {1, 0x80, 1}, {1}},
        {"code 0", {0, 1}, {}},
        {"sound cut short", cat({nop, Bytes{6, 0x08, 0x80}}), nop},
        {"print without its NUL", {1, 8, 2, 'h', 'i'}, {1}},
        {"temp entity type 14", {1, 23, 14, 0, 0, 0, 0, 0, 0}, {1}},
        {"temp entity cut short", {1, 23, 5, 1, 0}, {1}},
        {"download longer than the datagram", {1, 41, 200, 0, 5, 1}, {1}},
        {"nails count past the end", {1, 43, 9, 1, 2}, {1}},
        {"entity list without its end", {1, 47, 0x05, 0x00}, {1}},
        {"model list without its end", {1, 45, 0, 'a', 0}, {1}},
        {"playerinfo move past the end", {1, 42, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 1}, {1}},
        {"playerinfo move flags byte the packet's last",
         cat({nop, svc::playerinfo(1, 0, 8), Bytes{42, 2, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}}),
         cat({nop, svc::playerinfo(1, 0, 8)})},
        {"playerinfo msec without the move after it",
         cat({nop, svc::playerinfo(1, 0, 8), Bytes{42, 2, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 13}}),
         cat({nop, svc::playerinfo(1, 0, 8)})},
        {"playerinfo fields one byte past the end",
         cat({nop, svc::playerinfo(1, 0, 8), but_last(full_record(2, 0x1FF, long_move, 16))}),
         cat({nop, svc::playerinfo(1, 0, 8)})},
        {"playerinfo fields to the packet's last byte",
         cat({nop, svc::playerinfo(1, 0, 8), full_record(2, 0x1FF, long_move, 16)}),
         cat({nop, svc::playerinfo(1, 0, 8), full_record(2, 0x1FF, long_move, 16)})},
        // Records stand one after the other: one cut short keeps those
        // before it and ends the packet; whole ones let the packet go on.
        {"third player record cut short",
         cat({nop, svc::playerinfo(1, 0x80, 8, 0, 1), svc::playerinfo(2, 0, 16), Bytes{42, 3, 0x20, 0}}),
         cat({nop, svc::playerinfo(1, 0x80, 8, 0, 1), svc::playerinfo(2, 0, 16)})},
        {"first player record cut short", cat({nop, Bytes{42, 3, 0x20, 0}, nop}), nop},
        {"player records then other messages",
         cat({svc::playerinfo(1, 0, 8), svc::playerinfo(2, 0x20, 16, 3), nop, svc::playerinfo(4, 0, 24), nop}),
         cat({svc::playerinfo(1, 0, 8), svc::playerinfo(2, 0x20, 16, 3), nop, svc::playerinfo(4, 0, 24), nop})},
        {"player records then an unlisted code",
         cat({svc::playerinfo(1, 0, 8), svc::playerinfo(2, 0, 16), Bytes{4, 1}}),
         cat({svc::playerinfo(1, 0, 8), svc::playerinfo(2, 0, 16)})},
        {"link code from a server not marked", {1, 0x7F, 'h', 0}, {1}},
    };
    start_map();
    for (const Row& r : rows)
        EXPECT_EQ(server(r.in), r.out) << r.name;
}

// A code the analyser cannot read is a protocol it does not speak: the
// player is told and leaves the server as by .disconnect (its disconnect
// three times, then the proxy's world). A message that only runs past the
// datagram ends the packet and nothing more.
TEST_F(Qw_Analyser_Test, UnreadableCodesTakeThePlayerBackToTheProxy)
{
    // An extended serverdata: the extension's number and bits in front of
    // the plain protocol number.
    auto extended = [](const Bytes& extension) {
        const Bytes plain = svc::serverdata("qw", 0);
        Bytes b = {plain[0]};
        b.insert(b.end(), extension.begin(), extension.end());
        b.insert(b.end(), plain.begin() + 1, plain.end());
        return b;
    };
    struct Row {
        const char* name;
        Bytes in;
        bool unreadable;
    };
    const Row rows[] = {
        {"extension code 83", {1, 83, 1, 2}, true},
        {"extension code 86", {1, 86, 0}, true},
        {"code 0", {0, 1}, true},
        {"code 0x80", {1, 0x80, 1}, true},
        {"temp entity type 14", {1, 23, 14, 0, 0, 0, 0, 0, 0}, true},
        {"temp entity cut short", {1, 23, 5, 1, 0}, false},
        {"print without its NUL", {1, 8, 2, 'h', 'i'}, false},
        {"sound cut short", {1, 6, 0x08, 0x80}, false},
        // A serverdata of an extended protocol (FTE's, with its extension
        // bits before the plain number) or of any other number.
        {"serverdata of protocol FTEX", extended({'F', 'T', 'E', 'X', 0x08, 0xF0, 0x40, 0x21}), true},
        {"serverdata of protocol MVD1", extended({'M', 'V', 'D', '1', 1, 0, 0, 0}), true},
        {"serverdata of protocol 29", {11, 29, 0, 0, 0, 7, 0, 0, 0, 'q', 'w', 0, 0, 'x', 0}, true},
        {"serverdata of protocol 0", {11, 0, 0, 0, 0, 7, 0, 0, 0, 'q', 'w', 0, 0, 'x', 0}, true},
        {"serverdata of protocol 28", svc::serverdata("qw", 0), false},
        {"serverdata cut in its protocol", {1, 11, 28, 0}, false},
    };
    const std::string told = std::string("\x08\x02") + color("the server speaks a protocol this proxy cannot read\n");
    for (const Row& r : rows) {
        start_map();
        p->state = CLIENT_CONNECTED_TO_SERVER;
        p->drop_count = 0;
        p->menu_on = 0;
        server(r.in);
        std::vector<Bytes> queued = client_records();
        bool was_told = false;
        for (const Bytes& q : queued)
            was_told |= std::string(q.begin(), q.end()).find(told) != std::string::npos;
        EXPECT_EQ(was_told, r.unreadable) << r.name;
        EXPECT_EQ(p->state, r.unreadable ? CLIENT_DISCONNECTING_SERVER : CLIENT_CONNECTED_TO_SERVER) << r.name;
        EXPECT_EQ(p->drop_count, r.unreadable ? 3 : 0) << r.name;
        EXPECT_EQ(p->menu_on, r.unreadable ? proxy_menu : 0) << r.name;
    }
}

TEST_F(Qw_Analyser_Test, ExplosionStylesRewriteTheTempEntity)
{
    start_map();
    server(svc::list(46, 0, {"misc/null.wav", "weapons/r_exp3.wav"}, 0));
    const Bytes coords = {1, 0, 2, 0, 3, 0};
    struct Row {
        int style;
        Bytes out;
        bool sound;
    };
    const Row rows[] = {
        {0, cat({{23, 3}, coords}), false},       {1, cat({{23, 1}, coords}), true},
        {2, cat({{23, 4}, coords}), false},       {3, cat({{23, 7}, coords}), true},
        {7, cat({{23, 13}, coords}), true},       {8, cat({{23, 12, 255}, coords}), true},
        {9, cat({{23, 3}, coords}), false},  // beyond the styles: normal
        {200, cat({{23, 3}, coords}), false},
    };
    for (const Row& r : rows) {
        qw->settings.explosion_style = static_cast<u8>(r.style);
        EXPECT_EQ(server(cat({{23, 3}, coords})), r.out) << "style " << r.style;
        std::vector<Bytes> queued = client_records();
        if (r.sound) {
            ASSERT_EQ(queued.size(), 1u) << "style " << r.style;
            // Entity 0, channel 0, the explosion sound (number 2), the spot.
            EXPECT_EQ(queued[0], cat({{6, 0, 0, 2}, coords}));
        } else {
            EXPECT_TRUE(queued.empty()) << "style " << r.style;
        }
    }
    // Other temp entities pass unchanged.
    qw->settings.explosion_style = 8;
    Bytes gunshot = cat({{23, 2, 5}, coords});
    Bytes lightning = {23, 6, 1, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
    EXPECT_EQ(server(cat({gunshot, lightning})), cat({gunshot, lightning}));
}

TEST_F(Qw_Analyser_Test, ExplosionWithoutTheSoundInTheListQueuesNoSound)
{
    start_map();
    qw->settings.explosion_style = 1;
    EXPECT_EQ(server({23, 3, 1, 0, 2, 0, 3, 0}), (Bytes{23, 1, 1, 0, 2, 0, 3, 0}));
    EXPECT_TRUE(client_records().empty());
}

TEST_F(Qw_Analyser_Test, StatsAreRecordedAndPowerupGlowFiltered)
{
    start_map();
    p->settings.tooktrigger = 0;
    qw->settings.polyblendfilter = 1;
    qw->settings.autoreport = 1;
    const i32 items = 0x400000 | 0x100000 | 0x80000 | 0x21;
    Bytes in = Msg().u8_(38).u8_(15).u32_(items);
    EXPECT_EQ(server(in), (Bytes(Msg().u8_(38).u8_(15).u32_(0x21))));
    EXPECT_EQ(qw->stats[15], items);
    std::vector<Bytes> queued = client_records();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0], stuff("f_team\n"));
    // The same powerups again: no second report.
    server(in);
    EXPECT_TRUE(client_records().empty());
    // Short stats and stats beyond the table.
    EXPECT_EQ(server({3, 6, 25, 3, 200, 7}), (Bytes{3, 6, 25, 3, 200, 7}));
    EXPECT_EQ(qw->stats[6], 25);
    qw->settings.polyblendfilter = 0;
    EXPECT_EQ(server(in), in);
}

TEST_F(Qw_Analyser_Test, ServerdataStartsAMap)
{
    qw->settings.gllego = 128;
    qw->model_rows[3] = 7;
    Bytes data = svc::serverdata("fortress", 0x80 | 5);
    EXPECT_EQ(server(data), data);
    EXPECT_STREQ(p->gamedir, "fortress");
    EXPECT_EQ(qw->fortress, 1);
    EXPECT_EQ(qw->spectator, 1);
    EXPECT_EQ(p->player_num, 5);
    EXPECT_EQ(qw->model_rows[3], 255);  // reset for the map
    EXPECT_EQ(p->in_game, 0);
    std::vector<Bytes> queued = client_records();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0], stuff("gl_max_size 128\n"));
    EXPECT_STREQ(qw_gamedir_for_path(), "fortress");

    std::string long_dir(60, 'd');
    server(svc::serverdata(long_dir, 1));
    EXPECT_EQ(std::string(p->gamedir), std::string(49, 'd'));
    EXPECT_EQ(qw_gamedir_for_path(), nullptr);  // cut: not the server's name
    EXPECT_EQ(qw->fortress, 0);
}

// The map-start trigger fires at the first "begin" of every map the server
// starts, not only of the first one.
TEST_F(Qw_Analyser_Test, EveryMapStartsTheMapStartTrigger)
{
    const Bytes begin = Msg().u8_(4).str("begin 7");
    for (int map = 0; map < 2; ++map) {
        SCOPED_TRACE(map);
        start_map();
        EXPECT_EQ(client_packet(begin), begin);
        std::vector<Bytes> queued = client_records();
        ASSERT_FALSE(queued.empty());
        EXPECT_EQ(queued[0], stuff("f_mapstart\n"));
        // A second begin on the same map fires nothing.
        client_packet(begin);
        for (const Bytes& r : client_records())
            EXPECT_NE(r, stuff("f_mapstart\n"));
    }
}

TEST_F(Qw_Analyser_Test, ServerTextsUnfitForPathsAreRefused)
{
    for (const char* dir : {"../etc", "a/b", "c:", "x\\y", ""}) {
        server(svc::serverdata(dir, 0));
        EXPECT_EQ(qw_gamedir_for_path(), nullptr) << dir;
    }
    start_map("ktx");
    EXPECT_STREQ(qw_gamedir_for_path(), "ktx");
    server(svc::list(45, 0, {"maps/dm4.bsp"}, 0));
    EXPECT_STREQ(qw_map_for_path(), "dm4");
    for (const char* map : {"maps/../../x.bsp", "maps/a/b.bsp", "progs/x.bsp", "maps/c:x.bsp"}) {
        start_map("ktx");
        server(svc::list(45, 0, {map}, 0));
        EXPECT_EQ(qw_map_for_path(), nullptr) << map;
        ASSERT_NE(qw->model_names[0], nullptr);
        EXPECT_STREQ(qw->model_names[0], map);  // kept all the same
    }
}

TEST_F(Qw_Analyser_Test, PlayerNumberBeyondTheTableIsNoSlot)
{
    start_map("qw", 100);
    EXPECT_EQ(p->player_num, 100);
    EXPECT_EQ(qw_own_player(), nullptr);
    p->settings.deathtrigger = 1;
    qw->settings.polyblendfilter = 1;
    Bytes dead = svc::playerinfo(31, 0x200 | 0x80, 8, 0, 8);
    EXPECT_EQ(server(dead), dead);
    EXPECT_TRUE(client_records().empty());
    Bytes pi = svc::playerinfo(100, 0x80, 8, 0, 8);
    EXPECT_EQ(server(pi), pi);  // no slot: forwarded unrecorded
    EXPECT_EQ(p->client_queue_length, 0);
}

TEST_F(Qw_Analyser_Test, LightstylesFragsAndBaselinesAreRecorded)
{
    start_map();
    Bytes style = Msg().u8_(12).u8_(200).str("abcz");
    EXPECT_EQ(server(style), style);
    ASSERT_NE(qw->lightstyles[200], nullptr);
    EXPECT_STREQ(qw->lightstyles[200], "abcz");
    server(Msg().u8_(12).u8_(200).str(""));
    EXPECT_EQ(qw->lightstyles[200], nullptr);

    Bytes frags = {14, 3, 0xFE, 0xFF, 14, 40, 5, 0};
    EXPECT_EQ(server(frags), frags);
    EXPECT_EQ(qw->players[3].frags, -2);

    Bytes base = {22, 0x10, 0, 7, 2, 3, 4, 0x10, 0, 9, 0x20, 0, 10, 0x30, 0, 11};
    Bytes far = {22, 0x00, 0x02, 7, 2, 3, 4, 0x10, 0, 9, 0x20, 0, 10, 0x30, 0, 11};  // entity 512
    EXPECT_EQ(server(cat({base, far})), cat({base, far}));
    const QW_Entity& e = qw->baselines[16];
    EXPECT_EQ(e.modelindex, 7);
    EXPECT_EQ(e.frame, 2);
    EXPECT_EQ(e.colormap, 3);
    EXPECT_EQ(e.skinnum, 4);
    EXPECT_EQ(e.origin[0], 16);
    EXPECT_EQ(e.angles[0], 9);
    EXPECT_EQ(e.origin[1], 32);
    EXPECT_EQ(e.angles[1], 10);
    EXPECT_EQ(e.origin[2], 48);
    EXPECT_EQ(e.angles[2], 11);
}

TEST_F(Qw_Analyser_Test, PlayerDeathRespawnAndFlagTriggers)
{
    start_map("qw", 2);
    p->settings.deathtrigger = 1;
    p->settings.respawntrigger = 1;
    p->settings.flagtrigger = 1;
    struct Step {
        Bytes message;
        std::vector<Bytes> queued;
    };
    const Step steps[] = {
        {svc::playerinfo(2, 0, 80), {}},
        {svc::playerinfo(2, 0x200, 80), {stuff("f_death\n")}},
        {svc::playerinfo(2, 0x200, 80), {}},  // still dead
        {svc::playerinfo(5, 0x200, 80), {}},  // somebody else
        {svc::playerinfo(2, 0, 80), {stuff("f_respawn\n")}},
        {svc::playerinfo(2, 0, 80), {}},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(server(steps[i].message), steps[i].message) << "step " << i;
        EXPECT_EQ(client_records(), steps[i].queued) << "step " << i;
    }
    EXPECT_EQ(qw->player_states[5].dead, 1);
    EXPECT_EQ(qw->player_states[2].origin[0], 80);
    EXPECT_EQ(p->origin[0], 80);
    EXPECT_EQ(p->death_time, received_packet_time);

    // Team Fortress: a flag carrier's death is a flag loss.
    start_map("fortress", 2);
    qw->stats[15] = 0x20000;
    server(svc::playerinfo(2, 0x200, 8));
    EXPECT_EQ(client_records(), std::vector<Bytes>{stuff("f_flaglost\n")});
    server(svc::playerinfo(2, 0, 8));
    client_records();
    p->settings.flagtrigger = 0;
    server(svc::playerinfo(2, 0x200, 8));
    EXPECT_EQ(client_records(), std::vector<Bytes>{stuff("f_death\n")});
    // Flag carrier by its glow, as the previous frame showed it.
    p->settings.flagtrigger = 1;
    qw->stats[15] = 0;
    server(svc::playerinfo(2, 0x80, 8, 0, 8));
    client_records();
    server(svc::playerinfo(2, 0x200, 8));
    EXPECT_EQ(client_records(), std::vector<Bytes>{stuff("f_flaglost\n")});
}

TEST_F(Qw_Analyser_Test, PolyblendFilterClearsOnlyTheOwnGlow)
{
    start_map("qw", 1);
    qw->settings.polyblendfilter = 1;
    Bytes own = svc::playerinfo(1, 0x20 | 0x80, 8, 9, 0x40);
    Bytes expect = own;
    expect.back() = 0;
    EXPECT_EQ(server(own), expect);
    EXPECT_EQ(qw->player_states[1].effects, 0x40);
    EXPECT_EQ(qw->player_states[1].modelindex, 9);
    Bytes other = svc::playerinfo(4, 0x80, 8, 0, 0x40);
    EXPECT_EQ(server(other), other);
    // A full playerinfo with every optional part, a move inside it.
    Bytes full = Msg().u8_(42).u8_(1).u16_(0x1FF | 0x100).u16_(1).u16_(2).u16_(3).u8_(4).u8_(5)
                     .u8_(0xC1).u16_(10).u16_(20).u8_(7).u8_(30)
                     .u16_(1).u16_(2).u16_(3).u8_(6).u8_(0).u8_(0x40).u8_(9);
    Bytes full_out = full;
    full_out[full_out.size() - 2] = 0;
    EXPECT_EQ(server(full), full_out);
}

// A record's length and the places of its model and effects follow from
// its flags and its move's: a record read a byte too long or too short
// would take the next message for something else.
TEST_F(Qw_Analyser_Test, PlayerRecordFieldsStandWhereTheirFlagsSay)
{
    struct Row {
        const char* name;
        int flags;
        Bytes move;
    };
    const Row rows[] = {
        {"fixed part only", 0, {}},
        {"msec", 0x01, {}},
        {"short move", 0x02, short_move},
        {"msec and a long move", 0x03, long_move},
        {"velocities", 0x1C, {}},
        {"one velocity and the model", 0x08 | 0x20, {}},
        {"skin and effects", 0x40 | 0x80, {}},
        {"model and weapon frame", 0x20 | 0x100, {}},
        {"effects and weapon frame after a move", 0x02 | 0x80 | 0x100, short_move},
        {"everything", 0x1FF, long_move},
        {"everything and dead", 0x3FF, long_move},
    };
    start_map("qw", 1);
    qw->settings.polyblendfilter = 1;
    for (const Row& r : rows) {
        qw->player_states[4].origin[0] = 0;
        const Bytes next = svc::playerinfo(4, 0x20, 24, 5);
        const Bytes in = cat({full_record(1, r.flags, r.move, 8), nop, next});
        EXPECT_EQ(server(in), cat({full_record(1, r.flags, r.move, 8, 0), nop, next})) << r.name;
        EXPECT_EQ(qw->player_states[1].modelindex, (r.flags & 0x20) ? 0x31 : 0) << r.name;
        EXPECT_EQ(qw->player_states[1].effects, (r.flags & 0x80) ? 0x33 : 0) << r.name;
        EXPECT_EQ(qw->player_states[1].dead, (r.flags & 0x200) ? 1 : 0) << r.name;
        EXPECT_EQ(qw->player_states[4].origin[0], 24) << r.name;
        EXPECT_EQ(qw->player_states[4].modelindex, 5) << r.name;
        client_records();
    }
}

// The run of records passes as it came but for the own glow, wherever the
// own record stands in it and however often.
TEST_F(Qw_Analyser_Test, PolyblendFilterClearsTheOwnGlowAnywhereInTheRun)
{
    const Bytes own = svc::playerinfo(1, 0x80, 8, 0, 0x40);
    const Bytes own_cleared = svc::playerinfo(1, 0x80, 8, 0, 0);
    const Bytes own_full = full_record(1, 0x1FF, long_move, 8, 0x40);
    const Bytes own_full_cleared = full_record(1, 0x1FF, long_move, 8, 0);
    const Bytes a = svc::playerinfo(2, 0x80, 16, 0, 0x40);
    const Bytes b = full_record(3, 0x1FF, short_move, 24, 0x40);
    struct Row {
        const char* name;
        Bytes in;
        Bytes out;
    };
    const Row rows[] = {
        {"own first", cat({own, a, b}), cat({own_cleared, a, b})},
        {"own between others", cat({a, own, b}), cat({a, own_cleared, b})},
        {"own last, with a weapon frame", cat({a, b, own_full}), cat({a, b, own_full_cleared})},
        {"own twice in a run", cat({a, own, b, own_full, a}), cat({a, own_cleared, b, own_full_cleared, a})},
        {"own in two runs", cat({own, a, nop, b, own}), cat({own_cleared, a, nop, b, own_cleared})},
        {"own without effects", cat({a, svc::playerinfo(1, 0x20, 8, 9)}), cat({a, svc::playerinfo(1, 0x20, 8, 9)})},
    };
    start_map("qw", 1);
    qw->settings.polyblendfilter = 1;
    for (const Row& r : rows) {
        EXPECT_EQ(server(r.in), r.out) << r.name;
        EXPECT_EQ(qw->player_states[1].effects, 0x40 * (r.in.back() != 9)) << r.name;
    }
    qw->settings.polyblendfilter = 0;
    EXPECT_EQ(server(rows[3].in), rows[3].in);
}

// The buffer cut a run of records: the whole records that fit pass, and
// the packet ends at the first that does not. That one is still read into
// its slot (the server sent it, the client only misses it); none after it.
TEST_F(Qw_Analyser_Test, RunOfPlayerRecordsCutByTheBuffer)
{
    const Bytes own = svc::playerinfo(1, 0x80, 8, 0, 0x40);  // 12 bytes
    const Bytes two = svc::playerinfo(2, 0, 16);             // 11
    const Bytes three = svc::playerinfo(3, 0x80, 24, 0, 7);  // 12
    const Bytes four = svc::playerinfo(4, 0, 32);            // 11
    const Bytes run = cat({own, two, three, four});
    struct Row {
        const char* name;
        std::size_t room;  // what the buffer takes of the run
        Bytes out;
        u32 recorded;  // the slots read
    };
    const Row rows[] = {
        {"the whole run to the buffer's end", 46, cat({svc::playerinfo(1, 0x80, 8, 0, 0), two, three, four}), 0x1E},
        {"one byte short of the last", 45, cat({svc::playerinfo(1, 0x80, 8, 0, 0), two, three}), 0x1E},
        {"cut where a record begins", 23, cat({svc::playerinfo(1, 0x80, 8, 0, 0), two}), 0x0E},
        {"cut in a record", 30, cat({svc::playerinfo(1, 0x80, 8, 0, 0), two}), 0x0E},
        {"first record too long", 11, {}, 0x02},
        {"no room", 0, {}, 0x02},
    };
    start_map("qw", 1);
    qw->settings.polyblendfilter = 1;
    const std::size_t buffer = static_cast<std::size_t>(packet_size) - 8;
    for (const Row& r : rows) {
        for (QW_Player_State& s : qw->player_states) {
            s.origin[0] = 0;
            s.effects = 0;
        }
        const Bytes filler(buffer - r.room, 1);
        const Bytes out = server(cat({filler, run, nop}));
        EXPECT_EQ(out, cat({filler, r.out})) << r.name;
        EXPECT_EQ(qw->seen_players, r.recorded) << r.name;
        for (int slot = 1; slot <= 4; ++slot)
            EXPECT_EQ(qw->player_states[slot].origin[0], (r.recorded >> slot) & 1 ? 8 * slot : 0)
                << r.name << " slot " << slot;
        EXPECT_EQ(qw->player_states[3].effects, (r.recorded & 0x08) ? 7 : 0) << r.name;
    }
}

TEST_F(Qw_Analyser_Test, CenterprintIsKeptForTheHud)
{
    start_map();
    EXPECT_EQ(server(cat({Msg().u8_(26).str("one\ntwo\n"), nop})), nop);
    ASSERT_NE(p->centerprint_text, nullptr);
    EXPECT_STREQ(p->centerprint_text, "one\ntwo\n");
    EXPECT_EQ(p->centerprint_lines, 2);
    EXPECT_EQ(p->centerprint_length, 8u);
    EXPECT_EQ(p->centerprint_time, received_packet_time);
    // A downstream proxy gets it, unless it filters centerprints.
    p->client_is_proxy = 1;
    Bytes cp = Msg().u8_(26).str("hud");
    EXPECT_EQ(server(cp), cp);
    p->settings.filtercenterprint = 1;
    EXPECT_EQ(server(cp), Bytes{});
}

TEST_F(Qw_Analyser_Test, DisconnectSendsTheClientBackToTheProxy)
{
    start_map();
    p->server_is_proxy = 1;
    p->connect_pending = 0;
    proxy_menu = 1;
    EXPECT_EQ(server({1, 2, 1}), (Bytes{1, 1}));
    EXPECT_EQ(p->state, CLIENT_CONNECTED);
    EXPECT_EQ(p->challenge_time, received_packet_time);
    EXPECT_EQ(p->server_is_proxy, 0);
    EXPECT_EQ(p->menu_on, 1);
    std::vector<Bytes> q = client_records();
    ASSERT_EQ(q.size(), 9u);
    EXPECT_EQ(q[1], stuff("changing;cmd new\n"));
    for (int i = 2; i < 7; ++i)
        EXPECT_TRUE(q[i].empty());
    EXPECT_EQ(q[7], stuff("say .menu_startup\n"));
    EXPECT_EQ(q[8][0], 8);  // "Linked to 1 Wexal"

    p->state = CLIENT_DISCONNECTING_PROXY;
    client_state = p->state;
    EXPECT_EQ(server({2}), (Bytes{2}));
}

TEST_F(Qw_Analyser_Test, IntermissionFiresTheMapEndAlias)
{
    start_map();
    Bytes in = {30, 1, 0, 2, 0, 3, 0, 4, 5, 6};
    EXPECT_EQ(server(in), in);
    EXPECT_EQ(client_records(), std::vector<Bytes>{stuff("f_mapend\n")});
}

TEST_F(Qw_Analyser_Test, UserinfoAndSetinfoAreRewrittenWithForcedSkins)
{
    start_map("qw", 0);
    qw->teamplay = 1;
    qw->settings.enemyskin = own_strdup("red");
    p->in_game = 1;
    Bytes in = svc::userinfo(3, "\\name\\bob\\team\\blue\\skin\\base\\topcolor\\20");
    EXPECT_EQ(server(in), (Bytes(svc::userinfo(3, "\\name\\bob\\team\\blue\\skin\\red\\topcolor\\4"))));
    EXPECT_EQ(qw->players[3].active, 1);
    EXPECT_STREQ(qw->players[3].skin, "base");
    EXPECT_STREQ(qw->players[3].skin_sent, "red");
    EXPECT_EQ(qw->players[3].topcolor, 4);
    EXPECT_EQ(p->last_joined_player, 3);
    // A slot without name or skin: "unnamed" and "base".
    server(svc::userinfo(4, "\\team\\x"));
    EXPECT_STREQ(qw->players[4].name, "unnamed");
    // Setinfo: forced skin replaces the value; an unchanged one is copied.
    EXPECT_EQ(server(svc::setinfo(3, "skin", "blue")), (Bytes(svc::setinfo(3, "skin", "red"))));
    Bytes rate = svc::setinfo(3, "rate", "2500");
    EXPECT_EQ(server(rate), rate);
    // An empty userinfo ends the slot.
    EXPECT_EQ(server(svc::userinfo(3, "")), (Bytes(svc::userinfo(3, ""))));
    EXPECT_EQ(qw->players[3].active, 0);
    EXPECT_EQ(qw->players[3].name, nullptr);
    // Slots beyond the table pass unrecorded.
    Bytes far = svc::userinfo(40, "\\name\\x");
    EXPECT_EQ(server(far), far);
}

TEST_F(Qw_Analyser_Test, RebuiltPacketNeverOutgrowsTheBuffer)
{
    start_map();
    qw->settings.explosion_style = 8;  // 8 bytes in, 9 out
    Bytes in;
    for (int i = 0; i < 511; ++i)
        in = cat({in, Bytes{23, 3, 1, 0, 2, 0, 3, 0}});
    Bytes out = server(in);
    EXPECT_LE(out.size() + 8, static_cast<std::size_t>(packet_size));
    EXPECT_EQ(out.size() % 9, 0u);  // whole messages only

    // A run of player records that outgrows the buffer: whole records, the
    // last of them where the buffer ends, and the slots of those passed.
    qw->settings.explosion_style = 0;
    const Bytes record = svc::playerinfo(5, 0, 8);
    const std::size_t room = static_cast<std::size_t>(packet_size) - 8;
    Bytes many;
    for (std::size_t i = 0; i < room / record.size() + 5; ++i)
        many = cat({many, record});
    p->packet_length = 8;
    qw->player_states[5].origin[0] = 0;
    out = server(cat({many, nop}));
    EXPECT_EQ(out.size(), room / record.size() * record.size());
    EXPECT_EQ(qw->player_states[5].origin[0], 8);
}

} // namespace
