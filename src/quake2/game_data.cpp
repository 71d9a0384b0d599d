#include "quake2/game_data.h"

#include "core/common.h"

void q2_release_game_data(Q2_Game_Data* q2)
{
    if (q2 == nullptr)
        return;
    own_free(&q2->password);
    own_free(&q2->settings.teamskin);
    own_free(&q2->settings.enemyskin);
    for (char*& s : q2->configstrings)
        own_free(&s);
}
