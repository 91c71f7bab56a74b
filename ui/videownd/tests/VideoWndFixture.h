// What the video window's tests share: a prefix laid out by the install step (string library, looks, the
// outside controls registered), the resource-module table filled as the controller fills it, COM on the test
// thread, the controller's part played by a dispatcher the window listens to and a receiver that logs what the
// window sends, screenshots in the test's folder (kept to look at, see testing/Shots.h), and
// virtual time.
#pragma once

#include "videownd/VideoWnd.h"

#include "WindowTest.h"

#include "OverlayItem.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/Message.h"
#include "messaging/PanelMessages.h"
#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"
#include "resources/ResourceManager.h"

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

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

inline void PrintTo(const CRect& r, std::ostream* os) {
    *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
inline void PrintTo(const CSize& s, std::ostream* os) {
    *os << s.cx << " x " << s.cy;
}
inline void PrintTo(const CPoint& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << ")";
}

namespace videowndtest {

using uitest::kProgramFolder;
inline const char kVideoWindowKey[] = "Software\\Vorkel\\Telvio\\VideoWindow";

// The controller's receiver: what the video window sends through its dispatcher.
class CLogReceiver : public CReceiver {
public:
    ~CLogReceiver() override { RemoveFromAllDispatchers(); }
    void Receive(CMessage* message) override {
        const std::type_info& type = typeid(*message);
        types.push_back(type.name());
        if (type == typeid(CCommandSetVideoPositionMsg)) {
            auto* m = static_cast<CCommandSetVideoPositionMsg*>(message);
            CRect r;
            int l, t, rr, b;
            m->GetPosition(l, t, rr, b);
            r.SetRect(l, t, rr, b);
            videoPositions.push_back(r);
            repaintFlags.push_back(m->IsRepaint());
        } else if (type == typeid(CVideoWndFullScreenMsg)) {
            fullScreen.push_back(static_cast<CVideoWndFullScreenMsg*>(message)->GetFullScreen());
        } else if (type == typeid(CProgressBarShowAllowedMsg)) {
            progressAllowed.push_back(static_cast<CProgressBarShowAllowedMsg*>(message)->GetAllowed());
        } else if (type == typeid(CAlwaysOnTopMessage)) {
            alwaysOnTop.push_back(static_cast<CAlwaysOnTopMessage*>(message)->GetOn());
        } else if (type == typeid(CVideoWndDockingMsg)) {
            auto* m = static_cast<CVideoWndDockingMsg*>(message);
            // The remote's answer to a dock: where it sits, when it says so.
            if (m->GetOperation() == CVideoWndDockingMsg::kDock && !remoteRect.IsRectNull())
                m->SetRect(remoteRect);
            docking.push_back(Docking{m->GetOperation(), m->GetPoint(), m->GetRect(), m->HasGeometry()});
        } else if (type == typeid(CCommandCropPanZoomMsg)) {
            auto* m = static_cast<CCommandCropPanZoomMsg*>(message);
            crops.push_back(Crop{m->GetMode(), m->Selection(), m->VideoArea(), m->GetPanStep(), m->GetPanPoint()});
        } else if (type == typeid(CProgressBarAvailableAreaMsg)) {
            progressArea.push_back(static_cast<CProgressBarAvailableAreaMsg*>(message)->GetArea());
        }
        if (onMessage)
            onMessage(message);
        // Items handed over for the overlay window, which owns them.
        if (auto* item = dynamic_cast<COverlayItem*>(message)) {
            ++overlayItems;
            delete item;
        }
    }
    template <class T> int Count() const {
        int n = 0;
        for (const auto& name : types)
            n += name == typeid(T).name() ? 1 : 0;
        return n;
    }
    void Clear() {
        types.clear();
        videoPositions.clear();
        repaintFlags.clear();
        fullScreen.clear();
        progressAllowed.clear();
        alwaysOnTop.clear();
        docking.clear();
        progressArea.clear();
        overlayItems = 0;
        crops.clear();
    }
    struct Docking {
        int operation;
        CPoint point;
        CRect rect;
        bool hasGeometry;
    };

    std::vector<std::string> types;
    std::vector<CRect> videoPositions;
    std::vector<bool> repaintFlags;
    std::vector<int> fullScreen;
    std::vector<int> progressAllowed;
    std::vector<int> alwaysOnTop;
    std::vector<Docking> docking;
    std::vector<CRect> progressArea;
    CRect remoteRect{0, 0, 0, 0};
    int overlayItems = 0;
    struct Crop {
        int mode;
        CRect selection;
        CRect videoArea;
        CSize step;
        CPoint point;
    };
    std::vector<Crop> crops;
    // Plays the rest of the controller's part for one test (answers requests, keeps handed-over items).
    std::function<void(CMessage*)> onMessage;
};

class VideoWndTest : public uitest::WindowTest {
protected:
    void DestroyWindows() override {
        window_.reset();
        log_.RemoveFromAllDispatchersForTesting();
    }
    const char* ShotsOf() const override { return "videownd"; }

    // The window as the controller makes it: owned by the frame, hearing the controller's dispatcher, its
    // messages logged.
    CVideoWnd& Create(int osFamily = 2, bool firstDisplay = false, bool spanning = true) {
        window_ = std::make_unique<CVideoWnd>(frame_.get(), &controller_, osFamily, firstDisplay, spanning);
        log_.AddToDispatcher(window_.get());
        window_->ShowWindow(SW_SHOW);
        Pump();
        return *window_;
    }
    void Destroy() { window_.reset(); }

    void Send(CMessage&& message) { controller_.Dispatch(&message); }

    class CTestLog : public CLogReceiver {
    public:
        void RemoveFromAllDispatchersForTesting() { RemoveFromAllDispatchers(); }
    };

    CTestLog log_;
    std::unique_ptr<CVideoWnd> window_;
};

// Registry helpers on the per-user hive.
inline bool WriteBinary(const char* name, const void* data, DWORD size) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kVideoWindowKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool ok = RegSetValueExA(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

inline bool ReadBinary(const char* name, void* data, DWORD size) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kVideoWindowKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, got = size;
    const bool ok = RegQueryValueExA(key, name, nullptr, &type, static_cast<BYTE*>(data), &got) == ERROR_SUCCESS &&
                    type == REG_BINARY && got == size;
    RegCloseKey(key);
    return ok;
}

} // namespace videowndtest
