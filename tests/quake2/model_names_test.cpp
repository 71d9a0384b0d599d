// The model-name table file ("q2models.ini", "qwmodels.ini"): rows with
// their optional numbers, skipped lines, a missing or empty file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/common.h"
#include "quakeworld/model_names.h"

namespace {

std::string write_file(const std::string& name, const std::string& text)
{
    const std::string path = std::string(WEXAL2_TEST_TMP) + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

} // namespace

TEST(ModelNameTable, RowsSkippedLinesAndNumbers)
{
    const std::string long_line(300, 'x');
    const std::string path = write_file("q2models_rows.ini",
                                        "# comment\r\n"
                                        "// comment\n"
                                        "\n"
                                        "models/items/armor/body/tris.md2;Body Armor;RA\r\n"
                                        "only;one\n"
                                        "models/items/quaddama/tris.md2;Quad Damage;QUAD;1;2;-1\n"
                                        "i_health;Health;H;  +7;300;3xyz\n"
                                        + long_line + "\n"
                                        "last;Last;L");
    u8 count = 0;
    Model_Names table[model_name_rows]{};
    std::string answer = load_model_name_table(path.c_str(), table, &count);
    // The long line gives no row, and nor does the 45 characters after its
    // 255th.
    ASSERT_EQ(count, 4) << answer;
    EXPECT_EQ(answer, "4 model names imported from '" + path + "'\n");
    struct Row {
        const char *model, *long_name, *short_name;
        u8 took, dm_hidden, skin;
    };
    const Row rows[] = {
        {"models/items/armor/body/tris.md2", "Body Armor", "RA", 0, 0, 255},
        {"models/items/quaddama/tris.md2", "Quad Damage", "QUAD", 1, 2, 255},
        {"i_health", "Health", "H", 7, 300 % 256, 3},
        {"last", "Last", "L", 0, 0, 255},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(table[i].model, rows[i].model) << i;
        EXPECT_STREQ(table[i].long_name, rows[i].long_name) << i;
        EXPECT_STREQ(table[i].short_name, rows[i].short_name) << i;
        EXPECT_EQ(table[i].took, rows[i].took) << i;
        EXPECT_EQ(table[i].dm_hidden, rows[i].dm_hidden) << i;
        EXPECT_EQ(table[i].skin, rows[i].skin) << i;
    }
    EXPECT_EQ(table[4].model, nullptr);
    EXPECT_EQ(model_name_row(table, count, "baseq2", "i_health"), 2);
    EXPECT_EQ(model_name_row(table, count, "baseq2", "nothing"), 255);

    // A file of more rows than the table holds fills 255 of them, never
    // row 255.
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "m" + std::to_string(i) + ";L;S\n";
    answer = load_model_name_table(write_file("q2models_many.ini", many).c_str(), table, &count);
    EXPECT_EQ(count, 255);
    EXPECT_EQ(table[255].model, nullptr);
    EXPECT_EQ(table[255].skin, 255);

    answer = load_model_name_table(write_file("q2models_empty.ini", "# nothing\n").c_str(), table, &count);
    EXPECT_EQ(count, 0);
    EXPECT_NE(answer.find("found but no model names found!\n"), std::string::npos);
    answer = load_model_name_table("/nonexistent/q2models.ini", table, &count);
    EXPECT_EQ(answer, "Model file not found '/nonexistent/q2models.ini'\n");
    EXPECT_EQ(count, 0);
    for (Model_Names& r : table) {
        own_free(&r.model);
        own_free(&r.short_name);
        own_free(&r.long_name);
    }
}
