// Quake 3 connection: the handshake with the proxy.
#pragma once

void q3_get_new_client();
void q3_client_connected_to_proxy();
