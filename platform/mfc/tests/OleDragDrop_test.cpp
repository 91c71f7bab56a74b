// Drags of a data source's cached text onto a window's drop target, driven by injected input: a press becomes
// a drag once the mouse leaves the start rectangle; a release or Escape before that is no drag.
#include "mfc/COleDataSource.h"
#include "mfc/COleDropSource.h"
#include "mfc/COleDropTarget.h"
#include "mfc/CWnd.h"

#include "com/objbase.h"
#include "testing/Screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using telvio::user::InjectKey;
using telvio::user::InjectMouseButton;
using telvio::user::InjectMouseMove;
using telvio::user::MouseButton;

// Takes text as a move and keeps it.
class TextTarget : public COleDropTarget {
public:
    // The effect returned here is the answer for this point, so a source without CF_TEXT is
    // refused while overs still counts the visit. A test can thus tell a refused drag from one
    // that did not reach the window.
    DROPEFFECT OnDragOver(CWnd*, COleDataObject* data, DWORD, CPoint point) override {
        ++overs;
        last = point;
        return data->IsDataAvailable(CF_TEXT) ? DROPEFFECT_MOVE : DROPEFFECT_NONE;
    }
    void OnDragLeave(CWnd*) override { ++leaves; }
    // The block from GetGlobalData is the receiver's to free. drops goes up last, after the text
    // is copied; a drop without text returns FALSE and leaves the fields as they were.
    BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT effect, CPoint point) override {
        HGLOBAL block = data->GetGlobalData(CF_TEXT);
        if (!block)
            return FALSE;
        // The string is copied while the block is locked, since the pointer must not be used after
        // the unlock and the free.
        text = static_cast<const char*>(GlobalLock(block));
        GlobalUnlock(block);
        GlobalFree(block);
        dropEffect = effect;
        last = point;
        ++drops;
        return TRUE;
    }
    int overs = 0, leaves = 0, drops = 0;
    std::string text;
    DROPEFFECT dropEffect = 0;
    CPoint last;
};

// The extra byte stays zero from GMEM_ZEROINIT and ends the string: "Quendravel" copies 10 bytes
// into a block of 11. CacheGlobalData takes the block over, so the tests do not free it.
HGLOBAL Text(const char* text) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, std::strlen(text) + 1);
    std::memcpy(GlobalLock(block), text, std::strlen(text));
    GlobalUnlock(block);
    return block;
}

class OleDragDrop : public ::testing::Test {
protected:
    void SetUp() override {
        // Registering a drop target needs OLE initialised on this thread, so this comes before
        // Register.
        ASSERT_EQ(OleInitialize(nullptr), S_OK);
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "OleDragDropWindow";
        // The result is not checked: TearDown leaves the class registered, so a later test in the
        // same process finds the name taken and its windows use the class already there.
        RegisterClassA(&wc);
        // The windows do not overlap: this one spans 10 to 110 across, the other 300 to 400, and
        // both 10 to 110 down. So {50, 50} lies in the first and {340, 60} in the second.
        from_ = CreateWindowExA(0, "OleDragDropWindow", "From", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
        to_ = CreateWindowExA(0, "OleDragDropWindow", "To", WS_POPUP | WS_VISIBLE, 300, 10, 100, 100, nullptr, nullptr,
                              nullptr, nullptr);
        ASSERT_TRUE(from_ && to_);
        ASSERT_TRUE(target_.Register(CWnd::FromHandle(to_)));
        // A window takes one drop target, so a second registration must be refused.
        EXPECT_FALSE(target_.Register(CWnd::FromHandle(to_)));
        telvio::testing::PumpMessages();
    }
    void TearDown() override {
        // The target is revoked while its window still exists, and OLE is closed after both.
        target_.Revoke();
        DestroyWindow(from_);
        DestroyWindow(to_);
        OleUninitialize();
    }
    // Presses in the first window and queues the rest; the data source's drag reads it.
    DROPEFFECT Drag(COleDataSource& source, const std::vector<std::function<void()>>& gesture) {
        SetForegroundWindow(from_);
        SetFocus(from_);
        InjectMouseMove({50, 50});
        InjectMouseButton(MouseButton::Left, true, {50, 50});
        // The press is handled before the other steps are queued, so the drag begins with the
        // button already down at {50, 50}.
        telvio::testing::PumpMessages();
        // DoDragDrop runs its own input loop and returns when the gesture is over, so the whole
        // gesture is queued beforehand and must contain the release or Escape that ends it.
        for (const auto& step : gesture)
            step();
        const DROPEFFECT effect = source.DoDragDrop(DROPEFFECT_MOVE);
        telvio::testing::PumpMessages(); // what the drag left in the queue
        return effect;
    }
    HWND from_ = nullptr, to_ = nullptr;
    // Each test gets a new fixture, so the counters start at zero; within one test they add up
    // over several calls of Drag.
    TextTarget target_;
};

TEST_F(OleDragDrop, AMoveOutOfTheStartRectangleDragsTheTextToTheTarget) {
    COleDataSource source;
    source.CacheGlobalData(CF_TEXT, Text("Quendravel"));
    // A move within the start rectangle is no drag yet.
    const DROPEFFECT effect = Drag(source, {[] {
                                                InjectMouseMove({51, 51});
                                            },
                                            [] {
                                                InjectMouseMove({340, 60});
                                            },
                                            [] {
                                                InjectMouseButton(MouseButton::Left, false, {340, 60});
                                            }});
    EXPECT_EQ(effect, static_cast<DROPEFFECT>(DROPEFFECT_MOVE));
    EXPECT_EQ(target_.drops, 1);
    EXPECT_EQ(target_.text, "Quendravel");
    EXPECT_EQ(target_.dropEffect, static_cast<DROPEFFECT>(DROPEFFECT_MOVE));
    // The window's corner is at (300, 10) and a plain WS_POPUP window has no frame, so the release
    // at {340, 60} gives 340 - 300 = 40 and 60 - 10 = 50.
    EXPECT_EQ(target_.last, CPoint(40, 50)); // client coordinates of the target window
    // The source still has its text for another drag; the receiver's copy was its own.
    COleDataObject data;
    // FALSE leaves the data object's lifetime with the source, so data does not release it on its
    // way out.
    data.Attach(source.GetDataObject(), FALSE);
    EXPECT_TRUE(data.IsDataAvailable(CF_TEXT));
    EXPECT_FALSE(data.IsDataAvailable(CF_HDROP));
    data.BeginEnumFormats();
    FORMATETC f{};
    ASSERT_TRUE(data.GetNextFormat(&f));
    EXPECT_EQ(f.cfFormat, CF_TEXT);
    EXPECT_FALSE(data.GetNextFormat(&f));
}

TEST_F(OleDragDrop, AReleaseOrEscapeBeforeTheDragStartsIsNoDrag) {
    COleDataSource source;
    source.CacheGlobalData(CF_TEXT, Text("Quendravel"));
    EXPECT_EQ(Drag(source, {[] {
                       InjectMouseButton(MouseButton::Left, false, {50, 50});
                   }}),
              static_cast<DROPEFFECT>(DROPEFFECT_NONE));
    // Escape comes first in the queue. The move and release behind it would make a drop on the
    // target if the drag were still pending.
    EXPECT_EQ(Drag(source, {[] { InjectKey(VK_ESCAPE, true); }, [] { InjectKey(VK_ESCAPE, false); },
                            [] {
                                InjectMouseMove({340, 60});
                            },
                            [] {
                                InjectMouseButton(MouseButton::Left, false, {340, 60});
                            }}),
              static_cast<DROPEFFECT>(DROPEFFECT_NONE));
    // Neither gesture became a drag, so the target was not even asked. This has to be checked
    // before the next gesture, which does reach it.
    EXPECT_EQ(target_.overs, 0);
    EXPECT_EQ(target_.drops, 0);
    // Escape during the drag cancels it.
    EXPECT_EQ(Drag(source, {[] {
                                InjectMouseMove({340, 60});
                            },
                            [] { InjectKey(VK_ESCAPE, true); }, [] { InjectKey(VK_ESCAPE, false); },
                            [] {
                                InjectMouseButton(MouseButton::Left, false, {340, 60});
                            }}),
              static_cast<DROPEFFECT>(DROPEFFECT_NONE));
    // How often the target is asked depends on the drag loop, so this is a lower bound. The leave
    // count is exact: a cancelled drag tells the target once, in place of a drop.
    EXPECT_GE(target_.overs, 1);
    EXPECT_EQ(target_.leaves, 1);
    EXPECT_EQ(target_.drops, 0);
}

TEST_F(OleDragDrop, AnEmptySourceOffersNothing) {
    COleDataSource empty;
    // The drag itself starts and reaches the target, but OnDragOver finds no CF_TEXT and answers
    // DROPEFFECT_NONE, so the release drops nothing.
    EXPECT_EQ(Drag(empty, {[] {
                               InjectMouseMove({340, 60});
                           },
                           [] {
                               InjectMouseButton(MouseButton::Left, false, {340, 60});
                           }}),
              static_cast<DROPEFFECT>(DROPEFFECT_NONE));
    EXPECT_GE(target_.overs, 1);
    EXPECT_EQ(target_.drops, 0);
}

} // namespace
