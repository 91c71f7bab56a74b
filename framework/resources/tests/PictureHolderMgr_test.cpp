/*
 * Exercises the picture cache against real look libraries copied into a fresh prefix. The fixture
 * puts one library into entry 2 of the module table; LookPicture selects that entry while it asks
 * for a bitmap, and ColourOf reads a pixel to tell which library the picture came from. The cache
 * is reached through static calls and outlives a look change, so teardown empties it before the
 * libraries are unloaded.
 */
#include "resources/PictureHolderMgr.h"

#include "core/Exceptions.h"
#include "resources/ResourceManager.h"
#include "testing/Prefix.h"
#include "win32/debug.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

using telvio::testing::PrefixTest;

namespace {

const char kAlpha[] = "C:\\Looks\\KestoBmpAlpha.dll"; // bitmap 200 red
const char kBeta[] = "C:\\Looks\\KestoBmpBeta.dll";   // bitmap 200 blue
constexpr unsigned int kButtonFace = 200;

// The colour of the picture's top-left pixel.
COLORREF ColourOf(IPictureDisp* picture) {
    IPicture* pict = nullptr;
    // CLR_INVALID cannot equal an RGB value, so a missing picture fails a colour comparison
    // instead of passing as black.
    if (!picture || FAILED(picture->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&pict))))
        return CLR_INVALID;
    OLE_HANDLE handle = 0;
    pict->get_Handle(&handle);
    // The bitmap belongs to the picture, which the caller's reference still keeps alive after this
    // one is given back.
    pict->Release();
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HBITMAP>(static_cast<std::uintptr_t>(handle)));
    const COLORREF colour = GetPixel(dc, 0, 0);
    // A bitmap can be selected into only one DC at a time, so it is taken out again before the DC
    // goes.
    SelectObject(dc, old);
    DeleteDC(dc);
    return colour;
}

// A picture requested the way the button wrappers do: with the look library selected.
IPictureDisp* LookPicture(unsigned int id) {
    // The selection lasts until the return, so the lookup runs with module 2 current and the
    // caller gets its own module back.
    CResourceManager look(2);
    return CPictureHolderMgr::GetPicture(id);
}

class CPictureHolderMgrTest : public PrefixTest {
protected:
    void SetUp() override {
        PrefixTest::SetUp();
        telvio::win32::ClearDebugOutputForTesting();
        const std::filesystem::path looks = HostPath("drive_c/Looks");
        std::filesystem::create_directories(looks);
        // copy_file throws when the target already exists, so each test needs its own empty
        // folder.
        for (const char* look : {"KestoBmpAlpha.dll", "KestoBmpBeta.dll"})
            std::filesystem::copy_file(std::filesystem::path(LOOKS_DIR) / look, looks / look);
        CResourceManager table;
        table.LoadDLL(2, kAlpha);
    }
    void TearDown() override {
        CPictureHolderMgr::RemoveAll();
        CResourceManager table;
        table.UnloadAllDLLs();
        PrefixTest::TearDown();
    }
    void ChangeLook(const char* file) {
        CResourceManager table;
        // A filled entry refuses another library, so the old one has to go first.
        table.UnloadDLL(2);
        table.LoadDLL(2, file);
    }
};

TEST_F(CPictureHolderMgrTest, ACachedPictureOutlivesALookChangeUntilRemoveAll) {
    IPictureDisp* first = LookPicture(kButtonFace);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ColourOf(first), RGB(255, 0, 0));
    // This gives back the reference only; the entry stays in the cache.
    CPictureHolderMgr::ReleasePicture(kButtonFace);

    ChangeLook(kBeta);
    IPictureDisp* again = LookPicture(kButtonFace);
    EXPECT_EQ(again, first); // the first look's picture, from the cache
    EXPECT_EQ(ColourOf(again), RGB(255, 0, 0));
    CPictureHolderMgr::ReleasePicture(kButtonFace);

    CPictureHolderMgr::RemoveAll();
    // With the cache empty the same id is loaded again, now from the blue library.
    IPictureDisp* fresh = LookPicture(kButtonFace);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(ColourOf(fresh), RGB(0, 0, 255));
    CPictureHolderMgr::ReleasePicture(kButtonFace);
}

TEST_F(CPictureHolderMgrTest, EachReferenceHandedOutIsGivenBackOnce) {
    IPictureDisp* picture = LookPicture(kButtonFace);
    ASSERT_NE(picture, nullptr);
    // Three references are now out: the cache's, the one handed out and this one.
    picture->AddRef(); // the control takes its own reference
    CPictureHolderMgr::ReleasePicture(kButtonFace);
    // Nothing more was handed out: these leave the cache's own reference alone.
    CPictureHolderMgr::ReleasePicture(kButtonFace);
    CPictureHolderMgr::ReleasePicture(kButtonFace);
    CPictureHolderMgr::ReleasePicture(999);
    EXPECT_EQ(LookPicture(kButtonFace), picture);
    CPictureHolderMgr::ReleasePicture(kButtonFace);

    CPictureHolderMgr::RemoveAll();
    EXPECT_EQ(ColourOf(picture), RGB(255, 0, 0)); // still alive through the control's reference
    // A count of 0 shows that the surplus releases took nothing and that no reference leaked.
    EXPECT_EQ(picture->Release(), 0u);
}

TEST_F(CPictureHolderMgrTest, ABitmapThatIsNotFoundGivesNoPictureAndIsNotCached) {
    EXPECT_EQ(LookPicture(4711), nullptr);
    // Asked while the program's own module is current, which has no button faces.
    EXPECT_EQ(CPictureHolderMgr::GetPicture(kButtonFace), nullptr);
    EXPECT_NE(telvio::win32::DebugOutputForTesting().find("ERR: CPictureHolderMgr::GetPicture"), std::string::npos);
    // The same id failed just before, so a remembered failure would show up here.
    IPictureDisp* picture = LookPicture(kButtonFace);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(ColourOf(picture), RGB(255, 0, 0));
    CPictureHolderMgr::ReleasePicture(kButtonFace);
}

} // namespace
