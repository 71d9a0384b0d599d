// The game tables the repository ships at its top ("qwmodels.ini",
// "q2models.ini", "qwstats.ini", "q2stats.ini"), where the program started
// from there finds them: their paths and contents for the tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

inline std::string shipped_table_path(const std::string& name) { return std::string(WEXAL2_SOURCE_DIR) + "/" + name; }

// The file's bytes, "" when it is missing.
inline std::string shipped_table(const std::string& name)
{
    std::ifstream in(shipped_table_path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
