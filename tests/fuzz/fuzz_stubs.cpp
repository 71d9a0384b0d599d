// Stand-ins for the globals and socket calls of the sources the fuzz build
// leaves out (main loop, UDP): the analysers never send, they only queue.
#include "core/main_loop.h"
#include "core/udp.h"

u8 client_state = 0;
i32 received_cl_message = 0;
const char* error_string = nullptr;
u32 host_ip = 0;

socket_t get_and_bind_socket(u16, sockaddr_in*, int)
{
    return no_socket;
}

void udp_send(socket_t, const sockaddr_in*, void*, u16, bool) {}
