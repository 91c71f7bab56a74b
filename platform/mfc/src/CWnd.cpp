/*
 * Binds C++ objects to Windows windows and routes their messages to handlers. A process-wide map
 * links each HWND to its permanent CWnd, and a per-thread map holds temporary wrappers until idle
 * time. AfxWndProc finds the object, and WindowProc passes the message to OnWndMsg, which tries
 * the message map and the child's own class before DefWindowProc. Because a handler may destroy
 * its own object, HandlerScope tracks running handlers, and code here rechecks the map before
 * touching an object again.
 */
#include "mfc/CWnd.h"

#include "AfxState.h"
#include "mfc/CWinApp.h"
#include "user/modal.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

namespace {

// HWND -> permanent CWnd of the whole process. Never destroyed: global CWnd objects outlive static maps.
struct PermanentMap {
    // The lock guards only the map. A pointer read from it is not kept alive once the lock is
    // released.
    std::mutex mutex;
    std::unordered_map<HWND, CWnd*> windows;
};
PermanentMap& Permanent() {
    static auto* map = new PermanentMap;
    return *map;
}

// Temporary CWnd objects of this thread, until its next idle time.
std::unordered_map<HWND, std::unique_ptr<CWnd>>& TemporaryWindows() {
    thread_local std::unordered_map<HWND, std::unique_ptr<CWnd>> windows;
    return windows;
}

const char kHelpIdProperty[] = "Afx:ContextHelpId";

// The child a reflectable notification comes from, or null.
HWND NotifyingChild(HWND parent, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_DRAWITEM: {
        auto* item = reinterpret_cast<LPDRAWITEMSTRUCT>(lParam);
        return item && item->CtlType != ODT_MENU ? item->hwndItem : nullptr;
    }
    case WM_MEASUREITEM: {
        auto* item = reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam);
        // WM_MEASUREITEM carries no window handle, only the control's id, so the child has to be
        // looked up. Menu items have no child window and are left to the parent.
        return item && item->CtlType != ODT_MENU ? ::GetDlgItem(parent, static_cast<int>(item->CtlID)) : nullptr;
    }
    case WM_COMPAREITEM: {
        auto* item = reinterpret_cast<LPCOMPAREITEMSTRUCT>(lParam);
        return item ? item->hwndItem : nullptr;
    }
    case WM_DELETEITEM: {
        auto* item = reinterpret_cast<LPDELETEITEMSTRUCT>(lParam);
        return item ? item->hwndItem : nullptr;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        // For these messages lParam is the control's handle. It is null when the window's own
        // scroll bar sends the message, and then nothing is reflected.
        return reinterpret_cast<HWND>(lParam);
    default:
        (void)wParam;
        return nullptr;
    }
}

bool IsCtlColor(UINT message) {
    // The colour messages have consecutive numbers, so a range check covers them.
    return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC;
}

} // namespace

// Makes the CWnd the one the next new window of this thread attaches to, for the life of the scope.
class CWndCreateScope {
public:
    explicit CWndCreateScope(CWnd* pWnd) : state_(telvio::mfc::CurrentThreadState()), previous_(state_.pWndInit) {
        // The earlier value is kept because creations can nest: a handler may create another
        // window before the outer one is finished.
        state_.pWndInit = pWnd;
    }
    ~CWndCreateScope() { state_.pWndInit = previous_; }
    CWndCreateScope(const CWndCreateScope&) = delete;
    CWndCreateScope& operator=(const CWndCreateScope&) = delete;

private:
    telvio::mfc::ThreadState& state_;
    CWnd* previous_;
};

namespace telvio::mfc {

ThreadState& CurrentThreadState() {
    thread_local ThreadState state;
    return state;
}

} // namespace telvio::mfc

// ---- the map ---------------------------------------------------------------------------------------------------

CWnd::CWnd() = default;

namespace {
// The handler scopes open on this thread, innermost first.
thread_local CWnd::HandlerScope* t_innermostHandler = nullptr;
} // namespace

CWnd::HandlerScope::HandlerScope(CWnd* pWnd) : m_pWnd(pWnd), m_pOuter(t_innermostHandler) {
    // Only the window's own thread counts: a receiver may also be entered from a worker.
    if (m_pWnd && m_pWnd->m_hWnd && ::GetWindowThreadProcessId(m_pWnd->m_hWnd, nullptr) != ::GetCurrentThreadId())
        m_pWnd = nullptr;
    // The depth counts the handlers of this object now on the stack. While it is above 0, deleting
    // the object at once would leave a caller running on freed memory.
    if (m_pWnd)
        ++m_pWnd->m_nHandlerDepth;
    t_innermostHandler = this;
}

CWnd::HandlerScope::~HandlerScope() {
    t_innermostHandler = m_pOuter;
    // Only the outermost scope goes on to the deferred work. m_pWnd is null here when the object
    // was destroyed during its handler, and then nothing of it may be touched.
    if (!m_pWnd || --m_pWnd->m_nHandlerDepth > 0)
        return;
    if (m_pWnd->m_bDeleteWhenReturned)
        delete m_pWnd;
    else
        m_pWnd->OnHandlersReturned();
}

void CWnd::OnHandlersReturned() {}

void CWnd::DeleteWhenHandlersReturn() {
    // Inside a handler the deletion is only noted, and the outermost HandlerScope carries it out.
    // Callers must treat the object as gone in both cases.
    if (m_nHandlerDepth > 0)
        m_bDeleteWhenReturned = true;
    else
        delete this;
}

CWnd::~CWnd() {
    // Handlers of this object may still be on the stack. Clearing their pointers keeps the scope
    // destructors from using the dead object.
    for (HandlerScope* scope = t_innermostHandler; scope; scope = scope->m_pOuter)
        if (scope->m_pWnd == this)
            scope->m_pWnd = nullptr;
    if (m_bTemporary || !m_hWnd)
        return;
    // Derived parts are already destroyed, so virtual calls from here reach CWnd's versions.
    // Classes that need their own overrides during destruction call DestroyWindow in their own
    // destructor.
    if (FromHandlePermanent(m_hWnd) == this)
        DestroyWindow();
    // The handle is still set if the window was not mapped to this object or could not be
    // destroyed.
    if (m_hWnd)
        Detach();
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    if (!hWnd)
        return nullptr;
    auto& map = Permanent();
    std::lock_guard<std::mutex> guard(map.mutex);
    auto it = map.windows.find(hWnd);
    return it == map.windows.end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (!hWnd)
        return nullptr;
    // A permanent object wins; otherwise this thread's temporary one is reused or created.
    // Temporary results must not be stored, as DeleteTempMap frees them at idle time.
    if (CWnd* permanent = FromHandlePermanent(hWnd))
        return permanent;
    auto& temporary = TemporaryWindows();
    auto it = temporary.find(hWnd);
    if (it != temporary.end())
        return it->second.get();
    auto wnd = std::make_unique<CWnd>();
    wnd->m_hWnd = hWnd;
    wnd->m_bTemporary = true;
    CWnd* result = wnd.get();
    temporary.emplace(hWnd, std::move(wnd));
    return result;
}

void CWnd::DeleteTempMap() {
    // The map is moved out first, so that anything looking up a window during the cleanup works on
    // a fresh map. A moved-from map has unspecified contents, hence the clear.
    auto windows = std::move(TemporaryWindows());
    TemporaryWindows().clear();
    for (auto& [hWnd, wnd] : windows)
        wnd->m_hWnd = nullptr; // a temporary never owns its window
}

BOOL CWnd::Attach(HWND hWndNew) {
    // An object holds one window at a time. A null handle or an object already in use gives
    // ERROR_INVALID_PARAMETER, and a handle that is no window gives ERROR_INVALID_WINDOW_HANDLE.
    if (!hWndNew || m_hWnd || !::IsWindow(hWndNew)) {
        ::SetLastError(hWndNew && !m_hWnd ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto& map = Permanent();
    {
        std::lock_guard<std::mutex> guard(map.mutex);
        // emplace refuses a handle that is already mapped, so a window has at most one permanent
        // CWnd.
        if (!map.windows.emplace(hWndNew, this).second) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    m_hWnd = hWndNew;
    // A temporary object of this thread for the window is now stale.
    auto& temporary = TemporaryWindows();
    auto it = temporary.find(hWndNew);
    if (it != temporary.end()) {
        it->second->m_hWnd = nullptr;
        // Pointers that FromHandle gave out earlier on this thread for this window end here.
        temporary.erase(it);
    }
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hWnd = m_hWnd;
    if (!hWnd)
        return nullptr;
    if (!m_bTemporary) {
        auto& map = Permanent();
        std::lock_guard<std::mutex> guard(map.mutex);
        auto it = map.windows.find(hWnd);
        // The entry is removed only if it is this object's own. The window itself lives on and the
        // caller receives its handle.
        if (it != map.windows.end() && it->second == this)
            map.windows.erase(it);
    }
    m_hWnd = nullptr;
    return hWnd;
}

// ---- the window procedure --------------------------------------------------------------------------------------

namespace {

LRESULT CallWndProc(CWnd* pWnd, HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    auto& state = telvio::mfc::CurrentThreadState();
    // Sending a message from within a handler enters here again, so the outer message is saved.
    // Default and GetCurrentMessage then see the right one after the inner call returns.
    const MSG previous = state.lastSentMsg;
    state.lastSentMsg.hwnd = hWnd;
    state.lastSentMsg.message = nMsg;
    state.lastSentMsg.wParam = wParam;
    state.lastSentMsg.lParam = lParam;
    struct Restore {
        telvio::mfc::ThreadState& state;
        MSG previous;
        // A destructor does the restoring, so it also happens when a handler throws.
        ~Restore() { state.lastSentMsg = previous; }
    } restore{state, previous};

    const LRESULT result = pWnd->WindowProc(nMsg, wParam, lParam);
    return result;
}

} // namespace

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    if (!pWnd) {
        auto& state = telvio::mfc::CurrentThreadState();
        CWnd* pending = state.pWndInit;
        // Without a waiting CWnd, the window was made outside CreateEx and gets default handling.
        if (!pending || pending->m_hWnd)
            return ::DefWindowProcA(hWnd, nMsg, wParam, lParam);
        // The first message of the window CreateEx is making: the CWnd joins it before WM_NCCREATE.
        state.pWndInit = nullptr;
        if (!pending->Attach(hWnd))
            return ::DefWindowProcA(hWnd, nMsg, wParam, lParam);
        // Runs before the object handles its first message, with m_hWnd already set.
        pending->PreSubclassWindow();
        pWnd = pending;
    }
    // Holds off a deletion asked for through DeleteWhenHandlersReturn until this function returns.
    const CWnd::HandlerScope handler(pWnd);
    const LRESULT result = CallWndProc(pWnd, hWnd, nMsg, wParam, lParam);
    // pWnd may already be deleted, so it is only compared, not used. A deleted object has left the
    // map and the comparison fails.
    if (nMsg == WM_NCDESTROY && CWnd::FromHandlePermanent(hWnd) == pWnd) {
        // A class whose OnNcDestroy did not reach CWnd's: the object must not keep a dead handle.
        pWnd->Detach();
        pWnd->PostNcDestroy();
    }
    return result;
}

const MSG* CWnd::GetCurrentMessage() {
    return &telvio::mfc::CurrentThreadState().lastSentMsg;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    LRESULT result = 0;
    if (message == WM_COMMAND) {
        // OnCommand and OnNotify offer these two messages to the child first, whereas for the
        // other messages below the parent's map comes first.
        if (!OnCommand(wParam, lParam))
            return FALSE;
        result = 1;
    } else if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (!header || !OnNotify(wParam, lParam, &result))
            return FALSE;
    } else {
        // All the colour messages share one WM_CTLCOLOR entry in the message map.
        const UINT lookup = IsCtlColor(message) ? WM_CTLCOLOR : message;
        const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(GetMessageMap(), lookup, 0, 0);
        if (!entry || !entry->pfn(this, wParam, lParam, &result)) {
            // Without a handler here, the child's own class may answer its notification.
            HWND child = NotifyingChild(m_hWnd, message, wParam, lParam);
            CWnd* pChild = child ? FromHandlePermanent(child) : nullptr;
            if (!pChild || !pChild->OnChildNotify(message, wParam, lParam, &result))
                return FALSE;
        }
    }
    if (pResult)
        *pResult = result;
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A subclassed control keeps its original behaviour through its saved procedure.
    // CallWindowProcA is required because that value need not be a plain function address.
    if (m_pfnSuper)
        return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
    // The message is repeated as it arrived, so changes a handler made to its own parameters have
    // no effect here.
    const MSG& msg = telvio::mfc::CurrentThreadState().lastSentMsg;
    return DefWindowProc(msg.message, msg.wParam, msg.lParam);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    const UINT nID = LOWORD(wParam);
    HWND hWndCtrl = reinterpret_cast<HWND>(lParam);
    int nCode = HIWORD(wParam);
    if (!hWndCtrl) {
        // An accelerator arrives with 1 in the high word and a menu with 0; one code lets a single
        // map entry serve both. A control instead keeps its own code: a click on button 100 gives
        // nID 100 and nCode BN_CLICKED.
        nCode = CN_COMMAND; // menu (0) and accelerator (1) commands alike
    } else if (::IsWindow(hWndCtrl)) {
        if (CWnd* pChild = FromHandlePermanent(hWndCtrl)) {
            if (pChild->OnChildNotify(WM_COMMAND, wParam, lParam, nullptr))
                return TRUE;
        }
    }
    return OnCmdMsg(nID, nCode, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    (void)wParam;
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (!header)
        return FALSE;
    if (CWnd* pChild = FromHandlePermanent(header->hwndFrom)) {
        if (pChild->OnChildNotify(WM_NOTIFY, wParam, lParam, pResult))
            return TRUE;
    }
    AFX_NOTIFY notify{pResult, header};
    // The code packs the notification into the low word and WM_NOTIFY into the high word, so it
    // cannot be confused with a WM_COMMAND code. NM_CLICK, which is -2, becomes 0x004EFFFE.
    return OnCmdMsg(static_cast<UINT>(header->idFrom), static_cast<int>(MAKELONG(LOWORD(header->code), WM_NOTIFY)),
                    &notify, nullptr);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    return ReflectChildNotify(message, wParam, lParam, pResult);
}

BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    switch (message) {
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_COMPAREITEM:
    case WM_DELETEITEM:
        // Adding WM_REFLECT_BASE separates a message the child gets back from its parent from one
        // sent to the child itself. NotifyingChild does not list the shifted numbers, so the
        // reflection stops at this child.
        return CWnd::OnWndMsg(WM_REFLECT_BASE + message, wParam, lParam, pResult);
    case WM_COMMAND: {
        const int nCode = static_cast<int>(MAKELONG(HIWORD(wParam), WM_REFLECT_BASE + WM_COMMAND));
        // Id 0 is used because the control is handling its own notification and its id in the
        // parent does not matter.
        if (!OnCmdMsg(0, nCode, nullptr, nullptr))
            return FALSE;
        if (pResult)
            *pResult = 1;
        return TRUE;
    }
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (!header)
            return FALSE;
        AFX_NOTIFY notify{pResult, header};
        return OnCmdMsg(0, static_cast<int>(MAKELONG(LOWORD(header->code), WM_REFLECT_BASE + WM_NOTIFY)), &notify,
                        nullptr);
    }
    default:
        if (IsCtlColor(message))
            return CWnd::OnWndMsg(WM_REFLECT_BASE + WM_CTLCOLOR, wParam, lParam, pResult);
        return FALSE;
    }
}

BOOL CWnd::ReflectLastMsg(HWND hWndChild, LRESULT* pResult) {
    CWnd* pChild = FromHandlePermanent(hWndChild);
    return pChild ? pChild->SendChildNotifyLastMsg(pResult) : FALSE;
}

BOOL CWnd::SendChildNotifyLastMsg(LRESULT* pResult) {
    // This reads the message being handled now, so it works only during the parent's handler for
    // that notification.
    const MSG& msg = telvio::mfc::CurrentThreadState().lastSentMsg;
    return OnChildNotify(msg.message, msg.wParam, msg.lParam, pResult);
}

LRESULT CWnd::DefaultChildMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    HWND child = NotifyingChild(m_hWnd, message, wParam, lParam);
    CWnd* pChild = child ? FromHandlePermanent(child) : nullptr;
    // The child gets the first chance; the parent's default handling follows only if the child
    // declines.
    if (pChild && pChild->OnChildNotify(message, wParam, lParam, &result))
        return result;
    return Default();
}

BOOL CWnd::PreTranslateMessage(MSG* pMsg) {
    (void)pMsg;
    return FALSE;
}

BOOL CWnd::WalkPreTranslateTree(HWND hWndStop, MSG* pMsg) {
    // The walk includes hWndStop itself. With a null stop it goes on until GetParent returns null.
    // Windows without a permanent CWnd are passed over.
    for (HWND hWnd = pMsg->hwnd; hWnd; hWnd = ::GetParent(hWnd)) {
        CWnd* pWnd = FromHandlePermanent(hWnd);
        if (pWnd && pWnd->PreTranslateMessage(pMsg))
            return TRUE;
        if (hWnd == hWndStop)
            break;
    }
    return FALSE;
}

void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL bDeep, BOOL bOnlyPerm) {
    // The handles are collected first, because a handler may destroy or reorder siblings and break
    // a walk over the live list.
    std::vector<HWND> children;
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    for (HWND child : children) {
        if (!::IsWindow(child))
            continue;
        if (!bOnlyPerm) {
            ::SendMessageA(child, message, wParam, lParam);
        } else if (CWnd* pWnd = FromHandlePermanent(child)) {
            // Straight to the object: the message need not be one the window procedure expects.
            CallWndProc(pWnd, child, message, wParam, lParam);
        }
        // The message just sent may have destroyed the child, so it is checked again.
        if (bDeep && ::IsWindow(child)) {
            // A short-lived wrapper allows the recursion even when the child has no CWnd. Marking
            // it temporary keeps its destructor from destroying the real window.
            CWnd probe;
            probe.m_hWnd = child;
            probe.m_bTemporary = true;
            probe.SendMessageToDescendants(message, wParam, lParam, bDeep, bOnlyPerm);
            probe.m_hWnd = nullptr;
        }
    }
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendDlgItemMessage(int nID, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendDlgItemMessageA(m_hWnd, nID, message, wParam, lParam);
}

// ---- creation and destruction ----------------------------------------------------------------------------------

BOOL CWnd::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                  UINT nID, CCreateContext* pContext) {
    // This overload makes child windows only: a parent is required and WS_POPUP is refused. Other
    // windows go through CreateEx.
    if (!pParentWnd || (dwStyle & WS_POPUP)) {
        ::SetLastError(ERROR_TLW_WITH_WSCHILD);
        return FALSE;
    }
    // The rectangle holds edges, but CreateEx wants sizes: left 10 and right 110 give a width of
    // 100.
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, pParentWnd->m_hWnd, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)),
                    pContext);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                    CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
    return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, pParentWnd ? pParentWnd->m_hWnd : nullptr,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), lpParam);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
    if (m_hWnd) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CREATESTRUCT cs{};
    cs.dwExStyle = dwExStyle;
    cs.lpszClass = lpszClassName;
    cs.lpszName = lpszWindowName;
    cs.style = static_cast<LONG>(dwStyle);
    cs.x = x;
    cs.y = y;
    cs.cx = nWidth;
    cs.cy = nHeight;
    cs.hwndParent = hWndParent;
    cs.hMenu = nIDorHMenu;
    cs.hInstance = AfxGetInstanceHandle();
    cs.lpCreateParams = lpParam;
    if (!PreCreateWindow(cs)) {
        // PostNcDestroy may delete the object, as CView's does, so members must not be used after
        // it.
        PostNcDestroy();
        return FALSE;
    }

    WNDCLASSA wc{};
    // Windows of a class that uses AfxWndProc attach during creation and see every message from
    // the first. The class is sought in this module and then among the system classes.
    const bool frameworkClass =
        cs.lpszClass &&
        (::GetClassInfoA(cs.hInstance, cs.lpszClass, &wc) || ::GetClassInfoA(nullptr, cs.lpszClass, &wc)) &&
        wc.lpfnWndProc == AfxWndProc;
    HWND hWnd = nullptr;
    {
        // For other classes the slot is set to null, so that a framework window created inside the
        // control cannot attach to this object by mistake.
        CWndCreateScope scope(frameworkClass ? this : nullptr);
        hWnd = ::CreateWindowExA(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y,
                                 cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    }
    // On failure after the window existed, WM_NCDESTROY has already detached (and maybe deleted) the object.
    if (!hWnd)
        return FALSE;
    if (m_hWnd == hWnd)
        return TRUE;
    // A class of another procedure (a standard control): the CWnd joins the finished window.
    if (!SubclassWindow(hWnd)) {
        // DestroyWindow may change the last error, so the reason for the failure is saved and set
        // again.
        const DWORD error = ::GetLastError();
        ::DestroyWindow(hWnd);
        ::SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs) {
    if (!cs.lpszClass) {
        // The default class reports double clicks and has the arrow cursor but no background
        // brush.
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursorA(nullptr, IDC_ARROW));
        if (!cs.lpszClass)
            return FALSE;
    }
    return TRUE;
}

void CWnd::PostNcDestroy() {}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    HWND hWnd = m_hWnd;
    // Both facts are read into locals before the call, since the object may be deleted by the time
    // it returns.
    const bool permanent = !m_bTemporary && FromHandlePermanent(hWnd) == this;
    const BOOL result = ::DestroyWindow(hWnd);
    // A permanent object that saw WM_NCDESTROY is detached and maybe deleted: touch it only while still mapped,
    // which happens when its window procedure was not ours.
    if (permanent && result && FromHandlePermanent(hWnd) == this)
        Detach();
    return result;
}

// ---- subclassing -----------------------------------------------------------------------------------------------

BOOL CWnd::SubclassWindow(HWND hWnd) {
    // The object is mapped before the procedure changes, so AfxWndProc finds it from its first
    // message on.
    if (!Attach(hWnd))
        return FALSE;
    PreSubclassWindow();
    auto previous =
        reinterpret_cast<WNDPROC>(::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    if (!previous) {
        const DWORD error = ::GetLastError();
        Detach();
        ::SetLastError(error ? error : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // If the window already used AfxWndProc, saving it would make DefWindowProc call back into
    // AfxWndProc without end.
    if (previous != &AfxWndProc)
        m_pfnSuper = previous;
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    if (!pParent || !pParent->m_hWnd) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    HWND hWndControl = ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID));
    if (!hWndControl)
        return FALSE;
    return SubclassWindow(hWndControl);
}

HWND CWnd::UnsubclassWindow() {
    if (!m_hWnd)
        return nullptr;
    // The original procedure goes back in before the object leaves the map, so the window keeps
    // working without a CWnd.
    if (m_pfnSuper) {
        ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        m_pfnSuper = nullptr;
    }
    return Detach();
}

void CWnd::PreSubclassWindow() {}

// ---- modal loop ------------------------------------------------------------------------------------------------

int CWnd::RunModalLoop(DWORD dwFlags) {
    const telvio::user::ModalLoopScope modal;
    BOOL idle = TRUE;
    LONG idleCount = 0;
    // With MLF_SHOWONIDLE a hidden window appears only when the queue first runs empty, after its
    // start-up messages are done.
    BOOL showIdle = (dwFlags & MLF_SHOWONIDLE) && !(GetStyle() & WS_VISIBLE);
    HWND hWndParent = ::GetParent(m_hWnd);
    m_nFlags |= WF_MODALLOOP | WF_CONTINUEMODAL;
    CWinThread* thread = AfxGetThread();
    MSG localMsg{};
    // Using the thread's own message keeps m_msgCur correct during the modal loop; the local one
    // serves threads without a CWinThread.
    MSG* pMsg = thread ? &thread->m_msgCur : &localMsg;

    for (;;) {
        while (idle && !::PeekMessageA(pMsg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (showIdle) {
                ShowWindow(SW_SHOWNORMAL);
                UpdateWindow();
                showIdle = FALSE;
            }
            // The parent hears WM_ENTERIDLE only at the start of each idle period, while the count
            // is still 0.
            if (!(dwFlags & MLF_NOIDLEMSG) && hWndParent && idleCount == 0)
                ::SendMessageA(hWndParent, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(m_hWnd));
            // The window asks for another idle step by returning nonzero from WM_KICKIDLE; zero
            // lets the loop wait for a message.
            if ((dwFlags & MLF_NOKICKIDLE) || !SendMessage(WM_KICKIDLE, MSGF_DIALOGBOX, idleCount++))
                idle = FALSE;
        }
        do {
            if (!telvio::mfc::PumpMessage(pMsg)) {
                // The application is ending: the outer loop must see WM_QUIT too.
                ::PostQuitMessage(static_cast<int>(pMsg->wParam));
                m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
                return -1;
            }
            // A system key pressed before the first idle time also shows the window, so the user
            // does not act on something unseen.
            if (showIdle && pMsg->message == WM_SYSKEYDOWN) {
                ShowWindow(SW_SHOWNORMAL);
                UpdateWindow();
                showIdle = FALSE;
            }
            // Checked after each message, because any handler may have called EndModalLoop. The
            // stored result is returned and the window is left as it is.
            if (!ContinueModal()) {
                m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
                return m_nModalResult;
            }
            if (thread ? thread->IsIdleMessage(pMsg) : pMsg->message != WM_PAINT) {
                idle = TRUE;
                idleCount = 0;
            }
        } while (::PeekMessageA(pMsg, nullptr, 0, 0, PM_NOREMOVE));
    }
}

BOOL CWnd::ContinueModal() {
    return (m_nFlags & WF_CONTINUEMODAL) != 0;
}

void CWnd::EndModalLoop(int nResult) {
    // The result is stored before the flag is cleared, since the loop returns it once it sees the
    // flag gone. The loop may be blocked in GetMessage, so clearing the flag alone would not end
    // it.
    m_nModalResult = nResult;
    if (m_nFlags & WF_CONTINUEMODAL) {
        m_nFlags &= ~WF_CONTINUEMODAL;
        PostMessage(WM_NULL); // wakes the loop
    }
}

// ---- help ------------------------------------------------------------------------------------------------------

void CWnd::WinHelp(DWORD_PTR dwData, UINT nCmd) {
    if (CWinApp* app = AfxGetApp()) {
        // The request comes from the top-level window when there is one, together with the
        // application's help file. Without an application object, the window's own handle and no
        // file are used.
        AfxWinHelpRequest(GetTopLevelParent() ? GetTopLevelParent()->m_hWnd : m_hWnd, app->m_pszHelpFilePath, nCmd,
                          dwData);
        return;
    }
    AfxWinHelpRequest(m_hWnd, nullptr, nCmd, dwData);
}

BOOL CWnd::SetWindowContextHelpId(DWORD dwContextHelpId) {
    return ::SetPropA(m_hWnd, kHelpIdProperty, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(dwContextHelpId)));
}

DWORD CWnd::GetWindowContextHelpId() const {
    // The id is kept as a window property. A missing property reads as 0, so an id of 0 looks the
    // same as none.
    return static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(::GetPropA(m_hWnd, kHelpIdProperty)));
}
