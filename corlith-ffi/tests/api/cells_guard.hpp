// The service cells are filled once per process and never cleared, so every test that reads or
// fills them needs a process of its own. ctest gives each test case one (gtest_discover_tests);
// a test binary run as a whole skips the cases that find a cell already filled.
#pragma once

#include <gtest/gtest.h>

#include "api/service_cells.hpp"

namespace corlith::api::testing {

inline bool cells_are_empty() {
    return !editor_cell().get() && !import_cell().get() && !account_cell().get() &&
           !drive_folder_browser_cell().get() && !oauth_sign_in_cell().get();
}

}  // namespace corlith::api::testing

// Skips the test unless every cell is still empty (the test then runs in a process of its own).
#define CORLITH_REQUIRE_FRESH_CELLS()                                                                    \
    do {                                                                                                 \
        if (!::corlith::api::testing::cells_are_empty())                                                 \
            GTEST_SKIP() << "the service cells are set once per process: run this test on its own "       \
                            "(ctest does)";                                                              \
    } while (0)
