#pragma once
// Fixture of the editor's controller tests: a fresh home folder (HOME points
// there, so the settings file lands in it), the ZEMCut program setting and
// fresh globals; everything is put back afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "EditorState.h"
#include "winport.h"

using namespace zemcut;

class EditorTestHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string t = (std::filesystem::temp_directory_path() / "zemcut-home-XXXXXX").string();
        home = mkdtemp(t.data());
        const char* old = std::getenv("HOME");
        oldHome = old ? old : "";
        setenv("HOME", home.c_str(), 1);
        SetZemProgram(ZemProgram::ZEMCut);
        EditorStateInit();
    }
    void TearDown() override
    {
        EditorStateShutdown();
        setenv("HOME", oldHome.c_str(), 1);
        SetZemProgram(ZemProgram::ZEMConv);
        std::filesystem::remove_all(home);
    }
    std::filesystem::path settingsFile() const { return home / ".ZEMCut_Config.dat"; }

    std::filesystem::path home;
    std::string oldHome;
};
