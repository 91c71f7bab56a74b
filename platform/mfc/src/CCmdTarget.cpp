/*
 * Dispatches messages and commands through message maps, which are tables linked from a class to
 * its base and closed by an entry with a null handler. FindMessageEntry just looks an entry up,
 * while OnCmdMsg starts at the object's own map and either reports or runs what it finds. The wait
 * cursor calls all go through one nesting counter, handled by the application object when there is
 * one and by the globals here otherwise.
 */
#include "mfc/CCmdTarget.h"

#include "mfc/CWinApp.h"

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

CCmdTarget::CCmdTarget() = default;
CCmdTarget::~CCmdTarget() = default;

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The root table holds nothing but the closing entry, and its null base pointer ends the walk
    // up the chain.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(const AFX_MSGMAP* pMap, UINT nMessage, UINT nCode, UINT nID) {
    for (; pMap; pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = pMap->lpEntries; entry->pfn; ++entry) {
            // A registered message gets its number at run time, so the entry points to the
            // variable holding it. Zero means not registered yet and must not match.
            const bool messageMatches =
                entry->nMessage == nMessage || (entry->nMessage == AFX_REGISTERED_MESSAGE && entry->pnMessage &&
                                                *entry->pnMessage != 0 && *entry->pnMessage == nMessage);
            if (messageMatches && entry->nCode == nCode && nID >= entry->nID && nID <= entry->nLastID)
                return entry;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
    UINT code = static_cast<UINT>(nCode);
    UINT message = 0;
    // Other codes carry the message in the high word: 0x004EFFFE splits into WM_NOTIFY (0x004E)
    // and code 0xFFFE, which is -2. The update request has to stay whole to be recognised below.
    if (code != CN_UPDATE_COMMAND_UI) {
        message = HIWORD(code);
        code = LOWORD(code);
    }
    if (message == 0)
        message = WM_COMMAND;
    const bool notify = message == WM_NOTIFY || message == WM_REFLECT_BASE + WM_NOTIFY;

    for (const AFX_MSGMAP* pMap = GetMessageMap(); pMap; pMap = pMap->pfnGetBaseMap ? pMap->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = pMap->lpEntries; entry->pfn; ++entry) {
            if (entry->nMessage != message || nID < entry->nID || nID > entry->nLastID)
                continue;
            // Notification codes are negative numbers compared in their low word; the update request is
            // not a notification code.
            const bool isUpdate = entry->nCode == CN_UPDATE_COMMAND_UI;
            if (isUpdate != (code == CN_UPDATE_COMMAND_UI))
                continue;
            if (!isUpdate && LOWORD(entry->nCode) != LOWORD(code))
                continue;
            // With pHandlerInfo the caller is just asking whether a handler exists, so nothing is
            // run.
            if (pHandlerInfo) {
                pHandlerInfo->pTarget = this;
                pHandlerInfo->pEntry = entry;
                return TRUE;
            }
            LRESULT ignored = 0;
            if (notify) {
                auto* info = static_cast<AFX_NOTIFY*>(pExtra);
                LRESULT* pResult = info && info->pResult ? info->pResult : &ignored;
                return entry->pfn(this, nID, reinterpret_cast<LPARAM>(info ? info->pNMHDR : nullptr), pResult);
            }
            return entry->pfn(this, nID, reinterpret_cast<LPARAM>(pExtra), &ignored);
        }
    }
    return FALSE;
}

namespace {

// Without an application object the cursor state is kept here.
int g_waitCount = 0;
HCURSOR g_cursorBeforeWait = nullptr;

void DoWaitCursor(int nCode) {
    if (CWinApp* app = AfxGetApp()) {
        app->DoWaitCursor(nCode);
        return;
    }
    g_waitCount += nCode;
    if (g_waitCount > 0) {
        HCURSOR previous = ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
        // Only the step from 0 to 1 saves the cursor; a nested call would save the hourglass
        // itself.
        if (nCode > 0 && g_waitCount == 1)
            g_cursorBeforeWait = previous;
    } else {
        // Clamping keeps a surplus EndWaitCursor from cancelling the next BeginWaitCursor.
        g_waitCount = 0;
        ::SetCursor(g_cursorBeforeWait);
    }
}

} // namespace

void CCmdTarget::BeginWaitCursor() {
    DoWaitCursor(1);
}

void CCmdTarget::EndWaitCursor() {
    DoWaitCursor(-1);
}

void CCmdTarget::RestoreWaitCursor() {
    DoWaitCursor(0);
}
