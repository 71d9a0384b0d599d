// Info strings: pairs of a key and a value, each introduced by a backslash,
// possibly enclosed in double quotes (as in a connect or fullserverinfo
// command).
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr std::size_t info_part_max = 128;
inline constexpr std::size_t info_text_size = 4097;

struct Info_Pair {
    char key[info_part_max + 1];
    char value[info_part_max + 1];
};

// Reads the next pair from `cursor` (0 for the first) and moves the cursor
// behind it; false at the end or when only an incomplete pair is left. Keys
// and values longer than 128 characters are cut (the rest is skipped).
bool qw_next_info_pair(std::string_view info, std::size_t& cursor, Info_Pair& pair);

// A copy of `info` in `out` (info_text_size bytes) in which every pair with
// `key` has `value` (null: the pairs go), the pair appended when missing. A
// pair that would make the text longer than 4096 characters is left out.
const char* qw_set_info_value(std::string_view info, const char* key, const char* value, char* out);

// Appends "\\key\\value" to the text in `out` (info_text_size bytes) when it
// fits; false when it does not (the text stays as it was).
bool qw_append_info_pair(char* out, std::string_view key, std::string_view value);
