// Quake 2 observers: a client that watches another client's game.
#pragma once

void q2_client_start_observing();
void q2_client_observing();
