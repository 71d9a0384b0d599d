// Menu prompts: a row that asks the player for a value opens the game
// client's chat line, and the player's next typed say completes the row's
// command. A prompt for a player behind another proxy goes down the chain
// as wexal_getvalue instead.
#pragma once

#include <string_view>

#include "core/types.h"

// Asks the current client for a value. Local form: the coloured
// "\n\n\n<prompt>:\n" (nothing when prompt is null), "messagemode", and the
// command remembered (at most 130 characters). Remote form (the client is a
// proxy, or an upstream proxy's menu is shown): wexal_getvalue with the
// prompt (empty for null) and the command.
void open_menu_prompt(const char* prompt, const char* command);

// Opens the game client's chat line for the answer to a prompt and
// remembers the command it completes (at most 130 characters) and the proxy
// that asked (steps up the chain, 0 this proxy), where the answer goes.
void await_prompt_answer(const char* command, u8 from_proxy);

// A game server stuffed "say" into the current client's console while a
// prompt waits: the say the client sends for it is not the player's answer.
void prompt_note_stuffed_say();

// Whether a say of the current client, arriving while its prompt waits, is
// the player's answer; false for a say that a server stuffed (each such
// say is passed over once).
bool prompt_takes_say();
