#include "quakeworld/model_names.h"

Model_Names qw_model_names[model_name_rows];
u8 qw_model_name_number = 0;
u8 qw_correct_model_nr = 255;
