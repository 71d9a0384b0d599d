#include "quakeworld/game_data.h"

#include "core/common.h"

void qw_release_game_data(QW_Game_Data* qw)
{
    if (qw == nullptr)
        return;
    own_free(&qw->hostname);
    own_free(&qw->pmodel);
    own_free(&qw->emodel);
    own_free(&qw->settings.teamskin);
    own_free(&qw->settings.enemyskin);
}
