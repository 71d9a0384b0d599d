// The shared sign-on steps that the Quake 2 handlers call: the connect to a
// game server, the userinfo rebuild and the welcome. They belong to the
// QuakeWorld connection and userinfo code; until that is in, the stand-ins
// in sign_on_stand_ins.cpp keep the Quake 2 handshake working on its own.
#pragma once

// Starts or repeats the server connect of a client in states 1 and 2.
void check_connection_state();
// Rebuilds the current client's userinfo; accepted is false for a refused
// peer proxy. The result lives until the next call.
const char* q2_build_userinfo(const char* info, bool check_peer, bool& accepted);
// Queues the greeting of a client that has just signed on.
void welcome_new_client();
