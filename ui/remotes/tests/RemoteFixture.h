// What the remotes' tests share: a prefix laid out by the install step (string library, looks, the outside
// controls), the resource-module table filled as the controller fills it, COM on the test thread, a controller
// stand-in that logs every request a remote sends, accepts the kinds a test chooses and hands transport replies
// back to the remote as the controller does, input at the buttons' screen points, and virtual time.
#pragma once

#include "remotes/BigRemote.h"

#include "WindowTest.h"

#include "messaging/ChannelMessages.h"
#include "messaging/CommandMessage.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"
#include "resources/ResourceManager.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "com/objbase.h"
#include "mfc/AfxGlobals.h"
#include "mfc/COleControlContainer.h"
#include "testing/Install.h"
#include "testing/Prefix.h"
#include "testing/Screen.h"
#include "testing/Shots.h"
#include "testing/VirtualTimeDriver.h"
#include "win32/clock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

// GoogleTest finds this overload by the argument's type, so a failed rectangle comparison shows
// its edges as (left, top, right, bottom).
inline void PrintTo(const CRect& r, std::ostream* os) {
    *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
inline void PrintTo(const CPoint& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << ")";
}

namespace remotetest {

using uitest::kProgramFolder;

// One request as the controller saw it.
struct Request {
    // The compiler's own spelling of the type, to be compared with typeid(T).name() and not with a
    // written-out class name. The three numbers stay 0 where Receive reads nothing from the
    // message.
    std::string type;
    int a = 0, b = 0, c = 0;
};

// The controller's receiver on a remote's dispatcher.
class CControllerLog : public CReceiver {
public:
    // Unhooks while the log's own members still exist, so no dispatcher can deliver to a
    // half-destroyed receiver.
    ~CControllerLog() override { RemoveFromAllDispatchers(); }
    void Unlink() { RemoveFromAllDispatchers(); }

    // Compares exact types, so a class derived from a listed message is logged with zeros. The
    // order is fixed: answers are written into the message, the request is logged, the test's
    // callback runs, acceptance is set, and a media control message then goes back to the remote.
    void Receive(CMessage* message) override {
        const std::type_info& type = typeid(*message);
        Request r{type.name()};
        if (type == typeid(CCommandMediaControlMsg)) {
            auto* m = static_cast<CCommandMediaControlMsg*>(message);
            r.a = m->GetCommand(), r.b = m->GetArgument(), r.c = m->GetSecondArgument();
        } else if (type == typeid(CCommandVolumeControlMsg)) {
            auto* m = static_cast<CCommandVolumeControlMsg*>(message);
            r.a = m->GetCommand(), r.b = m->IsOverlayHidden();
            // The reply travels in the message itself; a test sets muteState before the click that
            // asks for it.
            m->SetMuteState(muteState);
        } else if (type == typeid(CCommandChannelControlMsg)) {
            auto* m = static_cast<CCommandChannelControlMsg*>(message);
            r.a = m->GetCommand(), r.b = m->GetNumber(), r.c = m->IsProgramNumber();
        } else if (type == typeid(CCommandTVPreviewMsg)) {
            r.a = static_cast<CCommandTVPreviewMsg*>(message)->GetValue();
        } else if (type == typeid(CVideoWndDockingMsg)) {
            auto* m = static_cast<CVideoWndDockingMsg*>(message);
            r.a = m->GetOperation(), r.b = m->GetPoint().x, r.c = m->GetPoint().y;
        } else if (type == typeid(CToolboxShowMsg)) {
            auto* m = static_cast<CToolboxShowMsg*>(message);
            r.a = m->GetToolboxID(), r.b = m->GetShow();
        } else if (type == typeid(CCommandSeekMsg)) {
            auto* m = static_cast<CCommandSeekMsg*>(message);
            r.a = m->GetOffset(), r.b = m->IsRelative(), r.c = m->IsStep();
        } else if (type == typeid(CCommandUseFavoritesMsg)) {
            r.a = static_cast<CCommandUseFavoritesMsg*>(message)->GetFavoritesOnly();
        } else if (type == typeid(CCommandKeypadMsg)) {
            r.a = static_cast<int>(static_cast<CCommandKeypadMsg*>(message)->GetKey());
        } else if (type == typeid(CCommandSetSourceMsg)) {
            auto* m = static_cast<CCommandSetSourceMsg*>(message);
            r.a = m->GetSource(), r.b = m->GetValue();
        } else if (type == typeid(CCommandQueryCaptureSourcesMsg)) {
            auto* m = static_cast<CCommandQueryCaptureSourcesMsg*>(message);
            // A fixed answer for source queries: three sources with the ids 2, 0 and 1, of which
            // 2, the tuner, is current.
            m->GetSources() = {{2, "Tuner"}, {0, "Composite"}, {1, "S-Video"}};
            m->SetCurrentSource(2);
        } else if (type == typeid(CCommandQueryAudioModeMsg)) {
            static_cast<CCommandQueryAudioModeMsg*>(message)->SetAudioMode(audioMode);
        } else if (type == typeid(CCommandQueryToolboxesMsg)) {
            for (int id = 1; id <= 14; ++id)
                static_cast<CCommandQueryToolboxesMsg*>(message)->GetToolboxes()[id] =
                    CString("Panel ") + std::to_string(id).c_str();
        } else if (type == typeid(CCommandTVAudioMsg)) {
            auto* m = static_cast<CCommandTVAudioMsg*>(message);
            r.a = m->GetCommand(), r.b = m->GetValue();
        }
        // Logged before the callback runs, so onRequest already finds this request at the end of
        // the list.
        requests.push_back(r);
        if (onRequest)
            onRequest(message);
        // Messages not derived from CCommandMessage cannot be accepted; they are just logged.
        if (auto* command = dynamic_cast<CCommandMessage*>(message)) {
            if (accept.count(type.name()))
                command->SetAccepted();
        }
        // The controller hands every processed transport request back to the remotes, with its reply.
        if (type == typeid(CCommandMediaControlMsg) && remote)
            remote->Receive(message);
    }

    // Holds for later requests of that exact type until Refuse. The set starts empty, so a test
    // that calls neither sees its commands unaccepted.
    template <class T> void Accept() { accept.insert(typeid(T).name()); }
    template <class T> void Refuse() { accept.erase(typeid(T).name()); }
    template <class T> int Count() const {
        int n = 0;
        for (const auto& r : requests)
            n += r.type == typeid(T).name() ? 1 : 0;
        return n;
    }
    // Copies in order of arrival, which stay valid when further requests make the log grow.
    template <class T> std::vector<Request> Of() const {
        std::vector<Request> out;
        for (const auto& r : requests)
            if (r.type == typeid(T).name())
                out.push_back(r);
        return out;
    }

    std::vector<Request> requests;
    std::set<std::string> accept;
    // Not owned; CreateBig sets it. While it is null, transport requests are logged but not handed
    // back.
    CRemote* remote = nullptr;
    bool muteState = false;
    int audioMode = 0;
    std::function<void(CMessage*)> onRequest;
};

// Puts a remote between the hidden frame and a logging controller: CreateBig builds and links it,
// the button helpers drive it through screen input, and log_ tells what it asked for.
class RemoteTest : public uitest::WindowTest {
protected:
    // Runs at the start of TearDown, while the frame and the libraries the remote draws from still
    // exist.
    void DestroyWindows() override {
        big_.reset();
        log_.Unlink();
    }
    const char* ShotsOf() const override { return "remotes"; }

    struct BigOptions {
        bool favorites = false, european = false;
        int os = 2;
        bool audioProcessor = true, canRecord = true, captions = true;
    };
    // An overload in place of a default argument: the member initializers of a nested class are
    // not usable there until the enclosing class is complete.
    CBigRemote& CreateBig() { return CreateBig(BigOptions()); }
    CBigRemote& CreateBig(BigOptions o) {
        big_ = std::make_unique<CBigRemote>(frame_.get(), &controller_, o.favorites, o.european, o.os, true,
                                            o.audioProcessor, o.canRecord, o.captions);
        // Linked before the window is shown, so requests sent while it appears are logged; those
        // sent from the constructor are not.
        log_.AddToDispatcher(big_.get());
        log_.remote = big_.get();
        big_->ShowWindow(SW_SHOW);
        Pump();
        return *big_;
    }

    static CPoint Centre(CWnd* button) {
        CRect r;
        button->GetWindowRect(&r);
        return r.CenterPoint();
    }
    void ClickButton(UINT id) {
        // The assertion leaves this helper alone; the test itself goes on after an unknown id.
        CQuorvelCtrlEx* b = big_->ButtonForTesting(id);
        ASSERT_NE(b, nullptr) << id;
        const CPoint p = Centre(b);
        telvio::testing::Click(p.x, p.y);
        Pump();
    }
    // Half a click, for holding a button: press, Advance(500), release keeps it down for 100 steps
    // of 5 ms.
    void PressButton(UINT id, bool down) {
        CQuorvelCtrlEx* b = big_->ButtonForTesting(id);
        ASSERT_NE(b, nullptr) << id;
        telvio::user::InjectMouseButton(telvio::user::MouseButton::Left, down, Centre(b));
        Pump();
    }
    // The id must belong to a button of big_, as the pointer is used unchecked.
    bool Checked(UINT id) { return big_->ButtonForTesting(id)->GetCheck() != FALSE; }

    // Declared before big_ and therefore destroyed after it.
    CControllerLog log_;
    std::unique_ptr<CBigRemote> big_;
};

} // namespace remotetest
