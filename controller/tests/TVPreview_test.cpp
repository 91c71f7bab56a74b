// The channel preview run by the program: opened by the controller over the live tuner, a cell chosen with a
// right double click tunes that channel, a close request goes back to the channel watched before, and the
// program closes with the preview still open.
#include "ProgramFixture.h"

#include "VideoPlaybackDevice.h"
#include "channels/Channel.h"
#include "channels/ChannelList.h"
#include "videownd/TVPreview.h"
#include "videownd/VideoWnd.h"

#include <set>

namespace {

using namespace programtest;

class ProgramPreview : public ProgramTest {
protected:
    // Only these channels are tuned.
    void Tune(const std::set<int>& numbers) {
        CChannelList* list = command_->GetChannelList();
        for (CChannel* c = list->GetFirstChannel(); c; c = list->GetNextChannel())
            c->SetInMemory(numbers.count(c->GetChannelNumber()) ? 1 : 0);
    }
    CTVPreview& Open() {
        CCommandTVPreviewMsg open(CCommandTVPreviewMsg::kOpen);
        command_->Receive(&open);
        EXPECT_EQ(open.GetPreview(), command_->GetTVPreview());
        return *command_->GetTVPreview();
    }
    // Virtual time passing with the messages handled a few at a time: the preview's worker invalidates cells as
    // fast as it refreshes them, so a pump that waits for an empty queue may never return when painting is slow.
    void Pass(DWORD milliseconds) {
        MSG msg;
        for (DWORD t = 0; t <= milliseconds; t += 20) {
            for (int i = 0; i < 50 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
            if (t < milliseconds)
                Sleep(20);
        }
    }
    bool Refreshed(CTVPreview& preview, int cells) {
        for (int t = 0; t < 8000 && preview.GetThumbnailCount() < cells; t += 20)
            Pass(20);
        return preview.GetThumbnailCount() >= cells;
    }
    void RightDoubleClick(CTVPreview& preview, int cell) {
        const CPoint p = preview.GetChannelRectangle(cell).CenterPoint();
        ::SendMessageA(command_->GetVideoWnd()->m_hWnd, WM_RBUTTONDBLCLK, 0, MAKELPARAM(p.x, p.y));
    }
};

TEST_F(ProgramPreview, ARightDoubleClickOnACellTunesThatChannelAndEndsThePreview) {
    SetUserInt("Software\\Vorkel\\Telvio\\TV\\Channels", "Last channel", 3);
    ASSERT_TRUE(Start());
    Tune({3, 5, 13});
    CTVPreview& preview = Open();
    CVideoWnd* video = command_->GetVideoWnd();
    EXPECT_TRUE(command_->IsTVPreview());
    EXPECT_TRUE(video->IsTVPreviewShown());
    ASSERT_EQ(preview.GetVisibleChannelNumbers(), (std::vector<int>{3, 5, 13}));
    ASSERT_TRUE(Refreshed(preview, 3));
    ui_.Clear();

    RightDoubleClick(preview, 2);
    Pass(200);
    EXPECT_FALSE(command_->IsTVPreview());
    EXPECT_FALSE(video->IsTVPreviewShown());
    EXPECT_FALSE(preview.IsWorkerRunning());
    EXPECT_EQ(command_->GetPlaybackDevice()->GetChannel(), 13);
    EXPECT_EQ(command_->GetChannelList()->GetCurrentChannel()->GetChannelNumber(), 13);
    EXPECT_EQ(ui_.channels, (std::vector<int>{3013})) << "the change is relayed once";
    EXPECT_EQ(ui_.Count<CCommandTVPreviewMsg>(), 1) << "the close is relayed once";
    // The live picture is back over the whole video rectangle.
    Show(600);
    CRect rect = video->GetVideoRect();
    ::MapWindowPoints(video->m_hWnd, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    auto shot = Shot("after-preview.png");
    ASSERT_NE(shot, nullptr);
    const std::ptrdiff_t pitch =
        reinterpret_cast<const std::uint8_t*>(shot->Row(1)) - reinterpret_cast<const std::uint8_t*>(shot->Row(0));
    auto* shown = reinterpret_cast<std::uint8_t*>(const_cast<std::uint32_t*>(shot->Row(rect.top))) + 4 * rect.left;
    EXPECT_EQ(ReadShownText(shown, pitch, 0, rect.Width(), rect.Height()), "SUMMIT 13");
}

TEST_F(ProgramPreview, CloseAndReturnGoesBackToTheChannelBeforeThePreviewAndTheProgramClosesWithItOpen) {
    SetUserInt("Software\\Vorkel\\Telvio\\TV\\Channels", "Last channel", 3);
    ASSERT_TRUE(Start());
    Tune({3, 5, 13});
    CTVPreview& preview = Open();
    ASSERT_TRUE(Refreshed(preview, 3));
    // A cell played live tunes the tuner away from the channel watched before.
    const CPoint p = preview.GetChannelRectangle(1).CenterPoint();
    ::SendMessageA(command_->GetVideoWnd()->m_hWnd, WM_RBUTTONUP, 0, MAKELPARAM(p.x, p.y));
    EXPECT_EQ(command_->GetPlaybackDevice()->GetChannel(), 5);

    CCommandTVPreviewMsg close(CCommandTVPreviewMsg::kCloseAndReturn);
    command_->Receive(&close);
    EXPECT_FALSE(command_->IsTVPreview());
    EXPECT_EQ(command_->GetPlaybackDevice()->GetChannel(), 3);

    // Open again, and close the program with the worker refreshing.
    CTVPreview& again = Open();
    EXPECT_EQ(&again, &preview) << "made once, kept to the end";
    EXPECT_TRUE(again.IsWorkerRunning());
    Pass(300);
    Close();
    EXPECT_EQ(ErrorLog().find("Unable to change channel"), std::string::npos);
}

} // namespace
