// The modal property frame: property pages created by class identifier, a button per page when there are
// several, and OK, Cancel and Apply.
#include "com/objbase.h"
#include "com/olectl.h"
#include "com/refcounted.h"
#include "win32/module.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#pragma push_macro("TranslateAccelerator")
#undef TranslateAccelerator

namespace {

constexpr int kMargin = 7;
constexpr int kGap = 6;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kTabHeight = 23;
// Command identifiers must differ from IDOK and IDCANCEL, and Apply must stay below the page
// buttons, which take kIdFirstTab plus the page's index.
constexpr int kIdApply = 0x3021;
constexpr int kIdFirstTab = 0x3100;
constexpr char kFrameClass[] = "TelvioPropertyFrame";

class Frame;

// One per page, so that a status change names its page.
class PageSite final : public telvio::com::RefCounted<telvio::com::Answers<IPropertyPageSite, IID_IPropertyPageSite>> {
public:
    PageSite(Frame* frame, size_t index, LCID lcid) : frame_(frame), index_(index), lcid_(lcid) {}

    STDMETHODIMP OnStatusChange(DWORD dwFlags) override;
    STDMETHODIMP GetLocaleID(LCID* pLocaleID) override {
        if (!pLocaleID)
            return E_POINTER;
        *pLocaleID = lcid_;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** ppUnk) override {
        if (ppUnk)
            *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    // The frame's own keys are handled by its message loop after the page declined them.
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

    // A page that keeps its site past the frame finds it detached.
    void Detach() { frame_ = nullptr; }

private:
    // Private, so a site can't be deleted directly or put on the stack; it goes with its last
    // Release.
    ~PageSite() override = default;
    // Not owned, and null once Detach has run, so a late status change does nothing.
    Frame* frame_;
    size_t index_;
    LCID lcid_;
};

// Holds one reference each to the page and its site. Copying an entry doesn't touch the counts;
// TearDown gives the references back once per element of pages_.
struct PageEntry {
    IPropertyPage* page = nullptr;
    PageSite* site = nullptr;
    std::string title;
    SIZE size{};
    // Set when Activate succeeds. Only such pages are shown, hidden or deactivated.
    bool active = false;
    // Stays null when there is a single page, as no page buttons are made then.
    HWND tab = nullptr;
};

// Runs one modal frame from start to end: pages are created, then the windows, then messages are
// pumped until done_ is set or WM_QUIT arrives, and TearDown undoes it all. Button clicks come
// back through WindowProc to OnCommand, and status changes through each page's site.
class Frame {
public:
    // Copies the structure but not what it points to, so the page list, objects and caption must
    // outlive Run.
    explicit Frame(const OCPFIPARAMS& params) : params_(params) {}
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    HRESULT Run() {
        HRESULT hr = CreatePages();
        // Nothing to tear down here: CreatePages fails only when no page was kept, and it has
        // already released the rejected ones.
        if (FAILED(hr))
            return hr;
        hr = CreateWindows();
        if (SUCCEEDED(hr))
            RunModalLoop();
        TearDown();
        return hr;
    }

    void OnStatusChange(size_t index, DWORD flags) {
        // Until the Apply button exists, reports from pages being set up are ignored.
        if (index >= pages_.size() || !apply_)
            return;
        if (flags & PROPPAGESTATUS_DIRTY)
            EnableWindow(apply_, TRUE);
        else if (flags & PROPPAGESTATUS_CLEAN)
            EnableWindow(apply_, AnyDirty());
    }

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        // Ties the window to its Frame, passed as the last argument of CreateWindowExA. Messages
        // that come before this one find no frame and get default handling.
        if (msg == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* frame = reinterpret_cast<Frame*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        if (frame) {
            switch (msg) {
            case WM_COMMAND:
                // Escape takes this path too: IsDialogMessageA sends IDCANCEL with a zero high
                // word, which equals BN_CLICKED.
                if (HIWORD(wParam) == BN_CLICKED) {
                    frame->OnCommand(LOWORD(wParam));
                    return 0;
                }
                break;
            case WM_CLOSE:
                // Only ends the loop. The window must survive until TearDown has deactivated the
                // pages living in it.
                frame->done_ = true;
                return 0;
            case WM_DESTROY: // destroyed from outside: the loop ends as with Cancel
                frame->done_ = true;
                break;
            // IsDialogMessageA asks this when Enter is pressed; the answer makes OK the default
            // button.
            case DM_GETDEFID:
                return MAKELRESULT(IDOK, DC_HASDEFID);
            default:
                break;
            }
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }

private:
    HRESULT CreatePages() {
        // A page that fails is left out and the others still appear. The first error is kept and
        // returned only if no page remains.
        HRESULT firstFailure = S_OK;
        auto failed = [&](HRESULT hr) {
            if (SUCCEEDED(firstFailure))
                firstFailure = hr;
        };
        for (ULONG i = 0; i < params_.cPages; ++i) {
            IPropertyPage* page = nullptr;
            HRESULT hr = CoCreateInstance(params_.lpPages[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                          reinterpret_cast<void**>(&page));
            if (FAILED(hr) || !page) {
                failed(FAILED(hr) ? hr : E_NOINTERFACE);
                continue;
            }
            // The index is the place the entry will take in pages_, not its place in the list: if
            // the second of three classes fails, the third page gets index 1.
            auto* site = new PageSite(this, pages_.size(), params_.lcid);
            site->AddRef();
            PROPPAGEINFO info{};
            info.cb = sizeof(info);
            hr = page->SetPageSite(site);
            // The page gets its site before its objects and is asked for its size and title last.
            // On failure only the steps that succeeded are undone, in reverse.
            if (SUCCEEDED(hr)) {
                hr = page->SetObjects(params_.cObjects, params_.lplpUnk);
                if (SUCCEEDED(hr)) {
                    hr = page->GetPageInfo(&info);
                    if (FAILED(hr))
                        page->SetObjects(0, nullptr);
                }
                if (FAILED(hr))
                    page->SetPageSite(nullptr);
            }
            if (FAILED(hr)) {
                failed(hr);
                // The page may still hold its own reference to the site, so the link to the frame
                // is cut before ours is dropped.
                site->Detach();
                site->Release();
                page->Release();
                continue;
            }
            PageEntry entry;
            entry.page = page;
            entry.site = site;
            if (info.pszTitle)
                entry.title = telvio::com::WideToAnsi(reinterpret_cast<const char16_t*>(info.pszTitle));
            entry.size = info.size;
            // The strings were allocated for the caller, so they are freed here once the title is
            // copied. CoTaskMemFree accepts null for those the page left out.
            CoTaskMemFree(info.pszTitle);
            CoTaskMemFree(info.pszDocString);
            CoTaskMemFree(info.pszHelpFile);
            pages_.push_back(entry);
        }
        if (pages_.empty())
            return FAILED(firstFailure) ? firstFailure : E_FAIL;
        return S_OK;
    }

    HRESULT CreateWindows() {
        HINSTANCE instance = GetModuleHandleA(nullptr);
        static std::once_flag once;
        // The window class is registered once per process, however many frames are opened, also
        // from several threads.
        std::call_once(once, [instance] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = &Frame::WindowProc;
            wc.hInstance = instance;
            wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
            // A class brush may be a system colour index plus one, cast to a brush handle.
            wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
            wc.lpszClassName = kFrameClass;
            RegisterClassA(&wc);
        });

        // The page area fits the largest page; the buttons go under it, on the right.
        LONG pageWidth = 0, pageHeight = 0;
        for (const auto& p : pages_) {
            pageWidth = std::max(pageWidth, p.size.cx);
            pageHeight = std::max(pageHeight, p.size.cy);
        }
        const bool tabs = pages_.size() > 1;
        std::vector<int> tabWidths;
        int tabsWidth = 0;
        if (tabs)
            for (const auto& p : pages_) {
                // Estimates the width from the title's length, seven pixels a character plus 16,
                // and at least 60: "General" gives 65, while "Font" gives 44 and so 60.
                int w = std::max(60, static_cast<int>(p.title.size()) * 7 + 16);
                tabWidths.push_back(w);
                tabsWidth += w;
            }
        const int top = kMargin + (tabs ? kTabHeight + kGap : 0);
        // Takes the widest of the page, the row of three buttons and the row of page buttons. The
        // three buttons alone need 3 * 75 + 2 * 6 + 2 * 7 = 251.
        const int clientWidth = std::max({static_cast<int>(pageWidth) + 2 * kMargin,
                                          3 * kButtonWidth + 2 * kGap + 2 * kMargin, tabsWidth + 2 * kMargin});
        // Pages are later activated in this rectangle. For two pages of at most 300 by 200, top is
        // 7 + 23 + 6 = 36, the rectangle ends at 307, 236, the buttons start at 242 and the client
        // height is 272.
        pageRect_ = {kMargin, top, kMargin + pageWidth, top + pageHeight};
        const int buttonsTop = pageRect_.bottom + kGap;
        const int clientHeight = buttonsTop + kButtonHeight + kMargin;

        const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
        const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
        RECT outer{0, 0, clientWidth, clientHeight};
        // Grows the client rectangle to the whole window. Left and top can turn negative, so the
        // size below is taken as a difference.
        AdjustWindowRectEx(&outer, style, FALSE, exStyle);
        POINT origin{params_.x, params_.y};
        // With an owner the position is relative to its client area; without one it is already in
        // screen coordinates.
        if (params_.hWndOwner)
            ClientToScreen(params_.hWndOwner, &origin);
        std::string caption = params_.lpszCaption
                                  ? telvio::com::WideToAnsi(reinterpret_cast<const char16_t*>(params_.lpszCaption))
                                  : std::string();
        // A caption "Font" becomes "Font Properties"; none at all leaves "Properties".
        caption += caption.empty() ? "Properties" : " Properties";
        frame_ =
            CreateWindowExA(exStyle, kFrameClass, caption.c_str(), style, origin.x, origin.y, outer.right - outer.left,
                            outer.bottom - outer.top, params_.hWndOwner, nullptr, instance, this);
        if (!frame_)
            return HRESULT_FROM_WIN32(GetLastError());

        HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
        auto button = [&](const char* text, int id, DWORD extra, int x, int y, int w) {
            HWND b =
                CreateWindowExA(0, "BUTTON", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | extra, x, y, w, kButtonHeight,
                                frame_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
            if (b)
                SendMessageA(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            return b;
        };
        int x = kMargin;
        for (size_t i = 0; tabs && i < pages_.size(); ++i) {
            pages_[i].tab = button(pages_[i].title.c_str(), kIdFirstTab + static_cast<int>(i), BS_PUSHBUTTON, x,
                                   kMargin, tabWidths[i]);
            x += tabWidths[i];
        }
        // The buttons are placed from the right edge leftwards. At the minimum width of 251, Apply
        // starts at 169, Cancel at 88 and OK at 7, just on the margin.
        const int applyLeft = clientWidth - kMargin - kButtonWidth;
        const int cancelLeft = applyLeft - kGap - kButtonWidth;
        const int okLeft = cancelLeft - kGap - kButtonWidth;
        ok_ = button("OK", IDOK, BS_DEFPUSHBUTTON, okLeft, buttonsTop, kButtonWidth);
        button("Cancel", IDCANCEL, BS_PUSHBUTTON, cancelLeft, buttonsTop, kButtonWidth);
        apply_ = button("Apply", kIdApply, BS_PUSHBUTTON | WS_DISABLED, applyLeft, buttonsTop, kButtonWidth);

        // Comes after the buttons, since Select places the page's windows behind the page buttons,
        // and before the frame is shown, so it appears with its first page.
        Select(0);
        // An owner that was already disabled is left alone and not recorded, so TearDown won't
        // enable a window someone else had disabled.
        if (params_.hWndOwner && IsWindowEnabled(params_.hWndOwner)) {
            EnableWindow(params_.hWndOwner, FALSE);
            ownerDisabled_ = true;
        }
        ShowWindow(frame_, SW_SHOW);
        SetActiveWindow(frame_);
        if (HWND first = GetNextDlgTabItem(frame_, nullptr, FALSE))
            SetFocus(first);
        return S_OK;
    }

    void RunModalLoop() {
        MSG msg{};
        while (!done_) {
            // GetMessageA returns zero for WM_QUIT, which is thereby taken from the queue; its
            // code is saved for TearDown to post again.
            if (!GetMessageA(&msg, nullptr, 0, 0)) {
                // Whoever asked to quit still gets to see it, after the frame.
                quit_ = true;
                quitCode_ = static_cast<int>(msg.wParam);
                break;
            }
            // A message handled there must not be dispatched as well, or the key would act twice.
            if (PreTranslate(msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }

    // The page sees its keys first; then the dialog keys: Tab through the frame and the pages, Enter for the
    // default button, Escape for Cancel.
    bool PreTranslate(MSG& msg) {
        // The loop serves the whole thread, so messages for other windows go on to normal
        // dispatch.
        if (msg.hwnd != frame_ && !IsChild(frame_, msg.hwnd))
            return false;
        // The range check also covers the time before any page is selected, when current_ is
        // beyond every index.
        if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST && current_ < pages_.size() &&
            pages_[current_].page->TranslateAccelerator(&msg) == S_OK)
            return true;
        return IsDialogMessageA(frame_, &msg) != FALSE;
    }

    void OnCommand(int id) {
        if (id == IDOK) {
            if (SUCCEEDED(ApplyDirtyPages()))
                done_ = true;
        } else if (id == IDCANCEL) {
            done_ = true;
        } else if (id == kIdApply) {
            if (SUCCEEDED(ApplyDirtyPages())) {
                // Focus moves first, because a disabled button that keeps it would leave the
                // keyboard without a target.
                if (GetFocus() == apply_)
                    SetFocus(ok_);
                EnableWindow(apply_, FALSE);
            }
        } else if (id >= kIdFirstTab && id < kIdFirstTab + static_cast<int>(pages_.size())) {
            Select(static_cast<size_t>(id - kIdFirstTab));
        }
    }

    // A page whose Apply fails is shown and the frame stays open, so its values can be corrected.
    HRESULT ApplyDirtyPages() {
        // Stops at the first failure, and pages applied before it stay applied: with pages 0 and 2
        // dirty and page 2 failing, the changes of page 0 remain.
        for (size_t i = 0; i < pages_.size(); ++i) {
            // Compared with S_OK rather than tested with SUCCEEDED, since a clean page answers
            // S_FALSE, which is a success code too.
            if (pages_[i].page->IsPageDirty() != S_OK)
                continue;
            HRESULT hr = pages_[i].page->Apply();
            if (FAILED(hr)) {
                Select(i);
                return hr;
            }
        }
        return S_OK;
    }

    bool AnyDirty() const {
        for (const auto& p : pages_)
            if (p.page->IsPageDirty() == S_OK)
                return true;
        return false;
    }

    // Activates a page when it is first selected and from then on only hides and shows it, so what
    // was entered there stays while another page is in front.
    void Select(size_t index) {
        if (index == current_ || index >= pages_.size())
            return;
        if (current_ < pages_.size() && pages_[current_].active)
            pages_[current_].page->Show(SW_HIDE);
        PageEntry& entry = pages_[index];
        if (!entry.active) {
            // The page doesn't say which windows it creates, so they are found by comparing the
            // frame's children before and after Activate.
            std::vector<HWND> before = Children();
            // A failure leaves the entry inactive, though it still becomes current; Activate is
            // tried again when the page is selected after another one.
            entry.active = SUCCEEDED(entry.page->Activate(frame_, &pageRect_, TRUE));
            // The page's window goes after the page buttons, so Tab runs buttons, page, OK, Cancel, Apply.
            HWND after = HWND_TOP;
            for (const auto& p : pages_)
                if (p.tab)
                    after = p.tab;
            for (HWND child : Children())
                if (std::find(before.begin(), before.end(), child) == before.end()) {
                    // Each new window goes behind the one before it, so several windows of one
                    // page keep their order. With no page buttons the first goes to the top.
                    SetWindowPos(child, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
                    after = child;
                }
        }
        if (entry.active)
            entry.page->Show(SW_SHOW);
        current_ = index;
    }

    std::vector<HWND> Children() const {
        std::vector<HWND> children;
        for (HWND child = GetWindow(frame_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
            children.push_back(child);
        return children;
    }

    void TearDown() {
        // The owner is enabled before the frame goes, so that it takes the activation back.
        if (ownerDisabled_)
            EnableWindow(params_.hWndOwner, TRUE);
        // All pages are deactivated while the frame window still exists, and only then do they
        // lose their objects and sites.
        for (auto& p : pages_)
            if (p.active)
                p.page->Deactivate();
        for (auto& p : pages_) {
            p.page->SetObjects(0, nullptr);
            p.page->SetPageSite(nullptr);
            p.site->Detach();
            p.site->Release();
            p.page->Release();
        }
        // After this a status change or command that arrives during DestroyWindow can't reach a
        // released page.
        pages_.clear();
        if (frame_) {
            if (params_.hWndOwner && GetActiveWindow() == frame_)
                SetActiveWindow(params_.hWndOwner);
            DestroyWindow(frame_);
            frame_ = nullptr;
        }
        if (quit_)
            PostQuitMessage(quitCode_);
    }

    OCPFIPARAMS params_;
    std::vector<PageEntry> pages_;
    HWND frame_ = nullptr;
    HWND ok_ = nullptr;
    HWND apply_ = nullptr;
    RECT pageRect_{};
    // The largest size_t stands for no page, so the first Select(0) isn't taken for a repeat.
    size_t current_ = static_cast<size_t>(-1);
    bool ownerDisabled_ = false;
    bool done_ = false;
    bool quit_ = false;
    int quitCode_ = 0;
};

// Defined down here because it needs the complete Frame. A detached site still answers S_OK.
HRESULT PageSite::OnStatusChange(DWORD dwFlags) {
    if (frame_)
        frame_->OnStatusChange(index_, dwFlags);
    return S_OK;
}

} // namespace

HRESULT OleCreatePropertyFrameIndirect(LPOCPFIPARAMS lpParams) {
    if (!lpParams)
        return E_POINTER;
    if (lpParams->cbStructSize != sizeof(OCPFIPARAMS) || lpParams->cObjects == 0 || !lpParams->lplpUnk ||
        lpParams->cPages == 0 || !lpParams->lpPages)
        return E_INVALIDARG;
    // Returns once the frame is closed. OK and Cancel both give S_OK, so the result doesn't tell
    // whether anything was applied.
    Frame frame(*lpParams);
    return frame.Run();
}

HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects, LPUNKNOWN* ppUnk,
                               ULONG cPages, LPCLSID pPageClsID, LCID lcid, DWORD, LPVOID) {
    OCPFIPARAMS params{};
    params.cbStructSize = sizeof(params);
    params.hWndOwner = hwndOwner;
    // The casts bring back negative positions passed as unsigned: 0xFFFFFFF6 becomes -10.
    params.x = static_cast<int>(x);
    params.y = static_cast<int>(y);
    params.lpszCaption = lpszCaption;
    params.cObjects = cObjects;
    params.lplpUnk = ppUnk;
    params.cPages = cPages;
    params.lpPages = pPageClsID;
    params.lcid = lcid;
    params.dispidInitialProperty = DISPID_UNKNOWN;
    return OleCreatePropertyFrameIndirect(&params);
}

#pragma pop_macro("TranslateAccelerator")
