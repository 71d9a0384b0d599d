#include "menu/menu_send.h"

#include "core/clients.h"
#include "core/queues.h"
#include "core/receive_queue.h"
#include "menu/menu_render.h"
#include "menu/proxy_link.h"

bool menu_send_step(bool relay)
{
    Client_Profile* c = client;
    if (c->menu_time == received_packet_time && c->menu_redraw != 1)
        return false;
    if (c->menu_time != received_packet_time) {
        c->menu_redraw = 1;
        if (relay && c->menu_proxy != 0)
            link_menu_key_up(c->menu_proxy, wexal_menu_send);  // the upstream proxy sends its menu
    }
    c->menu_time = received_packet_time;
    if (c->menu_redraw == 1) {
        // An upstream proxy's menu is shown as it came; marked it is sent
        // once, not with every packet until the next second.
        if (c->menu_proxy == 0)
            generate_menu();
        else
            c->menu_redraw = 0;
    }
    queue_menu_text(c);
    return true;
}
