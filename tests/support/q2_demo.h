// A reader of Quake 2 demo files for the test suite, as the game's demo
// player reads them: blocks of [i32 length][server messages] up to the
// length -1, each block at most 1400 bytes and parsed whole.
#pragma once

#include <string>
#include <vector>

#include "support/q2_messages.h"

namespace q2test {

struct Demo_File {
    std::vector<Bytes> blocks;
    std::vector<Server_Parse_Result> parsed;  // one per block
    bool ended = false;      // the -1 came, with nothing after it
    std::string error;       // empty when the file reads as the game reads it
};

Demo_File read_demo(const Bytes& file);
Demo_File read_demo_file(const std::string& path);

}  // namespace q2test
