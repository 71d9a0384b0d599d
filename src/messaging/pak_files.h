// The games' PACK files (pak0.pak to pak9.pak of a folder): finding a file
// by its path in their directories, as the sound lengths and the file check
// need it.
#pragma once

#include <cstdio>
#include <functional>

#include "core/types.h"

enum class Pak_Search { not_found, found, failed };

// Whether path names a regular file (no folder, FIFO or device).
bool regular_file(const char* path);

// Walks pak0.pak to pak9.pak of the directory: every entry whose name,
// turned to lower case, equals path (already lower case) is handed to
// on_match with the open pak and the entry's offset and length; a later
// match follows an earlier one, so the last one is what stays. A pak that
// cannot be opened ends the walk for QuakeWorld and is skipped for Quake 2.
// A damaged pak (a failed seek or short read), or on_match returning false,
// ends the walk with failed.
Pak_Search search_paks(const char* directory, const char* path, bool quakeworld,
                       const std::function<bool(std::FILE* pak, long offset, long length)>& on_match);
