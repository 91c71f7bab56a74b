// A clipper: the window whose visible client area a primary surface's blits are clipped to.
#pragma once

#include "driver.h"

#include "com/refcounted.h"
#include "user/windowmanager.h"
#include "user/winuser.h"

#include <mutex>

namespace telvio::ddraw {

class ClipperImpl final : public com::RefCounted<com::Answers<IDirectDrawClipper, IID_IDirectDrawClipper>> {
public:
    STDMETHODIMP SetHWnd(DWORD flags, HWND hwnd) override {
        // A null window is accepted and detaches the clipper from its window.
        if (flags != 0 || (hwnd && !IsWindow(hwnd)))
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        window_ = hwnd;
        return DD_OK;
    }
    STDMETHODIMP GetHWnd(HWND* out) override {
        if (!out)
            return DDERR_INVALIDPARAMS;
        std::lock_guard<std::recursive_mutex> guard(DriverLock());
        *out = window_;
        return DD_OK;
    }
    STDMETHODIMP GetClipRect(RECT* out) override {
        if (!out)
            return DDERR_INVALIDPARAMS;
        HWND w;
        {
            // The lock covers only the copy of the handle, so this method does not hold it while
            // asking the window manager.
            std::lock_guard<std::recursive_mutex> guard(DriverLock());
            w = window_;
        }
        if (!w)
            return DDERR_NOHWND;
        user::WindowSnapshot snap;
        // The window may have been destroyed since SetHWnd checked it. A hidden window is no
        // error: it gives an empty rectangle.
        if (!user::QueryWindow(w, &snap))
            return DDERR_INVALIDOBJECT;
        *out = snap.visible ? snap.clientRect : RECT{};
        return DD_OK;
    }
    // Takes no lock itself, unlike GetHWnd, so the caller should hold the driver lock.
    HWND Window() const { return window_; }

private:
    HWND window_ = nullptr;
};

} // namespace telvio::ddraw
