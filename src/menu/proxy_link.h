// The link between chained proxies of this kind. A proxy that connects
// through another one learns so from wexal_uplinked, counts the chain, tells
// every proxy its place, and lets the player at the bottom work the menu of
// any proxy in the chain and run its dot commands. The link messages travel
// inside the game streams with the codes 0x78 to 0x7F, which the games do
// not use; a game server that gets one drops the client, a game client
// stops reading the packet.
//
// Every handler acts on the current client. It gets a reader at the code
// byte and a writer into the packet being rebuilt (towards the server for a
// message from the client, towards the client for one from the server),
// consumes the message and writes what is passed on. False ends the
// analysis of the packet: a message that does not end inside it, or one
// from a peer that is not a proxy of this kind.
#pragma once

#include "core/message.h"
#include "core/types.h"

inline constexpr u8 wexal_status_known = 0x78;
inline constexpr u8 wexal_execute = 0x79;
inline constexpr u8 wexal_getvalue = 0x7A;
inline constexpr u8 wexal_menudata = 0x7B;
inline constexpr u8 wexal_menu = 0x7C;
inline constexpr u8 wexal_info = 0x7D;
inline constexpr u8 wexal_count = 0x7E;
inline constexpr u8 wexal_uplinked = 0x7F;

// The key number of wexal_menu that asks for the menu text alone.
inline constexpr u8 wexal_menu_send = 255;

// A prompt from a proxy above is taken for this many seconds after a menu
// key went up to it.
inline constexpr u32 remote_prompt_seconds = 2;

// From the proxy below (the client). Only a client marked as a proxy may
// send them.
bool handle_client_wexal_count(Message_Reader& r, Message_Writer& w);
bool handle_client_wexal_info(Message_Reader& r, Message_Writer& w);
// Sets menu_asked when the key was carried out here: the menu then goes down.
bool handle_client_wexal_menu(Message_Reader& r, Message_Writer& w, bool& menu_asked);
bool handle_client_wexal_execute(Message_Reader& r, Message_Writer& w);

// From the proxy above (the server). Apart from wexal_uplinked, only a server
// side that has announced itself with it may send them.
bool handle_server_wexal_uplinked(Message_Reader& r);
bool handle_server_wexal_count(Message_Reader& r, Message_Writer& w);
bool handle_server_wexal_menudata(Message_Reader& r, Message_Writer& w);
bool handle_server_wexal_getvalue(Message_Reader& r, Message_Writer& w);

// The handler for a code from the client (0x79, 0x7C, 0x7D, 0x7E) or from
// the server (0x7A, 0x7B, 0x7E, 0x7F); false for any other code.
bool link_client_message(int code, Message_Reader& r, Message_Writer& w, bool& menu_asked);
bool link_server_message(int code, Message_Reader& r, Message_Writer& w);

// Queues a link message towards the server when the server side is a proxy
// of this kind; otherwise it is dropped (false).
bool link_to_server(const void* data, u16 length);
// wexal_menu towards the proxy `hops` steps up: dropped unless that proxy
// is in the chain. A real key (not 255) opens the window in which a prompt
// from above is taken.
void link_menu_key_up(u8 hops, u8 key);
// wexal_execute with the command for the proxy `hops` steps up: dropped
// unless that proxy is in the chain.
void link_execute_up(u8 hops, const char* command);
// This proxy's menu (rebuilt first when marked for it) as wexal_menudata to
// the proxy below.
void link_menu_down();

// The server side has gone (dropped, left, or replaced by another server):
// the chain above ends here. A proxy below is told to count again; at the
// bottom the count is 1 again, announced when `announce` is set. The
// upstream menu is no longer shown and a prompt from above is dropped.
void link_chain_ends(bool announce);
// A server has taken the client: nothing is known of a chain above it yet.
void link_new_server();
