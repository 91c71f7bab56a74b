/*
 * Wraps a GDI handle in an object that owns it, and keeps a map that leads from a handle back to
 * its wrapper. Attach enters the object in the map and Detach takes it out. FromHandle asks the
 * same map, which is given NewTemporary to build wrappers for handles it does not know. Such
 * temporaries only borrow their handle and are dropped by DeleteTempMap, so a pointer from
 * FromHandle should not be kept beyond the current message.
 */
#include "mfc/CGdiObject.h"

#include "HandleMap.h"
#include "mfc/AfxGlobals.h"
#include "mfc/CBitmap.h"
#include "mfc/CBrush.h"
#include "mfc/CFont.h"
#include "mfc/CPalette.h"
#include "mfc/CPen.h"
#include "mfc/CRgn.h"

IMPLEMENT_DYNAMIC(CGdiObject, CObject)

namespace {

// A temporary wrapper of the class that matches the object's type.
CGdiObject* NewTemporary(HGDIOBJ handle) {
    CGdiObject* wrapper = nullptr;
    switch (::GetObjectType(handle)) {
    case OBJ_PEN:
        wrapper = new CPen;
        break;
    case OBJ_BRUSH:
        wrapper = new CBrush;
        break;
    case OBJ_FONT:
        wrapper = new CFont;
        break;
    case OBJ_BITMAP:
        wrapper = new CBitmap;
        break;
    case OBJ_REGION:
        wrapper = new CRgn;
        break;
    case OBJ_PAL:
        wrapper = new CPalette;
        break;
    default:
        return nullptr; // not a live GDI object
    }
    // Set directly rather than through Attach, which would register the temporary as a permanent
    // wrapper.
    wrapper->m_hObject = handle;
    return wrapper;
}

void ReleaseTemporary(CGdiObject* wrapper) {
    // The destructor deletes whatever handle is still held, so the borrowed one is cleared to keep
    // the GDI object alive.
    wrapper->m_hObject = nullptr;
}

telvio::mfc::HandleMap<CGdiObject, HGDIOBJ>& Map() {
    static telvio::mfc::HandleMap<CGdiObject, HGDIOBJ> map(NewTemporary, ReleaseTemporary);
    // The framework's idle time frees the temporaries together with its temporary windows.
    static const bool cleanupRegistered = (AfxAddTempObjectCleanup(&CGdiObject::DeleteTempMap), true);
    (void)cleanupRegistered;
    return map;
}

} // namespace

CGdiObject::~CGdiObject() {
    DeleteObject();
}

CGdiObject* CGdiObject::FromHandle(HGDIOBJ hObject) {
    return Map().FromHandle(hObject);
}

void CGdiObject::DeleteTempMap() {
    Map().DeleteTemporaries();
}

BOOL CGdiObject::Attach(HGDIOBJ hObject) {
    if (!hObject)
        return FALSE;
    // The earlier handle is unregistered but not deleted; that stays with whoever else holds it.
    if (m_hObject)
        Map().RemovePermanent(m_hObject, this);
    m_hObject = hObject;
    Map().SetPermanent(hObject, this);
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ hObject = m_hObject;
    if (hObject)
        Map().RemovePermanent(hObject, this);
    m_hObject = nullptr;
    return hObject;
}

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject)
        return FALSE;
    // Detach runs first, so the map entry is gone before Windows can reuse the handle value.
    return ::DeleteObject(Detach());
}

int CGdiObject::GetObject(int nCount, LPVOID lpObject) const {
    return ::GetObject(m_hObject, nCount, lpObject);
}

UINT CGdiObject::GetObjectType() const {
    return static_cast<UINT>(::GetObjectType(m_hObject));
}

BOOL CGdiObject::CreateStockObject(int nIndex) {
    return Attach(::GetStockObject(nIndex));
}
