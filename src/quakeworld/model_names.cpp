#include "quakeworld/model_names.h"

#include <cstdio>
#include <cstring>

Model_Names qw_model_names[model_name_rows];
u8 qw_model_name_number = 0;
u8 qw_correct_model_nr = 255;

Model_Names q2_model_names[model_name_rows];
u8 q2_model_name_number = 0;

u8 model_name_row(const Model_Names* table, int rows, const char* gamedir, const char* name)
{
    char with_dir[320];
    std::snprintf(with_dir, sizeof with_dir, "%s/%s", gamedir, name);
    for (int i = 0; i < rows; ++i)
        if (table[i].model != nullptr && std::strcmp(table[i].model, with_dir) == 0)
            return static_cast<u8>(i);
    for (int i = 0; i < rows; ++i)
        if (table[i].model != nullptr && std::strcmp(table[i].model, name) == 0)
            return static_cast<u8>(i);
    return 255;
}
