// What the live video window's tests share: the screen saved at a host path (and copied to
// $TELVIO_VIDEOWND_SHOTS when set, to look at), read back.
#pragma once

#include "gdi/surface.h"
#include "testing/Screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace livetest {

inline std::shared_ptr<telvio::gdi::Surface> KeepScreen(const std::string& path, const std::string& name) {
    EXPECT_TRUE(telvio::testing::SaveScreenshot(path)) << name;
    if (const char* keep = std::getenv("TELVIO_VIDEOWND_SHOTS")) {
        std::error_code error;
        std::filesystem::create_directories(keep, error);
        std::filesystem::copy_file(path, std::string(keep) + "/" + name + ".png",
                                   std::filesystem::copy_options::overwrite_existing, error);
    }
    return telvio::testing::LoadPng(path);
}

} // namespace livetest
