// The model-name table: display names of the models a QuakeWorld server
// names in its model list ("progs/armor.mdl" and the like), loaded from
// "qwmodels.ini" by the messaging features. The analyser maps each model
// number of a map to its row and reads the took flag of items.
#pragma once

#include "core/types.h"

struct Model_Names {
    char* model;  // owned; null marks an empty row
    char* short_name;
    char* long_name;
    u8 skin;
    u8 dm_hidden;
    u8 took;
};

inline constexpr int model_name_rows = 256;
extern Model_Names qw_model_names[model_name_rows];
extern u8 qw_model_name_number;
// The row of the last pointed-object look-up.
extern u8 qw_correct_model_nr;

// The table of the Quake 2 models and images, from "q2models.ini".
extern Model_Names q2_model_names[model_name_rows];
extern u8 q2_model_name_number;

// The first of the table's rows whose model is "<gamedir>/<name>" (a row of
// that modification), else the first whose model is name itself; 255 for
// none.
u8 model_name_row(const Model_Names* table, int rows, const char* gamedir, const char* name);

// Clears the table's rows (no texts, skin 255 = any skin) and reads the
// model-name file into it from row 0: lines of model;long name;short name
// with an optional ;took;dm_hidden;skin; empty lines and lines beginning
// with '#' or "//" are skipped, a line with fewer than two ';' leaves
// nothing. At most 255 rows (row 255 stands for "no row"). Returns the
// console line in the shared buffer.
const char* load_model_name_table(const char* file_name, Model_Names* table, u8* count);
// Frees the texts of every row and clears the table (shut-down).
void free_model_name_table(Model_Names* table, u8* count);
