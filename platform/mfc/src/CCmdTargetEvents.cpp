// Event sink maps of CCmdTarget: the events of hosted ActiveX controls reach their handlers here.
#include "mfc/CCmdTarget.h"

const AFX_EVENTSINKMAP* CCmdTarget::GetThisEventSinkMap() {
    static const AFX_EVENTSINKMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_EVENTSINKMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_EVENTSINKMAP* CCmdTarget::GetEventSinkMap() const {
    return GetThisEventSinkMap();
}

// Searches the sink maps from the derived class to the base for an entry with the same event kind,
// DISPID and control ID.
BOOL CCmdTarget::OnEvent(UINT nCtrlID, AFX_EVENT* pEvent, AFX_CMDHANDLERINFO* pHandlerInfo) {
    if (!pEvent)
        return FALSE;
    for (const AFX_EVENTSINKMAP* map = GetEventSinkMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_EVENTSINKMAP_ENTRY* entry = map->lpEntries; entry->pfn; ++entry) {
            if (entry->nEventKind != pEvent->m_eventKind || entry->dispid != pEvent->m_dispid)
                continue;
            // A reflected event, one handled by the control's own class, matches only reflected
            // entries. Others match by ID range.
            const bool reflected = entry->nCtrlIDFirst == AFX_EVENTSINK_REFLECT;
            if (reflected != (nCtrlID == AFX_EVENTSINK_REFLECT))
                continue;
            if (!reflected && (nCtrlID < entry->nCtrlIDFirst || nCtrlID > entry->nCtrlIDLast))
                continue;
            if (pHandlerInfo) {
                pHandlerInfo->pTarget = this;
                // Sink entries are not message map entries, so there is none to report.
                pHandlerInfo->pEntry = nullptr;
                return TRUE;
            }
            // Handled is assumed unless the handler clears the flag; the search then goes on to
            // later entries and base maps.
            BOOL handled = TRUE;
            pEvent->m_hResult = entry->pfn(this, nCtrlID, pEvent, &handled);
            // A call that did not reach the handler (wrong parameters) is not handled either.
            if (FAILED(pEvent->m_hResult))
                return FALSE;
            if (handled)
                return TRUE;
        }
    }
    return FALSE;
}
