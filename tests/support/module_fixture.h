// A test fixture that loads the built filter module and gives it a private working-file folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "hostkit/module.h"

namespace testsupport {

class BuiltModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "prismatoria-module-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        state_ = pattern;
        setenv("PRISMATORIA_STATE_DIR", state_.c_str(), 1);
        const char* env = std::getenv("PRISMATORIA_PLUGINS");
        module_ = hostkit::findFilterModule(env ? env : std::string(PRISMATORIA_BINARY_DIR) + "/plugins");
    }
    void TearDown() override { std::filesystem::remove_all(state_); }

    std::filesystem::path state_;
    std::unique_ptr<hostkit::FilterModule> module_;
};

}  // namespace testsupport
