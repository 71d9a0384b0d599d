// The menu on the client's screen: re-sent once a second, rebuilt when it
// is marked for redraw.
#pragma once

// The menu step of the connection states for the current client. In the
// relay (relay true) an upstream proxy's menu is asked for once a second.
// False when nothing is due this time; otherwise the menu text has been
// queued as a centerprint (rebuilt first when marked and this proxy's own
// menu is shown).
bool menu_send_step(bool relay);
