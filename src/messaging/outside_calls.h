// Where the say macros reach parts of the messaging features that are not
// wired in yet. Each is one small function; until then each does the plain
// thing its comment names.
#pragma once

// The name of the location mark with the number get_nearest_location_number
// gave (of the client's location file), null for -1 or no such mark. None
// yet.
const char* location_mark_name(int number);
