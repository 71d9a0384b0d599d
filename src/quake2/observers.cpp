#include "quake2/observers.h"

// Observing is not built yet.
void q2_client_start_observing() {}
void q2_client_observing() {}
