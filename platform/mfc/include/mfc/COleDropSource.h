// COleDropSource: the source side of a drag. OnBeginDrag decides whether a press becomes a drag: it does once
// the mouse leaves m_rectStartDrag or the drag delay passes with the button held; a release or Escape first
// means no drag. During the drag, releasing the button drops and Escape cancels.
#pragma once

#include "mfc/CCmdTarget.h"
#include "mfc/CRect.h"

#include "com/dragdrop.h"

class CWnd;

class COleDropSource : public CCmdTarget {
public:
    COleDropSource();
    ~COleDropSource() override;

    virtual SCODE QueryContinueDrag(BOOL bEscapePressed, DWORD dwKeyState);
    virtual SCODE GiveFeedback(DROPEFFECT dropEffect);
    virtual BOOL OnBeginDrag(CWnd* pWnd);

    CRect m_rectStartDrag; // screen coordinates
    BOOL m_bDragStarted = FALSE;
    DWORD m_dwButtonCancel = 0; // a key state that cancels (the other button)
    DWORD m_dwButtonDrop = 0;   // the button whose release drops

    LPDROPSOURCE GetDropSource() { return &m_xDropSource; }

protected:
    LPUNKNOWN GetInterfaceHook(REFIID iid) override;

private:
    struct XDropSource final : IDropSource {
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP QueryContinueDrag(BOOL fEscapePressed, DWORD grfKeyState) override;
        STDMETHODIMP GiveFeedback(DWORD dwEffect) override;
        COleDropSource* owner = nullptr;
    } m_xDropSource;
};
