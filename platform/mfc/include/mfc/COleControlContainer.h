// COleControlContainer: the ActiveX controls one window hosts, and the container of dialog-template items.
//
// Each window that hosts controls has one container (made with the first control, gone with the last); its
// sites answer the controls' calls, its window's event sink map gets their events. The containers of a thread
// are its own: controls live in the thread that made their window.
#pragma once

#include "mfc/COleControlSite.h"

#include <windows.h>

#include <memory>
#include <vector>

class CWnd;

class COleControlContainer {
public:
    explicit COleControlContainer(HWND hWnd);
    virtual ~COleControlContainer(); // closes every control still hosted
    COleControlContainer(const COleControlContainer&) = delete;
    COleControlContainer& operator=(const COleControlContainer&) = delete;

    // This thread's container of the window; with bCreate, made when there is none. Null for no window.
    static COleControlContainer* FromWindow(HWND hWnd, BOOL bCreate = FALSE);

    // A new site, owned by the container until DestroySite.
    COleControlSite* CreateSite();
    // Deletes the site (its control already closed); the container itself goes with its last site.
    void DestroySite(COleControlSite* pSite);
    // The site of the control window, or of the control id; null when none.
    COleControlSite* FindItem(HWND hWndCtrl) const;
    COleControlSite* FindItem(UINT nID) const;

    // The ambient properties of the controls: colours of the window's WM_CTLCOLORSTATIC answer, its font.
    virtual BOOL GetAmbientProp(COleControlSite* pSite, DISPID dispid, VARIANT* pvarResult);
    // The hosting window's CWnd, whose event sink map gets the events; null when it has none.
    CWnd* GetWnd() const;

    HWND m_hWnd;

private:
    std::vector<std::unique_ptr<COleControlSite>> m_sites;
};

// Lets dialog templates hold ActiveX controls: an item whose class is "{CLSID}" (or a ProgID) becomes that
// control, created from the registry with the item's creation data as its persisted properties, at the item's
// rectangle with its id and style. Call once, before the first such dialog.
void AfxEnableControlContainer();
