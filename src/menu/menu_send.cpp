#include "menu/menu_send.h"

#include "core/clients.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "menu/menu_render.h"

bool menu_send_step(bool relay)
{
    Client_Profile* c = client;
    if (c->menu_time == received_packet_time && c->menu_redraw != 1)
        return false;
    if (c->menu_time != received_packet_time) {
        c->menu_redraw = 1;
        if (relay && c->menu_proxy != 0) {
            // wexal_menu with key 255: the upstream proxy sends its menu.
            const u8 ask[3] = {0x7C, c->menu_proxy, 0xFF};
            add_to_server(c, ask, sizeof ask);
        }
    }
    c->menu_time = received_packet_time;
    if (c->menu_redraw == 1 && c->menu_proxy == 0)
        generate_menu();
    queue_menu_text(c);
    return true;
}
