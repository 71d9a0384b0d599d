// The proxy's configuration file ("Wexal2.ini"): lines of KEY=value.
#pragma once

#include "core/types.h"

// Reads ini_file_name and sets the configuration globals. Returns false when
// an address value cannot be parsed (the program then ends with code 1).
// A number outside its range (config.h) is refused or brought to its limit,
// a yes/no key's value that is neither is left alone, each with a start-up
// line; a ';' comment behind a yes/no, number or address value goes.
bool read_ini_file();

// The value of key in the file text by the line rules: the key starts a
// line, matches as a prefix, the first non-empty value in file order wins.
// The value lives in console_string_buffer until the next call.
char* get_value(const char* key, const char* text, bool lower);

u16 read_port(const char* text);
