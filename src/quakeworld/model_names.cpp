#include "quakeworld/model_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/common.h"
#include "core/text_file.h"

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

namespace {

// A number field as the game's atoi reads it (leading blanks and a sign,
// up to the first non-digit), kept modulo 256.
u8 number_field(std::string_view field)
{
    std::string text(field);
    return static_cast<u8>(std::strtol(text.c_str(), nullptr, 10) & 0xFF);
}

char* text_field(std::string_view field)
{
    std::string text(field);
    return own_strdup(text.c_str());
}

// One line of the file into the row; false when it holds no row.
bool read_row(std::string_view line, Model_Names& row)
{
    if (line.empty() || line.front() == '#' || line.starts_with("//"))
        return false;
    std::string_view fields[6];
    int n = 0;
    while (n < 6) {
        const std::size_t end = line.find(';');
        fields[n++] = line.substr(0, end);
        if (end == std::string_view::npos)
            break;
        line.remove_prefix(end + 1);
    }
    if (n < 3)
        return false;
    row.model = text_field(fields[0]);
    row.long_name = text_field(fields[1]);
    row.short_name = text_field(fields[2]);
    if (n > 3)
        row.took = number_field(fields[3]);
    if (n > 4)
        row.dm_hidden = number_field(fields[4]);
    if (n > 5)
        row.skin = number_field(fields[5]);
    return true;
}

} // namespace

void free_model_name_table(Model_Names* table, u8* count)
{
    for (int i = 0; i < model_name_rows; ++i) {
        own_free(&table[i].model);
        own_free(&table[i].short_name);
        own_free(&table[i].long_name);
        table[i] = Model_Names{};
        table[i].skin = 255;
    }
    *count = 0;
}

const char* load_model_name_table(const char* file_name, Model_Names* table, u8* count)
{
    free_model_name_table(table, count);
    int rows = 0;
    // A line ends at LF, at the end of the file or after 255 characters
    // (the rest is read as the next line).
    const bool found = read_text_lines(file_name, 255, [&](const std::string& line) {
        if (read_row(line, table[rows]))
            ++rows;
        return rows < model_name_rows - 1;
    });
    if (!found) {
        std::snprintf(buffer, buffer_size, "Model file not found '%s'\n", file_name);
        return buffer;
    }
    *count = static_cast<u8>(rows);
    if (rows == 0)
        std::snprintf(buffer, buffer_size, "file '%s' found but no model names found!\n", file_name);
    else
        std::snprintf(buffer, buffer_size, "%d model names imported from '%s'\n", rows, file_name);
    return buffer;
}
