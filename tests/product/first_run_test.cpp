// What a new user's first commands meet: the package installer that waits for another installation, the demo
// that builds only what it runs, and the installed files without their debug information.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/program.h"

namespace {

namespace fs = std::filesystem;
using testsupport::quoted;
using testsupport::readText;

// The source folder: the test data folder's parent's parent.
fs::path sourceFolder()
{
    return fs::path(PRISMATORIA_TEST_DATA_DIR).parent_path().parent_path();
}

class FirstRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "prismatoria-first-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A program of the given name in the stub folder that runs body.
    void stub(const std::string& name, const std::string& body) const
    {
        fs::create_directories(dir_ / "bin");
        const fs::path file = dir_ / "bin" / name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(file, fs::perms::owner_all);
    }

    // Runs command with the stub folder first on PATH; standard output in out, standard error in err.
    int shell(const std::string& command, std::string& err, std::string* out = nullptr) const
    {
        const std::string line = "PATH=" + quoted((dir_ / "bin").string()) + ":\"$PATH\" " + command + " 2>" +
                                 quoted((dir_ / "err.txt").string()) + " >" + quoted((dir_ / "out.txt").string()) +
                                 " </dev/null";
        const int raw = std::system(line.c_str());
        err = readText(dir_ / "err.txt");
        if (out != nullptr)
            *out = readText(dir_ / "out.txt");
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    fs::path dir_;
};

TEST_F(FirstRun, InstallDepsWaitsForThePackageLockAndSaysSo)
{
    // A missing package, root, and another installation holding the lock: both apt-get calls wait for it.
    const std::string log = (dir_ / "apt.log").string();
    stub("dpkg-query", "exit 1");
    stub("id", "echo 0");
    stub("fuser", "exit 0");
    stub("apt-get", "echo \"$*\" >> " + quoted(log));
    std::string err;
    ASSERT_EQ(shell("INSTALL_DEPS_LOCK_WAIT=77 " + quoted((sourceFolder() / "scripts" / "install-deps").string()), err),
              0)
        << err;
    EXPECT_NE(err.find("install-deps: another package installation holds the package lock; waiting up to 77 s"),
              std::string::npos)
        << err;
    const std::string calls = readText(log);
    EXPECT_NE(calls.find("-o DPkg::Lock::Timeout=77 update"), std::string::npos) << calls;
    EXPECT_NE(calls.find("-o DPkg::Lock::Timeout=77 install -y"), std::string::npos) << calls;
}

TEST_F(FirstRun, MakeDemoBuildsOnlyTheProgramTheModuleAndTheDialogLibrary)
{
    std::string err, commands;
    ASSERT_EQ(shell("make -n -C " + quoted(sourceFolder().string()) + " demo BUILD=" + quoted((dir_ / "b").string()),
                    err, &commands),
              0)
        << err;
    EXPECT_NE(commands.find("--target prismatoria_cli"), std::string::npos) << commands;
    for (std::size_t at = commands.find("cmake --build"); at != std::string::npos;
         at = commands.find("cmake --build", at + 1)) {
        const std::string line = commands.substr(at, commands.find('\n', at) - at);
        EXPECT_NE(line.find("--target"), std::string::npos) << "a build of every target: " << line;
    }
}

TEST_F(FirstRun, TheInstalledModuleAndDialogLibraryAreAFewMegabytes)
{
    if (!PRISMATORIA_SPLITS_DEBUG_INFO)
        GTEST_SKIP() << "this build keeps the debug information in place (a sanitizer build, or no objcopy)";
    const fs::path plugins = fs::path(PRISMATORIA_BINARY_DIR) / "plugins";
    for (const char* name : {"Prismatoria.8bf", "Prismatoria-dialog.so"}) {
        const fs::path file = plugins / name;
        if (!fs::exists(file))
            continue;
        EXPECT_LT(fs::file_size(file), 16u << 20) << name;
        // The debug information lives beside it, for the debugger.
        EXPECT_TRUE(fs::exists(plugins / ".debug" / (std::string(name) + ".debug"))) << name;
        const std::string bytes = readText(file);
        EXPECT_EQ(bytes.find(".debug_info"), std::string::npos) << name << " still carries its debug information";
        EXPECT_NE(bytes.find(".gnu_debuglink"), std::string::npos) << name;
    }
}

}  // namespace
