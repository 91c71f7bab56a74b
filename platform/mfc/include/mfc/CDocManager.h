// CDocManager: the application's document templates (owned: deleted with the manager) and what concerns all
// of them: opening a file with the template of its extension and the shell's file-type registration.
#pragma once

#include "mfc/CObject.h"
#include "mfc/CPtrList.h"

#include <windows.h>

class CDocTemplate;
class CDocument;

class CDocManager : public CObject {
    DECLARE_DYNAMIC(CDocManager)
public:
    CDocManager();
    ~CDocManager() override;

    void AddDocTemplate(CDocTemplate* pTemplate);
    POSITION GetFirstDocTemplatePosition() const { return m_templateList.GetHeadPosition(); }
    CDocTemplate* GetNextDocTemplate(POSITION& pos) const;
    int GetDocumentCount() const;

    // The template whose filter extension the file name ends with, else the first one. Null on failure.
    virtual CDocument* OpenDocumentFile(LPCSTR lpszFileName);
    virtual void CloseAllDocuments(BOOL bEndSession);

    // Files of the templates' types open in this program from the shell.
    void EnableShellOpen() { m_bShellOpen = TRUE; }
    BOOL IsShellOpenEnabled() const { return m_bShellOpen; }
    // For every template with a registry file type: HKCR\<ext> = <type> (unless the extension belongs to
    // another type), HKCR\<type> = <type name>, DefaultIcon = "<program>,<n>" (n: the template's position from
    // 1), shell\open\command = "<program>" "%1"; with bCompat also the print and printto verbs.
    virtual void RegisterShellFileTypes(BOOL bCompat);

protected:
    CPtrList m_templateList;
    BOOL m_bShellOpen = FALSE;
};
