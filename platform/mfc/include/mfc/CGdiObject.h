// CGdiObject: the owner of one GDI object handle, base of CPen, CBrush, CFont, CBitmap, CRgn and CPalette.
//
// An attached object deletes its handle when it is destroyed. FromHandle gives the object that owns a handle,
// or a temporary wrapper of the right class for a handle nobody wraps; temporary wrappers belong to the
// calling thread, never delete their handle and go at DeleteTempMap (the thread's idle time).
#pragma once

#include "mfc/CObject.h"

#include <windows.h>

class CGdiObject : public CObject {
    DECLARE_DYNAMIC(CGdiObject)
public:
    CGdiObject() = default;
    ~CGdiObject() override;

    HGDIOBJ m_hObject = nullptr;

    operator HGDIOBJ() const { return m_hObject; }
    HGDIOBJ GetSafeHandle() const { return m_hObject; }

    static CGdiObject* FromHandle(HGDIOBJ hObject);
    static void DeleteTempMap();

    // Takes ownership of the handle (FALSE for a null handle); an object held before is given up, not deleted.
    BOOL Attach(HGDIOBJ hObject);
    HGDIOBJ Detach();
    // Deletes the handle and empties the object; FALSE when there was none or the platform refused.
    BOOL DeleteObject();

    int GetObject(int nCount, LPVOID lpObject) const;
    UINT GetObjectType() const;
    // Attaches a stock object (stock objects are never really deleted).
    BOOL CreateStockObject(int nIndex);

    bool operator==(const CGdiObject& other) const { return m_hObject == other.m_hObject; }
    bool operator!=(const CGdiObject& other) const { return m_hObject != other.m_hObject; }
};
