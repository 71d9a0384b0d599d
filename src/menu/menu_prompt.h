// Menu prompts: a row that asks the player for a value opens the game
// client's chat line, and the player's next typed say completes the row's
// command. A prompt for a player behind another proxy goes down the chain
// as wexal_getvalue instead.
#pragma once

#include <string_view>

// Asks the current client for a value. Local form: the coloured
// "\n\n\n<prompt>:\n" (nothing when prompt is null), "messagemode", and the
// command remembered (at most 130 characters). Remote form (the client is a
// proxy, or an upstream proxy's menu is shown): wexal_getvalue with the
// prompt (empty for null) and the command.
void open_menu_prompt(const char* prompt, const char* command);

// A game server stuffed "say" into the current client's console while a
// prompt waits: the say the client sends for it is not the player's answer.
void prompt_note_stuffed_say();

// Whether a say of the current client, arriving while its prompt waits, is
// the player's answer; false for a say that a server stuffed (each such
// say is passed over once).
bool prompt_takes_say();
