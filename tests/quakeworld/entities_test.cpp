// Entity lists, precache lists and the item pickup detection.
#include "quakeworld/qw_fixture.h"

#include "quakeworld/entities.h"
#include "quakeworld/model_names.h"

namespace {

class Qw_Entities_Test : public Qw_Analyser_Test {
protected:
    void SetUp() override
    {
        Qw_Analyser_Test::SetUp();
        start_map("qw", 0);
        model_list();
    }
    // The model list from number 1: the map, the player, a rocket, a
    // grenade, a gib and the armour.
    void model_list()
    {
        server(svc::list(45, 0, {"maps/box.bsp", "progs/player.mdl", "progs/missile.mdl", "progs/grenade.mdl",
                                 "progs/gib1.mdl", "progs/armor.mdl"},
                         0));
    }
    // One delta: entity, flags, then the fields in wire order.
    static Bytes delta(int number, int flags, const Bytes& fields = {})
    {
        Msg m;
        int word = number | (flags & 0xFE00);
        if (flags & 0xFF)
            word |= 0x8000;
        m.u16_(word);
        if (flags & 0xFF)
            m.u8_(flags & 0xFF);
        return m.raw(fields);
    }
    static Bytes full(const Bytes& deltas) { return cat({{47}, deltas, {0, 0}}); }
    static Bytes from(int slot, const Bytes& deltas) { return cat({{48, static_cast<u8>(slot)}, deltas, {0, 0}}); }
};

TEST_F(Qw_Entities_Test, ListsMapModelAndSoundNumbers)
{
    EXPECT_EQ(qw->internal_models[qw_model_player], 2);
    EXPECT_EQ(qw->internal_models[qw_model_rocket], 3);
    EXPECT_EQ(qw->internal_models[qw_model_grenade], 4);
    EXPECT_EQ(qw->internal_models[qw_model_gib1], 5);
    EXPECT_EQ(qw->internal_models[qw_model_gib2], 255);
    EXPECT_STREQ(qw->model_names[5], "progs/armor.mdl");
    Bytes sounds = svc::list(46, 0, {"misc/null.wav", "weapons/pkup.wav"}, 0);
    EXPECT_EQ(server(sounds), sounds);
    EXPECT_EQ(qw->internal_sounds[4], 1);
    EXPECT_EQ(qw->internal_sounds[5], 2);
}

TEST_F(Qw_Entities_Test, ListIndexesNeverLeaveTheTables)
{
    Bytes late = svc::list(46, 250, {"a", "b", "c", "d", "e", "items/inv1.wav", "g", "h", "i", "j"}, 0);
    EXPECT_EQ(server(late), late);
    EXPECT_STREQ(qw->sound_names[255], "items/inv1.wav");  // number 256: no u8 entry
    EXPECT_EQ(qw->internal_sounds[0], 255);
    Bytes models = svc::list(45, 255, {"x", "y"}, 0);
    EXPECT_EQ(server(models), models);
    EXPECT_STREQ(qw->model_names[255], "x");
}

TEST_F(Qw_Entities_Test, ModelListInTwoPartsSendsOwnModelsWhenComplete)
{
    qw->pmodel = own_strdup("33168");
    qw->emodel = own_strdup("6967");
    start_map();
    server(svc::list(45, 0, {"maps/box.bsp"}, 1));
    EXPECT_TRUE(server_records().empty());
    server(svc::list(45, 1, {"progs/player.mdl"}, 0));
    std::vector<Bytes> q = server_records();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0], (Bytes(Msg().u8_(4).str("setinfo pmodel 33168\n"))));
    EXPECT_EQ(q[1], (Bytes(Msg().u8_(4).str("setinfo emodel 6967\n"))));
}

TEST_F(Qw_Entities_Test, DeltasStartFromTheBaselineAndTrackTheFrame)
{
    server({22, 20, 0, 6, 1, 2, 3, 8, 0, 1, 16, 0, 2, 24, 0, 3});  // baseline of 20: the armour
    server(full(delta(20, 0x0200, {0x40, 0})), 0x10);
    const QW_Entity& e = qw->entities[20];
    EXPECT_EQ(e.modelindex, 6);
    EXPECT_EQ(e.origin[0], 0x40);
    EXPECT_EQ(e.origin[1], 16);
    EXPECT_EQ(qw->frames[0x10].count, 1);
    EXPECT_EQ(qw->frames[0x10].entities[0], 20);
    EXPECT_EQ(qw->frame_slot, 0x10);
    // Delta from 0x10: a remove for an entity not in the frame changes nothing,
    // the remove of 20 takes it out.
    server(from(0x10, delta(33, 0x4000)), 0x11);
    EXPECT_EQ(qw->frames[0x11].count, 1);
    server(from(0x11, delta(20, 0x4000)), 0x12);
    EXPECT_EQ(qw->frames[0x12].count, 0);
    EXPECT_EQ(qw->previous_frame_slot, 0x11);
    EXPECT_EQ(qw->frame_slot, 0x12);
}

TEST_F(Qw_Entities_Test, FrameHoldsAtMost150Entities)
{
    Bytes deltas;
    for (int n = 1; n <= 200; ++n)
        deltas = cat({deltas, delta(n, 0x0200, {1, 0})});
    Bytes in = full(deltas);
    EXPECT_EQ(server(in, 0x20), in);
    EXPECT_EQ(qw->frames[0x20].count, qw_max_frame_entities);
}

TEST_F(Qw_Entities_Test, RocketsShowAsGrenadesToTheClientOnly)
{
    qw->settings.rocket2grenade = 1;
    Bytes in = full(delta(40, 0x04, {3}));
    EXPECT_EQ(server(in), full(delta(40, 0x04, {4})));
    EXPECT_EQ(qw->entities[40].modelindex, 3);  // pointing still sees the rocket
    qw->settings.rocket2grenade = 0;
    EXPECT_EQ(server(in), in);
}

TEST_F(Qw_Entities_Test, DeadBodiesAndGibsAreFiltered)
{
    qw->settings.deadbodyfilter = 1;
    Bytes corpse = delta(50, 0x04 | 0x2000, {2, 49});
    Bytes gib = delta(51, 0x04, {5});
    Bytes armour = delta(52, 0x04, {6});
    Bytes unknown_gib = delta(53, 0x04, {255});  // gib2 is not in the list: entry 255
    EXPECT_EQ(server(full(cat({corpse, gib, armour, unknown_gib})), 0x30), full(cat({armour, unknown_gib})));
    EXPECT_EQ(server(from(0x30, cat({corpse, armour})), 0x31), from(0x30, cat({{50, 0x40}, armour})));
    // Team Fortress keeps player models.
    start_map("fortress");
    model_list();
    qw->settings.deadbodyfilter = 1;
    EXPECT_EQ(server(full(cat({corpse, gib}))), full(corpse));
}

TEST_F(Qw_Entities_Test, PickupSoundNamesTheNearestVanishedItem)
{
    qw_model_names[0] = {own_strdup("progs/armor.mdl"), own_strdup("ga"), own_strdup("green armor"), 255, 0, 1};
    qw_model_name_number = 1;
    start_map("qw", 0);
    model_list();
    server(svc::list(46, 0, {"items/armor1.wav"}, 0));
    EXPECT_EQ(qw->model_rows[5], 0);
    p->settings.tooktrigger = 1;
    server(svc::playerinfo(0, 0, 100));
    // Two armours; the second is nearer to the player at x 100.
    server(full(cat({delta(60, 0x04 | 0x0200, {6, 0, 2}), delta(61, 0x04 | 0x0200, {6, 90, 0})})), 0x40);
    client_records();
    Bytes sound = svc::sound(1, 3, 1);
    EXPECT_EQ(server(cat({sound, from(0x40, cat({delta(60, 0x4000), delta(61, 0x4000)}))}), 0x41),
              cat({sound, from(0x40, cat({delta(60, 0x4000), delta(61, 0x4000)}))}));
    EXPECT_EQ(client_records(), std::vector<Bytes>{stuff("f_took\n")});
    EXPECT_STREQ(p->took_item_long, "green armor");
    EXPECT_STREQ(p->took_trigger_item, "ga");
    // A pickup sound of somebody else or on another channel detects nothing.
    server(full(delta(62, 0x04, {6})), 0x42);
    server(cat({svc::sound(2, 3, 1), from(0x42, delta(62, 0x4000))}), 0x43);
    server(full(delta(62, 0x04, {6})), 0x44);
    server(cat({svc::sound(1, 2, 1), from(0x44, delta(62, 0x4000))}), 0x45);
    EXPECT_TRUE(client_records().empty());
    for (Model_Names& row : qw_model_names) {
        own_free(&row.model);
        own_free(&row.short_name);
        own_free(&row.long_name);
    }
}

TEST_F(Qw_Entities_Test, TakenArmourIsNamedByItsSkin)
{
    // The armour colours are skins of one model: three rows for it, then a
    // row for any skin that ends the group.
    qw_model_names[0] = {own_strdup("progs/armor.mdl"), own_strdup("ga"), own_strdup("green armor"), 0, 0, 1};
    qw_model_names[1] = {own_strdup("progs/armor.mdl"), own_strdup("ya"), own_strdup("yellow armor"), 1, 0, 1};
    qw_model_names[2] = {own_strdup("progs/armor.mdl"), own_strdup("ra"), own_strdup("red armor"), 2, 0, 1};
    qw_model_names[3] = {own_strdup("progs/missile.mdl"), own_strdup("rl"), own_strdup("rocket"), 255, 0, 0};
    qw_model_name_number = 4;
    start_map("qw", 0);
    model_list();
    server(svc::list(46, 0, {"items/armor1.wav"}, 0));
    p->settings.tooktrigger = 1;
    server(svc::playerinfo(0, 0, 100));
    struct Row {
        int skin;
        const char* short_name;
        const char* long_name;
    };
    const Row rows[] = {{0, "ga", "green armor"}, {1, "ya", "yellow armor"}, {2, "ra", "red armor"},
                        {5, "ga", "green armor"}};
    u32 sequence = 0x60;
    for (const Row& r : rows) {
        server(full(delta(60, 0x04 | 0x10 | 0x0200, {6, static_cast<u8>(r.skin), 100, 0})), sequence);
        server(cat({svc::sound(1, 3, 1), from(sequence & 0xFF, delta(60, 0x4000))}), sequence + 1);
        sequence += 2;
        EXPECT_STREQ(p->took_item_short, r.short_name) << "skin " << r.skin;
        EXPECT_STREQ(p->took_item_long, r.long_name) << "skin " << r.skin;
        EXPECT_STREQ(p->took_trigger_item, r.short_name) << "skin " << r.skin;
    }
    for (Model_Names& row : qw_model_names) {
        own_free(&row.model);
        own_free(&row.short_name);
        own_free(&row.long_name);
    }
    qw_model_name_number = 0;
}

TEST_F(Qw_Entities_Test, BaselinesOfTheLastMapAreGone)
{
    // Entity 70 has a baseline on the first map only; on the next it enters
    // from nothing, as the game client starts it.
    server({22, 70, 0, 6, 3, 1, 2, 0x40, 0, 9, 0x50, 0, 10, 0x60, 0, 11});
    start_map("qw", 0);
    model_list();
    server(full(delta(70, 0x04, {6})), 0x70);
    const QW_Entity& e = qw->entities[70];
    EXPECT_EQ(e.modelindex, 6);
    EXPECT_EQ(e.frame, 0);
    EXPECT_EQ(e.colormap, 0);
    EXPECT_EQ(e.skinnum, 0);
    EXPECT_EQ(e.origin[0], 0);
    EXPECT_EQ(e.origin[1], 0);
    EXPECT_EQ(e.origin[2], 0);
    EXPECT_EQ(e.angles[0], 0);
}

} // namespace
