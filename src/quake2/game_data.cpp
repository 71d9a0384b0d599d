#include "quake2/game_data.h"

#include <algorithm>
#include <cstdio>

#include "core/clients.h"
#include "core/common.h"
#include "core/queues.h"

void q2_init_game_data(Client_Profile& c, bool keep)
{
    Q2_Game_Data* d = c.q2_data;
    if (d == nullptr)
        return;
    std::fill(std::begin(d->player_state.stats), std::end(d->player_state.stats), i16{0});
    std::fill(std::begin(d->baselines), std::end(d->baselines), Q2_Entity{});
    std::fill(std::begin(d->configstring_rows), std::end(d->configstring_rows), u8{0xFF});
    std::fill(std::begin(d->gib_configstrings), std::end(d->gib_configstrings), u16{0xFFFF});
    own_free(&c.death_location);
    c.took_item_long = nullptr;
    c.took_item_short = nullptr;
    c.took_trigger_item = nullptr;
    c.death_enemies = 0;
    c.death_teammates = 0;
    c.last_joined_player = 255;
    for (Sound_Trigger& t : c.soundtriggers) {
        own_free(&t.sound);
        t.play_time = 0xFFFFFFFFu;
    }
    if (!keep && d->settings.modulate_init > 0 && d->settings.modulate_play > 0 && c.client_is_proxy == 0) {
        char text[64];
        std::snprintf(text, sizeof text, "gl_modulate %.2f\n", static_cast<double>(d->settings.modulate_init));
        print_to_client(&c, text, print_kind_stufftext);
    }
    c.in_game = 0;
    d->death_tech = 0;
    d->tech = 0;
    d->pickup_string = 0;
    d->flag_carrier = 0;
    d->first_spawn = 1;
    d->previous_pm_type = 0;
    d->player_count = 0;
    // The sounds of the new map decide where the explosion sound goes.
    d->explosion_sound = 0;
    d->in_sound_configstrings = 0;
    for (Q2_Player& player : d->players) {
        own_free(&player.skin_sent);
        own_free(&player.model);
        own_free(&player.skin);
        own_free(&player.name);
        player = Q2_Player{};
    }
    std::fill(std::begin(d->previous_stats), std::end(d->previous_stats), i16{0});
}

void q2_release_game_data(Q2_Game_Data* q2)
{
    if (q2 == nullptr)
        return;
    own_free(&q2->password);
    own_free(&q2->status_text);
    own_free(&q2->hostname);
    own_free(&q2->settings.teamskin);
    own_free(&q2->settings.enemyskin);
    for (char*& s : q2->configstrings)
        own_free(&s);
}
