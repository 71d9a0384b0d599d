// The command line: single-letter options with their value in the same
// argument, then the game's own parameters from the first "+" or ":".
#pragma once

// The option letter of an argument: its first character after one optional
// '-' or '/', lower-cased.
char option_letter(const char* argument);

// First pass: '!', 'f', 'q' and 'i', up to the first game parameter.
void first_option_pass(int argc, char** argv);

// Second pass, up to the first game parameter. Returns -1 to go on with the
// start-up, otherwise the exit code the program ends with.
int second_option_pass(int argc, char** argv);

// Selects the game values by the character behind the s/g letter; with
// fill_port an auto-connect address without a port gets the game's default.
void select_game(char game, bool fill_port);
