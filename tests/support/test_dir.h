// A folder of the running test's own under the build tree's test folder:
// ctest runs the tests side by side, so no two of them may share a file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

// A fresh, empty folder named by the running test's suite and name.
inline std::string test_case_dir()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info == nullptr ? std::string("outside_a_test")
                                       : std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised names hold '/'.
    for (char& c : name)
        if (c == '/')
            c = '_';
    return make_test_dir("cases/" + name);
}
