// The way back into the proxy's own world when a player's server side ends,
// the same for QuakeWorld and Quake 2 clients.
#pragma once

struct Client_Profile;

// The world the current client (a game client, not a proxy) had from its
// server side is gone: it is brought back into the proxy's world (the
// client asks for a new world, and the menu start-up loads the proxy's
// menu map). Through a proxy above, which has no world of its own for a
// proxy, the proxy's world is this proxy's menu map.
void bring_back_proxy_world();

// The second half of the way back, for a game client that has already been
// told to ask for a new world: with the proxy's menu on, the menu start-up
// that loads the menu map, and the player's menu on again (his client's
// world from a server or an observed player switched it off).
void start_proxy_menu_map(Client_Profile* c);

// The current client's server side has ended (its server dropped it, fell
// silent, or was left): the client is with the proxy alone again and is
// brought back into the proxy's world. A client that is itself a proxy is
// told by the link that the chain ends here, and brings back its own world
// for its player.
void return_to_proxy_world();
