// Print and stufftext merging, the stufftext filter, serverinfo recording
// and the report of what the server's "fpd" flags switch off.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/message.h"
#include "core/types.h"

inline constexpr std::size_t qw_text_buffer_size = 1024;
extern char message_buffer[qw_text_buffer_size];
extern char new_message_buffer[qw_text_buffer_size];
extern char actual_cmd_buffer[qw_text_buffer_size];

inline constexpr const char* qw_kombat_team_modes[4] = {"Off", "Standby", "Countdown", "Running"};

// Joins the run of print messages that starts at the reader (code, level,
// text, NUL; the client's print code and one level), leaves the reader
// behind the last one it took, and returns the text to write (null: none)
// with the level to write. A run that cannot be read leaves the reader bad.
// A joined text longer than message_buffer holds is analysed cut.
const char* analyse_print_message(Message_Reader& r, int& level);

// The two steps of analyse_print_message. join_print_run joins the run into
// message_buffer and takes its level; it returns false when the joined text
// was longer than the buffer holds (the buffer then keeps its start).
// analyse_joined_print hands the joined text to the frag statistics, the
// chat analysis or the triggers and returns the text to write.
bool join_print_run(Message_Reader& r, int& level);
const char* analyse_joined_print(int& level);

// Joins the run of stufftext messages at the reader, filters its commands
// and returns the rebuilt text, or null when nothing is left to send.
const char* qw_analyse_stuffed(Message_Reader& r);

// Cuts the next command out of text at position into actual_cmd_buffer;
// separator gets the character that ended it (';', '\n', '\r'). False at
// the end of the text: a command without a closing separator is not given.
bool get_next_stuffed_value(const char* text, std::size_t& position, char& separator);

// One serverinfo key; with quiet false an fpd change is reported.
void qw_analyse_serverinfo(std::string_view key, std::string_view value, bool quiet);
// A whole info string (as a stuffed "fullserverinfo" carries it).
void qw_analyse_serverinfos(const char* info);
// Prints to the client which features the server's fpd flags switch off.
void qw_analyse_fpd(bool changed);
