#include "menu/chat_lines.h"

// The menu's line store comes with the menu; until then such prints are
// dropped.
void add_to_chat_lines(Client_Profile*, const char*, u8) {}
