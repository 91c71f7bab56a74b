// What the live video window's tests share: the screen saved at a host path (and copied to
// $TELVIO_SHOTS/videownd when set, to look at), read back.
#pragma once

#include "gdi/surface.h"
#include "testing/Screen.h"
#include "testing/Shots.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace livetest {

inline std::shared_ptr<telvio::gdi::Surface> KeepScreen(const std::string& path, const std::string& name) {
    EXPECT_TRUE(telvio::testing::SaveScreenshot(path)) << name;
    telvio::testing::KeepShot(path, "videownd");
    return telvio::testing::LoadPng(path);
}

} // namespace livetest
