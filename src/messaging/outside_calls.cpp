#include "messaging/outside_calls.h"

const char* location_mark_name(int)
{
    return nullptr;
}
