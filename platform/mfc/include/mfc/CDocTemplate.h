// CDocTemplate: what makes the documents of one type: the document, frame and view classes (created by their
// run-time classes) and the type's strings, string nIDResource of the current resource module with the
// "\n"-separated fields window title, document name, new-file name, filter name, filter extension, registry
// file type id and registry file type name.
#pragma once

#include "mfc/CCmdTarget.h"
#include "mfc/CString.h"
#include "mfc/CollectionHelpers.h"

class CDocument;
class CFrameWnd;

class CDocTemplate : public CCmdTarget {
    DECLARE_DYNAMIC(CDocTemplate)
public:
    enum DocStringIndex {
        windowTitle,
        docName,
        fileNewName,
        filterName,
        filterExt,
        regFileTypeId,
        regFileTypeName,
    };

    ~CDocTemplate() override;

    // Reads the strings from the current resource module (done by the constructor; again when asked).
    virtual void LoadTemplate();
    // FALSE (and an empty string) when the field is empty or missing.
    virtual BOOL GetDocString(CString& rString, DocStringIndex index) const;

    virtual POSITION GetFirstDocPosition() const = 0;
    virtual CDocument* GetNextDoc(POSITION& rPos) const = 0;
    virtual void AddDocument(CDocument* pDoc);
    virtual void RemoveDocument(CDocument* pDoc);

    // A new document of the template's class, added to the template; null when the class cannot be created.
    virtual CDocument* CreateNewDocument();
    // A new frame with its view for the document (LoadFrame with the template's resource id); null on failure.
    virtual CFrameWnd* CreateNewFrame(CDocument* pDoc, CFrameWnd* pOther);
    // The frame's views get WM_INITIALUPDATE; the first view becomes active; the frame is shown if asked.
    virtual void InitialUpdateFrame(CFrameWnd* pFrame, CDocument* pDoc, BOOL bMakeVisible = TRUE);
    // Null lpszPathName: a new document. Null on failure.
    virtual CDocument* OpenDocumentFile(LPCTSTR lpszPathName, BOOL bMakeVisible = TRUE) = 0;
    virtual void SetDefaultTitle(CDocument* pDocument) = 0;
    virtual void CloseAllDocuments(BOOL bEndSession);

    UINT GetResourceID() const { return m_nIDResource; }

protected:
    CDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass, CRuntimeClass* pViewClass);

    UINT m_nIDResource;
    CRuntimeClass* m_pDocClass;
    CRuntimeClass* m_pFrameClass;
    CRuntimeClass* m_pViewClass;
    CString m_strDocStrings;
};
