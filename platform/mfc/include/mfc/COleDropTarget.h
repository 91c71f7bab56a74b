// COleDropTarget: a window's drop target. Register makes the window one; the handlers get the drag's data and
// the point in the window's client coordinates. Defaults: no effect, no drop.
#pragma once

#include "mfc/CCmdTarget.h"
#include "mfc/COleDataObject.h"
#include "mfc/CPoint.h"

class CWnd;

class COleDropTarget : public CCmdTarget {
public:
    COleDropTarget();
    ~COleDropTarget() override;

    BOOL Register(CWnd* pWnd);
    void Revoke();

    virtual DROPEFFECT OnDragEnter(CWnd* pWnd, COleDataObject* pDataObject, DWORD dwKeyState, CPoint point);
    virtual DROPEFFECT OnDragOver(CWnd* pWnd, COleDataObject* pDataObject, DWORD dwKeyState, CPoint point);
    virtual void OnDragLeave(CWnd* pWnd);
    virtual BOOL OnDrop(CWnd* pWnd, COleDataObject* pDataObject, DROPEFFECT dropEffect, CPoint point);

    LPDROPTARGET GetDropTarget() { return &m_xDropTarget; }

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    CPoint ClientPoint(POINTL pt) const;

    struct XDropTarget final : IDropTarget {
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP DragEnter(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override;
        STDMETHODIMP DragOver(DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override;
        STDMETHODIMP DragLeave() override;
        STDMETHODIMP Drop(IDataObject* pDataObj, DWORD grfKeyState, POINTL pt, DWORD* pdwEffect) override;
        COleDropTarget* owner = nullptr;
    } m_xDropTarget;

    HWND m_hWnd = nullptr;
    COleDataObject m_dataObject; // the drag's data between enter and leave or drop
};
