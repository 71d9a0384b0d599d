// The game tables the repository ships ("qwstats.ini", "qwmodels.ini")
// against a real QuakeWorld server: mvdsv with ktx running a team match and
// three scripted players relayed by the built proxy, which loads the
// shipped files. A player aims at the armour on the floor and a say macro
// names it. Then one player fires a rocket and the shotgun at an enemy and a
// rocket at a teammate, the enemy kills himself; ".listfrags" counts every
// kind from ktx's own obituaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "commands/dot_e2e.h"
#include "messaging/shipped_tables.h"

namespace {

// Whether a print or a centerprint holds the text, read without the
// coloured set's bit 7.
bool shown(const Qw_Client& c, const std::string& text)
{
    auto holds = [&](std::string t) {
        for (char& ch : t)
            ch = static_cast<char>(ch & 0x7F);
        return t.find(text) != std::string::npos;
    };
    for (const Qw_Print& p : c.prints())
        if (holds(p.text))
            return true;
    for (const std::string& t : c.centerprints())
        if (holds(t))
            return true;
    return false;
}

// The first print from `from` on that holds one of the texts, or "".
std::string first_print_of(const Qw_Client& c, const std::vector<std::string>& texts, std::size_t from)
{
    for (std::size_t i = from; i < c.prints().size(); ++i)
        for (const std::string& t : texts)
            if (c.prints()[i].text.find(t) != std::string::npos)
                return c.prints()[i].text;
    return "";
}

constexpr float pi = 3.14159265f;

// Pitch and yaw (degrees) from one point to another, as the game measures
// them: yaw counterclockwise from the x axis, pitch positive downwards.
void aim(const std::array<float, 3>& from, const std::array<float, 3>& to, float& pitch, float& yaw)
{
    const float dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
    yaw = std::atan2(dy, dx) * 180.0f / pi;
    pitch = -std::atan2(dz, std::sqrt(dx * dx + dy * dy)) * 180.0f / pi;
}

// Three players who each play on while the others' calls run, so that
// every one's packets keep going out.
struct Players {
    Mvdsv_Server& server;
    Proxy_Process& proxy;
    std::vector<Qw_Client*> all;
    bool nested = false;

    std::function<void()> idle_of(std::size_t self)
    {
        return [this, self] {
            server.pump();
            proxy.drain();
            if (nested)
                return;
            nested = true;
            for (std::size_t i = 0; i < all.size(); ++i)
                if (i != self && all[i] != nullptr)
                    all[i]->step();
            nested = false;
        };
    }
};

} // namespace

TEST(ShippedTablesEndToEnd, KtxFragsOfEveryKindAreCountedAndAnAimedArmourIsNamed)
{
    REQUIRE_MVDSV();
    Mvdsv_Server server;
    Mvdsv_Options server_options;
    // A team game of two teams (k_mode 2) in which teammates hurt each
    // other (teamplay 2); a player comes back where no one stands (k_spw 1,
    // SpawnSafety), so that no one is telefragged. The cheats let a player
    // "give" himself the rocket launcher.
    server_options.config_lines = {"set k_mode 2", "teamplay 2", "set k_spw 1", "set k_lockmin 2", "set k_lockmax 2"};
    server_options.arguments = {"-cheats"};
    // A wide room with eight spawn points on a ring and a red armour on
    // the floor off its middle.
    server_options.box.mins = {-512, -512, 0};
    server_options.box.maxs = {512, 512, 256};
    server_options.box.spawns = {{300, 0, 40},   {-300, 0, 40},   {0, 300, 40},   {0, -300, 40},
                                 {212, 212, 40}, {-212, 212, 40}, {212, -212, 40}, {-212, -212, 40}};
    server_options.box.extra_entities =
        "{\n\"classname\" \"item_armorInv\"\n\"origin\" \"60 -100 24\"\n}\n";
    ASSERT_TRUE(server.start("shipped_tables_qw_server", server_options)) << server.output();
    Proxy_Process proxy;
    proxy.files = {{"qwstats.ini", shipped_table("qwstats.ini")}, {"qwmodels.ini", shipped_table("qwmodels.ini")}};
    ASSERT_TRUE(proxy.start("shipped_tables_qw_proxy", Proxy_Game::quakeworld)) << proxy.process.output();
    EXPECT_NE(proxy.process.output().find("statistic data imported from 'qwstats.ini'\n"), std::string::npos)
        << proxy.process.output();
    EXPECT_NE(proxy.process.output().find("model names imported from 'qwmodels.ini'\n"), std::string::npos)
        << proxy.process.output();

    Players players{server, proxy, {nullptr, nullptr, nullptr}};
    Qw_Client_Options options;
    options.name = "alpha";
    options.qport = 3201;
    options.extra_userinfo = "\\team\\red";
    options.idle = players.idle_of(0);
    Qw_Client alpha(proxy.port, options);
    options.name = "beta";
    options.qport = 3202;
    options.extra_userinfo = "\\team\\blue";
    options.idle = players.idle_of(1);
    Qw_Client beta(proxy.port, options);
    options.name = "gamma";
    options.qport = 3203;
    options.extra_userinfo = "\\team\\red";
    options.idle = players.idle_of(2);
    Qw_Client gamma(proxy.port, options);
    players.all = {&alpha, &beta, &gamma};
    for (Qw_Client* c : players.all) {
        ASSERT_TRUE(joins_proxy(*c)) << c->rejection() << all_prints(*c);
        const int before = begins(*c);
        c->send_command("say .connect 127.0.0.1:" + std::to_string(server.port()));
        ASSERT_TRUE(enters_world(*c, before, 10000)) << c->failure() << "\n" << all_prints(*c);
    }
    ASSERT_TRUE(alpha.run_until(
        [&] {
            for (Qw_Client* c : players.all)
                if (c->userinfos().size() < 3 || c->player_origins().size() < 3)
                    return false;
            return true;
        },
        5000));
    EXPECT_TRUE(answered(beta, "say .statistics on", "Analysing of death messages for Statistics enabled\n"))
        << all_prints(beta);
    // ktx prints obituaries while a match runs: it starts once every
    // player is ready and the countdown is over.
    for (Qw_Client* c : players.all)
        c->send_command("ready");
    ASSERT_TRUE(beta.run_until([&] { return shown(beta, "The match has begun!") || shown(beta, "FIGHT!"); }, 30000))
        << all_prints(beta) << server.output();
    // The match puts every player on a spawn point again.
    beta.run_for(1500);

    // Once the match has begun: the player with no one else near his line
    // of sight to the armour looks at it from where he stands, and the
    // macros name it by its long and short name.
    const std::array<float, 3> armour = {60, -100, 24};
    Qw_Client* pointer = nullptr;
    float pointer_pitch = 0, pointer_yaw = 0, clearest = -1;
    const auto& origins = alpha.player_origins();
    for (Qw_Client* c : players.all) {
        float pitch = 0, yaw = 0;
        aim(origins.at(c->player_number()), armour, pitch, yaw);
        float nearest = 360;
        for (Qw_Client* other : players.all) {
            if (other == c)
                continue;
            float other_pitch = 0, other_yaw = 0;
            aim(origins.at(c->player_number()), origins.at(other->player_number()), other_pitch, other_yaw);
            nearest = std::min(nearest, std::fabs(std::remainder(other_yaw - yaw, 360.0f)));
        }
        if (nearest > clearest) {
            clearest = nearest;
            pointer = c;
            pointer_pitch = pitch;
            pointer_yaw = yaw;
        }
    }
    ASSERT_NE(pointer, nullptr);
    pointer->set_move(pointer_pitch, pointer_yaw, 0);
    pointer->run_for(500);
    std::size_t from = pointer->prints().size();
    pointer->send_command("say aiming at %X (%x)");
    const std::string name = pointer == &alpha ? "alpha" : pointer == &beta ? "beta" : "gamma";
    EXPECT_TRUE(pointer->wait_for_print(name + ": aiming at Red Armor (RA)\n", 5000, from)) << all_prints(*pointer);

    // A dead player comes back at the press of a button once he has let
    // go of every button.
    auto respawn = [&](Qw_Client& c) {
        for (int i = 0; i < 8; ++i) {
            c.set_move(0, 0, (i & 1) != 0 ? 2 : 0);
            c.run_for(250);
        }
        c.set_move(0, 0, 0);
    };
    // alpha fires the weapon of the impulse at the target until an
    // obituary that names the target comes; it is returned.
    auto frag = [&](Qw_Client& target, int impulse, const std::vector<std::string>& obituaries) {
        const std::size_t from = beta.prints().size();
        std::string seen;
        alpha.run_until(
            [&] {
                seen = first_print_of(beta, obituaries, from);
                if (!seen.empty())
                    return true;
                const int me = alpha.player_number();
                const int other = target.player_number();
                if (alpha.player_origins().count(me) == 0 || alpha.player_origins().count(other) == 0)
                    return false;
                float pitch = 0, yaw = 0;
                aim(alpha.player_origins().at(me), alpha.player_origins().at(other), pitch, yaw);
                alpha.set_move(pitch, yaw, 1, impulse);
                return false;
            },
            20000);
        alpha.set_move(0, 0, 0);
        alpha.run_for(300);
        respawn(target);
        return seen;
    };

    alpha.send_command("give 7");
    alpha.send_command("give r 50");
    alpha.send_command("give s 50");
    alpha.run_for(500);
    const std::string rocket = frag(beta, 7, {"beta rides alpha's rocket\n", "beta was gibbed by alpha's rocket\n"});
    EXPECT_FALSE(rocket.empty()) << all_prints(beta) << server.output();
    const std::string shotgun = frag(beta, 2, {"beta chewed on alpha's boomstick\n"});
    EXPECT_FALSE(shotgun.empty()) << all_prints(beta) << server.output();
    const std::string team_kill = frag(gamma, 7,
                                       {"alpha mows down a teammate\n", "alpha checks his glasses\n",
                                        "alpha gets a frag for the other team\n", "alpha loses another friend\n"});
    EXPECT_FALSE(team_kill.empty()) << all_prints(beta) << server.output();
    EXPECT_TRUE(suicide_seen(beta, beta, "beta suicides\n")) << all_prints(beta);
    respawn(beta);

    // alpha: two kills and a team kill; beta: killed twice by an enemy and
    // once by his own hand; gamma is named by no obituary.
    from = beta.prints().size();
    beta.send_command("say .listfrags");
    EXPECT_TRUE(beta.wait_for_print("alpha          01 00 00 002 000 66.67\n", 3000, from)) << all_prints(beta);
    EXPECT_TRUE(beta.wait_for_print("beta           00 00 01 000 002 0.00\n", 3000, from)) << all_prints(beta);
    EXPECT_FALSE(has_print(beta, "gamma ", from)) << all_prints(beta);

    for (Qw_Client* c : players.all) {
        EXPECT_FALSE(c->parse_failed()) << c->failure();
    }
}
