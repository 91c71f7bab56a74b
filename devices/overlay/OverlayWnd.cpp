/*
 * Subclasses the video renderer's window and paints a set of items over it. AddItem puts an item
 * into the map and its id into the draw order, starts its timers and invalidates the window; the
 * resulting WM_PAINT reaches DrawOverlays, which composes the picture in memory. Timer messages
 * blink items or end them, and the last one to end brings the captions back. The map and the draw
 * order must hold the same ids, and both are guarded by the lock. Enable has to come before
 * AddItem, and Disable before destruction.
 */
#include "OverlayWnd.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "threads/Win32AutoLock.h"

#include <mfc/CBitmap.h>
#include <mfc/CPaintDC.h>

#include <typeinfo>

COverlayWnd::COverlayWnd() = default;

COverlayWnd::~COverlayWnd() {
    CWin32AutoLock lock(&m_lock);
    if (m_hVideoWnd) {
        TRACE_ERROR("COverlayWnd::~COverlayWnd -> Overlay window should have been disabled by now\n");
        // The renderer's window must neither be destroyed with this object nor call into it afterwards.
        if (m_hWnd && ::IsWindow(m_hWnd))
            UnsubclassWindow();
        else if (m_hWnd)
            Detach();
        m_hVideoWnd = nullptr;
    }
    if (m_pCaptionDecoder) {
        m_pCaptionDecoder->Release();
        m_pCaptionDecoder = nullptr;
    }
    m_drawOrder.clear();
    m_items.clear();
}

void COverlayWnd::Enable(HWND hVideoWnd, IUnknown* pLine21Decoder) {
    TRACE_CALL("COverlayWnd::Enable\n");
    {
        CWin32AutoLock lock(&m_lock);
        m_hVideoWnd = hVideoWnd;
        m_pfnPreviousProc = reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(hVideoWnd, GWLP_WNDPROC));
        if (!SubclassWindow(hVideoWnd)) {
            // Not attached: AddItem refuses items rather than keep them where nothing paints them.
            m_hVideoWnd = nullptr;
            m_pfnPreviousProc = nullptr;
        }
    }
    if (pLine21Decoder) {
        // This extra reference keeps the object alive during the query and is given back at the
        // end of the block.
        pLine21Decoder->AddRef();
        IAMLine21Decoder* decoder = nullptr;
        if (FAILED(pLine21Decoder->QueryInterface(IID_IAMLine21Decoder, reinterpret_cast<void**>(&decoder))) ||
            !decoder) {
            TRACE_ERROR("COverlayWnd::Enable -> couldn't get IAMLine21Decoder\n");
        } else {
            CWin32AutoLock lock(&m_lock);
            // A decoder kept from an earlier Enable is released before it is overwritten.
            if (m_pCaptionDecoder)
                m_pCaptionDecoder->Release();
            // The reference obtained by QueryInterface is kept here until Disable or the
            // destructor releases it.
            m_pCaptionDecoder = decoder;
        }
        pLine21Decoder->Release();
    }
}

void COverlayWnd::Disable() {
    TRACE_CALL("COverlayWnd::Disable\n");
    CWin32AutoLock lock(&m_lock);
    if (!m_hVideoWnd && !m_hWnd)
        return;
    // The timers go first: their ids are stored in the items, and KillTimer needs the window still
    // attached.
    try {
        for (auto& [id, item] : m_items) {
            if (item->m_nLifetime)
                KillTimer(item->m_nLifeTimerID);
            if (item->m_nBlinkPeriod)
                KillTimer(item->m_nBlinkTimerID);
        }
        m_drawOrder.clear();
        m_items.clear();
    } catch (...) {
        TRACE_ERROR("COverlayWnd::Disable -> Couldn't kill overlay timers, possible leaks\n");
    }
    try {
        if (m_hWnd && ::IsWindow(m_hWnd))
            UnsubclassWindow();
        // UnsubclassWindow detaches by itself, so a handle still set here belongs to a window that
        // no longer exists.
        if (m_hWnd)
            Detach();
        m_hVideoWnd = nullptr;
        m_pfnPreviousProc = nullptr;
        if (m_pCaptionDecoder) {
            m_pCaptionDecoder->Release();
            m_pCaptionDecoder = nullptr;
        }
    } catch (...) {
        TRACE_ERROR("COverlayWnd::Disable -> Unable to clean up properly\n");
    }
}

void COverlayWnd::SetColorKey(COLORREF, bool mixer) {
    // Nothing is repainted here; the new colour shows with the next DrawOverlays.
    m_crFill = mixer ? RGB(8, 8, 8) : RGB(0, 48, 0);
}

int COverlayWnd::GetItemCount() {
    CWin32AutoLock lock(&m_lock);
    return static_cast<int>(m_items.size());
}

std::vector<DWORD> COverlayWnd::GetDrawOrder() {
    CWin32AutoLock lock(&m_lock);
    return std::vector<DWORD>(m_drawOrder.begin(), m_drawOrder.end());
}

const COverlayItem* COverlayWnd::GetItem(DWORD id) {
    CWin32AutoLock lock(&m_lock);
    auto found = m_items.find(id);
    return found == m_items.end() ? nullptr : found->second.get();
}

bool COverlayWnd::HoldsItems() {
    CWin32AutoLock lock(&m_lock);
    return !m_items.empty();
}

DWORD COverlayWnd::GetTimerID() {
    // Life ids run from 1 to 32766 and then start again at 1. They stay below the blink ids,
    // because OnTimer tells the two kinds apart by the number alone.
    if (m_nLifeTimerCounter >= kLastLifeTimerID)
        m_nLifeTimerCounter = 1;
    else
        ++m_nLifeTimerCounter;
    return m_nLifeTimerCounter;
}

DWORD COverlayWnd::GetBlinkTimerID() {
    // The counter starts at 0, so the first call gives 32767; after 65536 the ids return to 32767.
    if (m_nBlinkTimerCounter < kFirstBlinkTimerID)
        m_nBlinkTimerCounter = kFirstBlinkTimerID;
    else if (m_nBlinkTimerCounter < kLastBlinkTimerID)
        ++m_nBlinkTimerCounter;
    else
        m_nBlinkTimerCounter = kFirstBlinkTimerID;
    return m_nBlinkTimerCounter;
}

// Removing from both containers together keeps their sizes equal, which AddItem checks. Timers are
// not touched: the caller stops those that must not fire any more. An id that is not held does no
// harm.
void COverlayWnd::EraseItem(DWORD id) {
    m_drawOrder.remove(id);
    m_items.erase(id);
}

void COverlayWnd::AddItem(COverlayItem* pItem) {
    TRACE_CALL("COverlayWnd::AddItem\n");
    if (!pItem)
        return;
    // Ownership is taken before anything can return or throw, so a refused item is deleted on
    // every path.
    std::unique_ptr<COverlayItem> item(pItem);
    // An exclusive item gives way to whatever comes next. Since it is removed here, a following
    // exclusive item of the same type replaces it and does not fall into the toggle rule below.
    if (m_bExclusiveShown) {
        ClearNotInfinite();
        m_bExclusiveShown = 0;
    }
    if (item->m_bExclusive) {
        ClearNotInfinite();
        m_bExclusiveShown = 1;
    }
    HWND repaint = nullptr;
    {
        CWin32AutoLock lock(&m_lock);
        // Containers that disagree mean a broken state; the item is dropped without an exception.
        if (m_items.size() != m_drawOrder.size())
            return;
        if (!m_hVideoWnd || !::IsWindow(m_hVideoWnd)) {
            TRACE_ERROR("COverlayWnd::AddItem -> The overlay window has not been attached to a DS video window\n");
            throw COverlayWndException();
        }
        if (m_items.size() >= static_cast<size_t>(kMaxItems)) {
            TRACE_ERROR("COverlayWnd::AddItem -> Maximum number of active items reached\n");
            throw COverlayWndException();
        }
        // The caption state is read only for the first item. With items already shown the captions
        // may have been switched off here, and reading again would record that as the state to
        // return to.
        if (m_pCaptionDecoder && m_items.empty()) {
            AM_LINE21_CCSTATE state = AM_L21_CCSTATE_Off;
            if (FAILED(m_pCaptionDecoder->GetServiceState(&state))) {
                TRACE_ERROR("COverlayWnd::AddItem -> Unable to retrieve current CC state\n");
                throw COverlayWndException();
            }
            m_bCaptionsWereOn = state == AM_L21_CCSTATE_On;
            if (m_bCaptionsWereOn) {
                const HRESULT hr = m_pCaptionDecoder->SetServiceState(AM_L21_CCSTATE_Off);
                Sleep(500);
                if (FAILED(hr)) {
                    TRACE_ERROR("COverlayWnd::AddItem -> Unable to turn off CC\n");
                    throw COverlayWndException();
                }
            }
        }

        if (item->m_bReplaceSameType) {
            // typeid on a reference to a polymorphic object gives its actual class, so only items
            // of exactly the same class match, not those of a derived one.
            const COverlayItem& added = *item;
            const std::type_info& type = typeid(added);
            for (auto it = m_items.begin(); it != m_items.end();) {
                COverlayItem& held = *it->second;
                if (typeid(held) != type) {
                    ++it;
                    continue;
                }
                // The id is copied and the iterator moved on before EraseItem destroys the item
                // and its map node.
                const DWORD id = it->first;
                ++it;
                if (item->m_nLifetime == 0 && held.m_nLifetime == 0) {
                    // A toggle: the shown symbol goes, and the new one is dropped.
                    if (held.m_nBlinkPeriod)
                        KillTimer(held.m_nBlinkTimerID);
                    EraseItem(id);
                    // The empty pointer makes the insertion below be skipped.
                    item.reset();
                    InvalidateRect(nullptr, FALSE);
                    repaint = m_hVideoWnd;
                    break;
                }
                if (held.m_nLifetime)
                    KillTimer(held.m_nLifeTimerID);
                if (held.m_nBlinkPeriod)
                    KillTimer(held.m_nBlinkTimerID);
                EraseItem(id);
            }
        }

        if (item) {
            // An id still held by an item of lifetime 0 is not handed out again.
            DWORD id = GetTimerID();
            // The search ends because at most nine other items can hold an id.
            while (m_items.count(id))
                id = GetTimerID();
            item->m_nLifeTimerID = id;
            // The plain pointer stays usable after the item has moved into the map, which owns it
            // from then on.
            COverlayItem* added = item.get();
            m_items.emplace(id, std::move(item));
            // The order runs from high to low priority, and equal ones keep their order of
            // arrival: a new 3 among 4, 3, 1 goes before the 1. As items are drawn from front to
            // back of the list, a lower priority ends up on top.
            auto before = m_drawOrder.begin();
            while (before != m_drawOrder.end() && m_items[*before]->m_nPriority >= added->m_nPriority)
                ++before;
            m_drawOrder.insert(before, id);
            // The life timer carries the item's own key, so OnTimer can erase by it directly. A
            // lifetime of 0 starts no timer and the item stays until it is removed.
            if (added->m_nLifetime)
                SetTimer(id, static_cast<UINT>(added->m_nLifetime), nullptr);
            if (added->m_nBlinkPeriod) {
                DWORD blink = GetBlinkTimerID();
                // Ten tries suffice: at most nine other items are held, and those that do not
                // blink keep the id 0, which is never handed out here.
                for (int tries = 0; tries < kMaxItems; ++tries) {
                    bool used = false;
                    for (auto& [heldId, held] : m_items)
                        used = used || (held.get() != added && held->m_nBlinkTimerID == blink);
                    if (!used)
                        break;
                    blink = GetBlinkTimerID();
                }
                added->m_nBlinkTimerID = blink;
                SetTimer(blink, static_cast<UINT>(added->m_nBlinkPeriod), nullptr);
            }
            // This only marks the window for painting; the synchronous update waits until the lock
            // is released.
            InvalidateRect(nullptr, FALSE);
            repaint = m_hVideoWnd;
        }
    }
    // The paint takes the lock on the window's thread: the window is updated only once it is released.
    if (repaint)
        ::UpdateWindow(repaint);
}

void COverlayWnd::ClearNotInfinite() {
    CWin32AutoLock lock(&m_lock);
    for (auto it = m_items.begin(); it != m_items.end();) {
        COverlayItem& held = *it->second;
        const DWORD id = it->first;
        ++it;
        // Only items without a lifetime that are not exclusive stay, such as toggled symbols.
        if (held.m_nLifetime == 0 && !held.m_bExclusive)
            continue;
        // The life timer of a removed item is left running; when it fires, OnTimer stops it and
        // can restore the captions.
        if (held.m_nBlinkPeriod)
            KillTimer(held.m_nBlinkTimerID);
        EraseItem(id);
    }
    if (m_hVideoWnd && ::IsWindow(m_hVideoWnd))
        ::InvalidateRect(m_hVideoWnd, nullptr, TRUE);
}

void COverlayWnd::Clear() {
    // Unlike ClearNotInfinite, this also removes the items that have no lifetime.
    CWin32AutoLock lock(&m_lock);
    // A blink timer of a removed item would only repaint; its life timer still brings the captions back.
    for (auto& [id, held] : m_items)
        if (held->m_nBlinkPeriod && m_hWnd)
            KillTimer(held->m_nBlinkTimerID);
    m_drawOrder.clear();
    m_items.clear();
    if (m_hVideoWnd && ::IsWindow(m_hVideoWnd))
        ::InvalidateRect(m_hVideoWnd, nullptr, TRUE);
}

LRESULT COverlayWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        // Without items the paint goes to the renderer's own procedure, so the video window draws
        // itself as if it were not subclassed.
        if (HoldsItems()) {
            OnPaint();
            return 0;
        }
        return DefWindowProc(message, wParam, lParam);
    case WM_TIMER:
        OnTimer(static_cast<UINT_PTR>(wParam));
        return 0;
    default:
        return DefWindowProc(message, wParam, lParam);
    }
}

void COverlayWnd::OnTimer(UINT_PTR nIDEvent) {
    {
        CWin32AutoLock lock(&m_lock);
        const DWORD id = static_cast<DWORD>(nIDEvent);
        // The move check must be tested first, as its id would also pass the test for blink ids.
        if (id == 0xFFFFFFFFu) {
            CRect now;
            if (m_hVideoWnd)
                ::GetWindowRect(m_hVideoWnd, &now);
            // Screen coordinates are compared, so a move counts as well as a change of size.
            if (!::EqualRect(&now, &m_rectLastWindow))
                InvalidateRect(nullptr, FALSE);
            m_rectLastWindow = now;
        } else if (id >= kFirstBlinkTimerID) {
            // A hidden item stays in the map and in the draw order; DrawOverlays merely skips it
            // until the next tick.
            for (auto& [heldId, held] : m_items)
                if (held->m_nBlinkTimerID == id)
                    held->m_bVisible = !held->m_bVisible;
            InvalidateRect(nullptr, FALSE);
        } else {
            EraseItem(id);
            // Windows timers repeat until killed, and a lifetime must end only once.
            KillTimer(nIDEvent);
            // Captions return only when no item is left, so one without a lifetime keeps them off.
            // If the decoder refuses, the flag stays set and a later life timer tries again.
            if (m_bCaptionsWereOn && m_pCaptionDecoder && m_items.empty()) {
                if (FAILED(m_pCaptionDecoder->SetServiceState(AM_L21_CCSTATE_On)))
                    TRACE_ERROR("COverlayWnd::OnTimer -> Unable to turn on CC\n");
                else
                    m_bCaptionsWereOn = 0;
            }
            InvalidateRect(nullptr, FALSE);
        }
    }
    // The message is passed on to the renderer's procedure after the lock has been released.
    Default();
}

void COverlayWnd::OnPaint() {
    CWin32AutoLock lock(&m_lock);
    // Constructing the paint DC validates the update region; without it Windows would keep sending
    // WM_PAINT.
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    DrawOverlays(&dc, &client);
}

bool COverlayWnd::DrawOverlays(CDC* pDC, CRect* pRect) {
    // OnPaint already holds the lock, which works because it is re-entrant.
    CWin32AutoLock lock(&m_lock);
    if (m_items.empty() || !pDC || !pRect)
        return false;
    const int w = pRect->Width(), h = pRect->Height();
    CDC memory;
    if (!memory.CreateCompatibleDC(pDC))
        return false;
    // The items are composed off screen, so the window receives one finished picture and does not
    // flicker between fill and text.
    CBitmap bitmap;
    if (!bitmap.CreateCompatibleBitmap(pDC, w, h))
        return false;
    CBitmap* old = memory.SelectObject(&bitmap);
    memory.SetBkColor(m_crFill);
    memory.SetBkMode(TRANSPARENT);
    memory.FillSolidRect(pRect, m_crFill);
    for (DWORD id : m_drawOrder) {
        auto found = m_items.find(id);
        if (found != m_items.end() && found->second->m_bVisible)
            found->second->Display(&memory, *pRect);
    }
    // The copy starts at 0, 0 on both sides, so the rectangle is expected to begin there, as the
    // client rectangle does.
    pDC->BitBlt(0, 0, w, h, &memory, 0, 0, SRCCOPY);
    // The bitmap must be deselected before its destructor deletes it.
    memory.SelectObject(old);
    return true;
}
