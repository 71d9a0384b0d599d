// The relay engine: binds the listening sockets, receives each datagram,
// classifies it, admits new senders, dispatches by client state and game,
// and once a second times clients and servers out.
#pragma once

#include "core/types.h"
#include "platform/platform.h"

struct Client_Profile;
struct Receive_Buffer;

struct CL_Message {
    u32 id;
    const char* keyword;
};

inline constexpr CL_Message cl_messages[18] = {
    {512, "getchallenge"}, {513, "challenge"},  {514, "connect"},           {515, "client_connect"},
    {516, "print"},        {517, "info "},      {518, "info\n"},            {519, "status"},
    {520, "ping"},         {521, "heartbeat"},  {522, "d\n"},               {523, "challengeResponse"},
    {524, "connectResponse"}, {525, "c"},       {526, "j"},                 {527, "n"},
    {528, "k"},            {529, "rcon "},
};

extern sockaddr_in qw_own_client_addr;
extern sockaddr_in q2_own_client_addr;
extern sockaddr_in q3_own_client_addr;
// -1 for a sequenced datagram, else the id of its connectionless keyword
// (0 for none).
extern i32 received_cl_message;
// The state of the client being served, as its datagram found it.
extern u8 client_state;
extern u32 last_heartbeat;
// An inconsistency met in the main loop, printed when the program ends.
extern const char* error_string;

// Has the receive step wait on a game's listening socket (the receive
// queue's watch_listening_socket); the tests put one that fails in its place.
extern bool (*watch_listening)(int game, socket_t s);

// Runs the proxy until shut-down, the end of the started game or the idle
// exit. False when a listening socket could not be bound or waited on.
bool proxy();

// The id of the first keyword that the text behind the four 0xFF bytes
// begins with; 0 for none. length is the datagram's length.
u32 analyse_connectionless(const char* data, int length);

// Steps of the loop, also driven by the tests and the benchmark.
bool proxy_setup();
void proxy_handle_datagram(Receive_Buffer* slot);
// The once-a-second work; true when the proxy is to end.
bool proxy_per_second();
void check_client_timeouts();
void proxy_close();

void game_client_handling();
// Called by a game's handler for a datagram it has found to be the served
// client's own (or his server's): the time-outs count from now. A datagram
// that is not, forged from the address by a sender who cannot read what
// goes there, keeps nobody's place.
void client_datagram_taken();
void server_datagram_taken();
void game_server_handling();
// Sends a client whose game server fell silent back to the proxy.
void game_remove_server(Client_Profile* profile);
