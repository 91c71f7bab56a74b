// Drop-target registrations, the drag loop, storage media and the format enumerator.
#include "com/dragdrop.h"

#include "Enumerator.h"
#include "com/objbase.h"
#include "user/windowmanager.h"
#include "win32/process.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

// lock guards both the map and listener. An entry in targets owns one reference on its target,
// taken in RegisterDragDrop and given up by RevokeDragDrop or OnWindowChange. A listener of 0
// stands for not yet listening.
struct Registrations {
    std::mutex lock;
    std::map<HWND, IDropTarget*> targets;
    int listener = 0;
};

Registrations& Targets() {
    static Registrations* r = new Registrations; // outlives every window, never destroyed
    return *r;
}

// A destroyed window gives up its registration, so a later window with its handle is no target by mistake.
void OnWindowChange(void*, telvio::user::WindowChange change, HWND hwnd) {
    if (change != telvio::user::WindowChange::Destroyed)
        return;
    IDropTarget* target = nullptr;
    {
        Registrations& r = Targets();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.targets.find(hwnd);
        if (it == r.targets.end())
            return;
        target = it->second;
        r.targets.erase(it);
    }
    // Released after the lock is gone: the last Release can run the target's destructor, and code
    // there that calls RevokeDragDrop would block on this non-recursive mutex.
    target->Release();
}

// The registered target of the window or of its nearest registered parent, with a reference.
IDropTarget* TargetAt(POINT screen) {
    Registrations& r = Targets();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.targets.empty())
        return nullptr;
    for (HWND w = WindowFromPoint(screen); w; w = GetParent(w)) {
        auto it = r.targets.find(w);
        if (it != r.targets.end()) {
            // The reference is taken under the lock, since a revoke on another thread could
            // otherwise drop the last one before the caller uses the pointer.
            it->second->AddRef();
            return it->second;
        }
    }
    return nullptr;
}

// Keeps the button, Shift and Control bits. For a wheel message the high word holds the distance
// turned, so 0x00780009 becomes 0x0009, MK_LBUTTON with MK_CONTROL.
DWORD KeysFromMouse(WPARAM wParam) {
    return static_cast<DWORD>(wParam) & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON | MK_SHIFT | MK_CONTROL);
}

// GetKeyState returns a negative value for a key that is down. Its answer follows the messages
// this thread has taken from the queue, so it agrees with the message being handled.
DWORD KeysNow() {
    DWORD keys = 0;
    if (GetKeyState(VK_LBUTTON) < 0)
        keys |= MK_LBUTTON;
    if (GetKeyState(VK_RBUTTON) < 0)
        keys |= MK_RBUTTON;
    if (GetKeyState(VK_MBUTTON) < 0)
        keys |= MK_MBUTTON;
    if (GetKeyState(VK_SHIFT) < 0)
        keys |= MK_SHIFT;
    if (GetKeyState(VK_CONTROL) < 0)
        keys |= MK_CONTROL;
    return keys;
}

// The state of one drag: the target under the cursor and the effect it last offered.
class DragLoop {
public:
    DragLoop(IDataObject* data, IDropSource* source, DWORD allowed) : data_(data), source_(source), allowed_(allowed) {}
    ~DragLoop() {
        if (target_)
            target_->Release();
    }

    HRESULT Run(DWORD* effect) {
        // Where and how the drag began: the state as of the message that started it (the press), not the
        // cursor now, which queued input may already have moved on.
        const DWORD at = GetMessagePos();
        // The halves are signed: on a screen left of the primary one, 0xFFF6 must become -10, not
        // 65526.
        point_ = {static_cast<SHORT>(LOWORD(at)), static_cast<SHORT>(HIWORD(at))};
        keys_ = KeysNow();
        // The window under the starting point hears DragEnter before the source is first asked, so
        // a drop without further movement has a target.
        Track();
        for (;;) {
            const HRESULT hr = source_->QueryContinueDrag(escape_, keys_);
            if (hr == DRAGDROP_S_DROP) {
                *effect = Drop();
                return DRAGDROP_S_DROP;
            }
            if (hr != S_OK) {
                Leave();
                return hr;
            }
            if (!NextInput()) {
                Leave();
                return DRAGDROP_S_CANCEL;
            }
        }
    }

private:
    // Waits for the next mouse or key message of this thread; other messages are dispatched meanwhile. False
    // when the thread is asked to quit (the quit message is put back).
    bool NextInput() {
        for (;;) {
            MSG msg{};
            const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
            if (got <= 0) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return false;
            }
            const bool client = msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST;
            // Over no client area (between windows, over a frame) the mouse comes as non-client messages,
            // whose wParam is a hit-test code: the keys then come from the queue's state.
            const bool nonClient = msg.message >= WM_NCMOUSEMOVE && msg.message <= WM_NCMBUTTONDBLCLK;
            if (client || nonClient) {
                keys_ = client ? KeysFromMouse(msg.wParam) : KeysNow();
                // msg.pt is in screen coordinates for both kinds, as TargetAt and the drop target
                // need; the lParam of a client move is relative to its window.
                point_ = msg.pt;
                Track();
                return true;
            }
            if (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_SYSKEYDOWN ||
                msg.message == WM_SYSKEYUP) {
                const bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
                if (msg.wParam == VK_ESCAPE && down)
                    escape_ = TRUE;
                // Control pressed with the left button held takes keys_ from 0x0001 to 0x0009, and
                // its release back to 0x0001. Track runs at once because a target may choose
                // between copy and move by these keys without the mouse moving.
                const DWORD bit = msg.wParam == VK_SHIFT ? MK_SHIFT : msg.wParam == VK_CONTROL ? MK_CONTROL : 0;
                if (bit) {
                    keys_ = down ? (keys_ | bit) : (keys_ & ~bit);
                    Track();
                }
                return true;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }

    // The target under the cursor hears the drag enter, move or leave; the source shows the effect.
    void Track() {
        IDropTarget* now = TargetAt(point_);
        const POINTL at{point_.x, point_.y};
        DWORD effect = allowed_;
        if (now != target_) {
            Leave();
            // now carries the reference from TargetAt, which passes to target_. Leave came first,
            // so the old target hears DragLeave before the new one hears DragEnter.
            target_ = now;
            if (target_ && FAILED(target_->DragEnter(data_, keys_, at, &effect))) {
                // A target that fails DragEnter is forgotten without DragLeave; the next Track
                // over its window tries DragEnter again.
                target_->Release();
                target_ = nullptr;
            }
        } else if (now) {
            now->Release();
            if (FAILED(target_->DragOver(keys_, at, &effect)))
                effect = DROPEFFECT_NONE;
        }
        // The target may answer with effects the source did not allow: allowed copy and move (3)
        // against an answer of copy and link (5) leaves copy (1). The scroll bit passes through,
        // as it is a hint for feedback and not an operation.
        effect_ = target_ ? (effect & (allowed_ | DROPEFFECT_SCROLL)) : DROPEFFECT_NONE;
        source_->GiveFeedback(effect_);
    }

    void Leave() {
        if (target_) {
            target_->DragLeave();
            target_->Release();
            target_ = nullptr;
        }
        effect_ = DROPEFFECT_NONE;
    }

    DWORD Drop() {
        if (!target_)
            return DROPEFFECT_NONE;
        if ((effect_ & ~DROPEFFECT_SCROLL) == DROPEFFECT_NONE) {
            Leave();
            return DROPEFFECT_NONE;
        }
        DWORD effect = effect_ & ~DROPEFFECT_SCROLL;
        const POINTL at{point_.x, point_.y};
        IDropTarget* target = target_;
        // Drop ends the target's part in the drag, so target_ is cleared first and no DragLeave or
        // second Release can follow.
        target_ = nullptr;
        const HRESULT hr = target->Drop(data_, keys_, at, &effect);
        target->Release();
        return SUCCEEDED(hr) ? (effect & allowed_) : DROPEFFECT_NONE;
    }

    // data_ and source_ are borrowed; DoDragDrop holds the references while the loop lives.
    IDataObject* data_;
    IDropSource* source_;
    DWORD allowed_;
    IDropTarget* target_ = nullptr;
    DWORD effect_ = DROPEFFECT_NONE;
    DWORD keys_ = 0;
    BOOL escape_ = FALSE;
    POINT point_{};
};

// Plain copies suffice because CreateFormatEnumerator refuses formats with a ptd, the one pointer
// in a FORMATETC.
struct FormatTraits {
    static void AddRef(const FORMATETC&) {}
    static void Release(const FORMATETC&) {}
};
using FormatEnumerator = telvio::com::detail::Enumerator<IEnumFORMATETC, FORMATETC, FormatTraits, IID_IEnumFORMATETC>;

} // namespace

HRESULT RegisterDragDrop(HWND hwnd, LPDROPTARGET pDropTarget) {
    if (!pDropTarget)
        return E_INVALIDARG;
    // The map holds raw interface pointers, which mean something in this process alone, so a
    // window of another process is refused.
    DWORD process = 0;
    if (!IsWindow(hwnd) || (GetWindowThreadProcessId(hwnd, &process), process != GetCurrentProcessId()))
        return DRAGDROP_E_INVALIDHWND;
    Registrations& r = Targets();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.listener == 0)
        r.listener = telvio::user::AddWindowChangeListener(OnWindowChange, nullptr);
    if (r.targets.count(hwnd))
        return DRAGDROP_E_ALREADYREGISTERED;
    pDropTarget->AddRef();
    r.targets[hwnd] = pDropTarget;
    return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
    IDropTarget* target = nullptr;
    {
        Registrations& r = Targets();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.targets.find(hwnd);
        if (it == r.targets.end())
            return IsWindow(hwnd) ? DRAGDROP_E_NOTREGISTERED : DRAGDROP_E_INVALIDHWND;
        target = it->second;
        r.targets.erase(it);
    }
    target->Release();
    return S_OK;
}

HRESULT DoDragDrop(LPDATAOBJECT pDataObj, LPDROPSOURCE pDropSource, DWORD dwOKEffects, LPDWORD pdwEffect) {
    if (!pDataObj || !pDropSource || !pdwEffect)
        return E_INVALIDARG;
    *pdwEffect = DROPEFFECT_NONE;
    // References are held across the loop, because the targets and the messages dispatched from it
    // run other code that may release theirs. The inner block destroys loop before they are given
    // back.
    pDataObj->AddRef();
    pDropSource->AddRef();
    HRESULT hr = S_OK;
    {
        DragLoop loop(pDataObj, pDropSource, dwOKEffects);
        hr = loop.Run(pdwEffect);
    }
    pDropSource->Release();
    pDataObj->Release();
    return hr;
}

void ReleaseStgMedium(LPSTGMEDIUM pmedium) {
    if (!pmedium)
        return;
    // With pUnkForRelease set the storage belongs to that object, and freeing it here as well
    // would free it twice.
    if (pmedium->pUnkForRelease) {
        pmedium->pUnkForRelease->Release();
    } else {
        switch (pmedium->tymed) {
        case TYMED_HGLOBAL:
            if (pmedium->hGlobal)
                GlobalFree(pmedium->hGlobal);
            break;
        case TYMED_ISTREAM:
            if (pmedium->pstm)
                pmedium->pstm->Release();
            break;
        case TYMED_FILE:
            CoTaskMemFree(pmedium->lpszFileName);
            break;
        case TYMED_GDI:
            if (pmedium->hBitmap)
                DeleteObject(pmedium->hBitmap);
            break;
        default:
            break;
        }
    }
    // Clearing makes a second call do nothing. hGlobal shares a union with the other handles and
    // pointers, so this clears whichever was in use.
    pmedium->tymed = TYMED_NULL;
    pmedium->hGlobal = nullptr;
    pmedium->pUnkForRelease = nullptr;
}

HRESULT CreateFormatEnumerator(UINT cfmtetc, const FORMATETC* rgfmtetc, IEnumFORMATETC** ppenumfmtetc) {
    if (!ppenumfmtetc)
        return E_POINTER;
    *ppenumfmtetc = nullptr;
    if (cfmtetc > 0 && !rgfmtetc)
        return E_INVALIDARG;
    std::vector<FORMATETC> formats(rgfmtetc, rgfmtetc + cfmtetc);
    for (const FORMATETC& f : formats)
        if (f.ptd)
            return E_INVALIDARG;
    return FormatEnumerator::Create(std::move(formats), ppenumfmtetc);
}
