// The channel table's drop target: it takes dropped file lists and reads their names, and changes nothing.
#pragma once

#include "mfc/COleDropTarget.h"

class COleListDropTarget : public COleDropTarget {
public:
    COleListDropTarget() = default;
    ~COleListDropTarget() override = default;

    DROPEFFECT OnDragEnter(CWnd* pWnd, COleDataObject* pDataObject, DWORD dwKeyState, CPoint point) override;
    DROPEFFECT OnDragOver(CWnd* pWnd, COleDataObject* pDataObject, DWORD dwKeyState, CPoint point) override;
    void OnDragLeave(CWnd* pWnd) override;
    BOOL OnDrop(CWnd* pWnd, COleDataObject* pDataObject, DROPEFFECT dropEffect, CPoint point) override;

    // The names the last drop carried.
    int GetDroppedCount() const { return m_nDropped; }

private:
    int m_nDropped = 0;
};
