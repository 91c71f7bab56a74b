/*
 * Gives the framework the runtime class it creates documents from, and shows a message box for
 * each new one.
 */
#include "ExtensionRegistrationDoc.h"

#include <user/winuser.h>

IMPLEMENT_DYNCREATE(CExtensionRegistrationDoc, CDocument)

BOOL CExtensionRegistrationDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument())
        return FALSE;
    ::MessageBoxA(nullptr, "Try to create a new document", "", MB_OK);
    return TRUE;
}
