// Helpers for the gallery tests: outside checks of pages and pictures.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tests/support/jpeg_support.h"

inline bool haveOutsideProgram(const char* name)
{
    int status = 0;
    runCommand(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

// Runs tidy over a page and adds a failure when it reports errors (warnings are allowed).
inline void expectTidyAccepts(const std::string& page)
{
    if (!haveOutsideProgram("tidy"))
        return;
    int status = 0;
    const std::string report = runCommand("tidy -q -e '" + page + "' 2>&1", &status);
    // tidy exits with 2 when it found errors, 1 for warnings only.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << page << "\n" << report;
    EXPECT_EQ(report.find("Error:"), std::string::npos) << page << "\n" << report;
}
