/*
 * Offers the copy effect for whatever is dragged over, and on a drop counts the file names that
 * can be read without keeping them.
 */
#include "channelui/OleListDropTarget.h"

#include "com/dragdrop.h"

#include <windows.h>

DROPEFFECT COleListDropTarget::OnDragEnter(CWnd*, COleDataObject*, DWORD, CPoint) {
    return DROPEFFECT_COPY;
}

DROPEFFECT COleListDropTarget::OnDragOver(CWnd*, COleDataObject*, DWORD, CPoint) {
    return DROPEFFECT_COPY;
}

void COleListDropTarget::OnDragLeave(CWnd* pWnd) {
    COleDropTarget::OnDragLeave(pWnd);
}

BOOL COleListDropTarget::OnDrop(CWnd*, COleDataObject* pDataObject, DROPEFFECT, CPoint) {
    // Reset first, so a refused drop leaves zero, not the previous count.
    m_nDropped = 0;
    HGLOBAL data = pDataObject ? pDataObject->GetGlobalData(CF_HDROP) : nullptr;
    if (!data)
        return FALSE;
    // The file list's memory is its drop handle.
    auto drop = reinterpret_cast<HDROP>(data);
    // Index 0xFFFFFFFF asks for the number of files, not a name.
    const UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        char name[261] = {};
        if (DragQueryFileA(drop, i, name, sizeof name) > 0)
            ++m_nDropped;
    }
    // The caller owns this memory; free it only after the last query.
    GlobalFree(data);
    return TRUE;
}
