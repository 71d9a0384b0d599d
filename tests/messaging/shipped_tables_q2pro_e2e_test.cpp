// The game tables the repository ships ("q2stats.ini", "q2models.ini")
// against a real Quake 2 server: q2pro (built by scripts/build_q2pro.sh)
// with teams by skin and three scripted players relayed by the built proxy,
// which loads the shipped files. A player aims at the rocket launcher on
// the floor and a say macro names it; he takes it, the took trigger fires
// and a macro names what he took. Then one player fires a rocket and
// the shotgun at an enemy and a rocket at a teammate, the enemy kills
// himself; ".listfrags" counts every kind from the game's own obituaries.
// Skips when the server has not been built.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "messaging/shipped_tables.h"
#include "quake2/q2pro_session.h"

using namespace q2test;

namespace {

bool printed_since(const Client& c, std::size_t from, const std::string& text)
{
    for (std::size_t i = from; i < c.prints.size(); ++i) {
        std::string plain = c.prints[i].text;
        for (char& ch : plain)
            ch = static_cast<char>(ch & 0x7F);
        if (plain.find(text) != std::string::npos)
            return true;
    }
    return false;
}

constexpr double pi = 3.14159265358979;

// A point in world units from one in the wire's eighths of a unit.
std::array<double, 3> world(const Vec3& eighths)
{
    return {eighths[0] / 8.0, eighths[1] / 8.0, eighths[2] / 8.0};
}

// Pitch and yaw in the moves' units (65536 a turn) from one point to
// another: yaw counterclockwise from the x axis, pitch positive downwards.
void aim(const std::array<double, 3>& from, const std::array<double, 3>& to, int& pitch, int& yaw)
{
    const double dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
    yaw = static_cast<int>(std::lround(std::atan2(dy, dx) * 32768.0 / pi));
    pitch = static_cast<int>(std::lround(-std::atan2(dz, std::sqrt(dx * dx + dy * dy)) * 32768.0 / pi));
}

Client_Options player(const std::string& name, const std::string& skin, int qport)
{
    Client_Options o = named(name, qport);
    o.userinfo = "\\name\\" + name + "\\skin\\" + skin + "\\rate\\25000\\msg\\1\\hand\\2\\fov\\90";
    return o;
}

} // namespace

TEST(ShippedTablesQ2proEndToEnd, FragsOfEveryKindAreCountedAndAnAimedWeaponIsNamed)
{
    SKIP_WITHOUT_Q2PRO();
    Q2pro_Server server;
    // Teams by skin (dmflags 64), teammates hurt each other; the server
    // tells the proxy so in its serverinfo. A player comes back at the spawn
    // point farthest from the others (512), not onto one of them, whose
    // death would come before the one the test waits for. The cheats let a
    // player "give" himself every weapon.
    ASSERT_TRUE(server.start({"+set", "cheats", "1", "+set", "dmflags", "576", "+sets", "wexal2_flags", "64"}))
        << server.output();
    Proxy_Process proxy;
    proxy.files = {{"q2stats.ini", shipped_table("q2stats.ini")}, {"q2models.ini", shipped_table("q2models.ini")}};
    ASSERT_TRUE(proxy.start("shipped_tables_q2pro_proxy", Proxy_Game::quake2, {connect_option(server.port())}))
        << proxy.process.output();
    EXPECT_NE(proxy.process.output().find("statistic data imported from 'q2stats.ini'\n"), std::string::npos)
        << proxy.process.output();
    EXPECT_NE(proxy.process.output().find("model names imported from 'q2models.ini'\n"), std::string::npos)
        << proxy.process.output();

    Client alpha(proxy.port, player("Alpha", "male/grunt", 3301));
    Client bravo(proxy.port, player("Bravo", "female/athena", 3302));
    Client charlie(proxy.port, player("Charlie", "male/grunt", 3303));
    Session s{server, proxy, {&alpha, &bravo, &charlie}};
    ASSERT_TRUE(both_in_game(s, alpha, bravo, server.port())) << proxy.process.output() << server.output();
    ASSERT_TRUE(join_through_menu(s, charlie, server.port())) << proxy.process.output() << server.output();
    for (Client* c : s.clients) {
        c->say(".cchat off");
        c->say(".clock off");
    }
    bravo.say(".statistics on");
    ASSERT_TRUE(s.run_until([&] { return printed_since(bravo, 0, "Analysing of death messages for Statistics enabled"); },
                            5000))
        << plain_prints(bravo);

    // Before anyone is thrown about: charlie looks at the rocket launcher
    // on the floor from his spawn point, and the macros name it by its long
    // and short name. The proxy takes the server's view angles, which turn
    // the move's angles by the player's delta angles.
    const std::array<double, 3> spawn = world(charlie.player_kept.origin);
    int pitch = 0, yaw = 0;
    aim(spawn, {448, -112, -464}, pitch, yaw);
    charlie.set_angles(pitch - charlie.player_kept.delta_angles[0], yaw - charlie.player_kept.delta_angles[1]);
    s.run_for(500);
    std::size_t from = charlie.prints.size();
    charlie.say("aiming at %X (%x)");
    EXPECT_TRUE(s.run_until([&] { return printed_since(charlie, from, "Charlie: aiming at Rocket Launcher (RL)\n"); },
                            5000))
        << plain_prints(charlie);

    // He walks onto it and takes it: the took trigger calls his alias and
    // the macros name what he took.
    charlie.say(".tooktrigger on");
    charlie.set_forward(200);
    EXPECT_TRUE(s.run_until([&] { return has_stufftext(charlie, "p_took\n"); }, 10000)) << plain_prints(charlie);
    charlie.set_forward(0);
    s.run_for(300);
    from = charlie.prints.size();
    charlie.say("took %I (%i)");
    EXPECT_TRUE(s.run_until([&] { return printed_since(charlie, from, "Charlie: took Rocket Launcher (RL)\n"); }, 5000))
        << plain_prints(charlie);
    // Back to his spawn point, away from the others' line of fire.
    s.run_until(
        [&] {
            const std::array<double, 3> at = world(charlie.player_kept.origin);
            if (std::hypot(at[0] - spawn[0], at[1] - spawn[1]) < 16)
                return true;
            aim(at, spawn, pitch, yaw);
            charlie.set_angles(-charlie.player_kept.delta_angles[0], yaw - charlie.player_kept.delta_angles[1]);
            charlie.set_forward(100);
            return false;
        },
        10000);
    charlie.set_forward(0);

    // A dead player comes back at a press of the attack button; he lets
    // go of it once he lives again.
    auto respawn = [&](Client& c) {
        s.run_until(
            [&] {
                c.set_buttons(c.player_kept.stats[1] > 0 ? 0 : (c.frames.size() & 1) != 0 ? 1 : 0);
                return c.player_kept.stats[1] > 0;
            },
            10000);
        c.set_buttons(0);
    };
    // alpha fires at the target until one of the obituaries comes (a
    // rocket that hits, or one whose blast kills). The server turns a move's angles by the player's delta angles.
    auto frag = [&](Client& target, const std::vector<std::string>& obituaries) {
        const std::size_t from = bravo.prints.size();
        const bool seen = s.run_until(
            [&] {
                for (const std::string& obituary : obituaries)
                    if (printed_since(bravo, from, obituary))
                        return true;
                int pitch = 0, yaw = 0;
                aim(world(alpha.player_kept.origin), world(target.player_kept.origin), pitch, yaw);
                alpha.set_angles(pitch - alpha.player_kept.delta_angles[0], yaw - alpha.player_kept.delta_angles[1]);
                alpha.set_buttons(1);
                return false;
            },
            20000);
        alpha.set_buttons(0);
        s.run_for(300);
        respawn(target);
        return seen;
    };

    alpha.string_command("give all");
    alpha.string_command("use rocket launcher");
    s.run_for(1000);
    EXPECT_TRUE(frag(bravo, {"Bravo ate Alpha's rocket\n", "Bravo almost dodged Alpha's rocket\n"})) << plain_prints(bravo) << server.output();
    alpha.string_command("use shotgun");
    s.run_for(1000);
    EXPECT_TRUE(frag(bravo, {"Bravo was gunned down by Alpha\n"})) << plain_prints(bravo) << server.output();
    alpha.string_command("use rocket launcher");
    s.run_for(1000);
    EXPECT_TRUE(frag(charlie, {"Charlie ate Alpha's rocket\n", "Charlie almost dodged Alpha's rocket\n"})) << plain_prints(bravo) << server.output();
    // The game may refuse a suicide right after the spawn: bravo tries
    // every half second until the obituary comes.
    from = bravo.prints.size();
    EXPECT_TRUE(s.run_until(
        [&] {
            if (printed_since(bravo, from, "Bravo killed itself.\n"))
                return true;
            bravo.string_command("kill");
            s.run_for(500);
            return false;
        },
        15000))
        << plain_prints(bravo);
    respawn(bravo);

    // Alpha: two kills and a teammate killed; Bravo: killed twice by an
    // enemy and once by his own hand; Charlie: killed by a teammate.
    from = bravo.prints.size();
    bravo.say(".listfrags");
    EXPECT_TRUE(s.run_until([&] { return printed_since(bravo, from, "Charlie        00 01 00 000 000 0.00\n"); }, 5000))
        << plain_prints(bravo);
    EXPECT_TRUE(printed_since(bravo, from, "Alpha          01 00 00 002 000 66.67\n")) << plain_prints(bravo);
    EXPECT_TRUE(printed_since(bravo, from, "Bravo          00 00 01 000 002 0.00\n")) << plain_prints(bravo);

    for (Client* c : s.clients)
        c->disconnect();
    s.run_for(300);
    expect_clean_session(alpha, "Alpha");
    expect_clean_session(bravo, "Bravo");
    expect_clean_session(charlie, "Charlie");
}
