/*
 * Manages a template that holds at most one document, kept in m_pOnlyDoc. Opening a file reuses
 * that document and its frame when they exist, and otherwise creates them, then loads or
 * initialises the contents and updates the frame. AddDocument and RemoveDocument keep m_pOnlyDoc
 * in step with the base class.
 */
#include "mfc/CSingleDocTemplate.h"

#include "mfc/CDocument.h"
#include "mfc/CFrameWnd.h"
#include "mfc/CView.h"
#include "mfc/CWinApp.h"

IMPLEMENT_DYNAMIC(CSingleDocTemplate, CDocTemplate)

namespace {

// The one position of the one document.
const POSITION kOnlyDoc = reinterpret_cast<POSITION>(static_cast<INT_PTR>(-1));

} // namespace

CSingleDocTemplate::CSingleDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
                                       CRuntimeClass* pViewClass)
    : CDocTemplate(nIDResource, pDocClass, pFrameClass, pViewClass) {}

CSingleDocTemplate::~CSingleDocTemplate() {
    // Closing can delete the document, so m_pOnlyDoc is read again afterwards instead of being
    // held in a local pointer.
    if (m_pOnlyDoc)
        m_pOnlyDoc->OnCloseDocument();
    if (m_pOnlyDoc) // a document that does not delete itself stays, but not as ours
        RemoveDocument(m_pOnlyDoc);
}

POSITION CSingleDocTemplate::GetFirstDocPosition() const {
    return m_pOnlyDoc ? kOnlyDoc : nullptr;
}

// Clears rPos on every call, so a walk ends after one document; a position other than kOnlyDoc
// yields null.
CDocument* CSingleDocTemplate::GetNextDoc(POSITION& rPos) const {
    CDocument* pDocument = rPos == kOnlyDoc ? m_pOnlyDoc : nullptr;
    rPos = nullptr;
    return pDocument;
}

void CSingleDocTemplate::AddDocument(CDocument* pDoc) {
    // The base version is enough for the old document, because m_pOnlyDoc is overwritten below.
    if (m_pOnlyDoc && m_pOnlyDoc != pDoc)
        CDocTemplate::RemoveDocument(m_pOnlyDoc);
    CDocTemplate::AddDocument(pDoc);
    m_pOnlyDoc = pDoc;
}

void CSingleDocTemplate::RemoveDocument(CDocument* pDoc) {
    CDocTemplate::RemoveDocument(pDoc);
    if (m_pOnlyDoc == pDoc)
        m_pOnlyDoc = nullptr;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(LPCTSTR lpszPathName, BOOL bMakeVisible) {
    CDocument* pDocument = nullptr;
    CFrameWnd* pFrame = nullptr;
    BOOL bCreated = FALSE;
    if (m_pOnlyDoc) {
        pDocument = m_pOnlyDoc;
        // A refusal here, such as the user cancelling the save prompt, leaves the current document
        // and its frame as they were.
        if (!pDocument->SaveModified())
            return nullptr;
        // A document without a view has no frame to reuse and gets a new one below.
        POSITION position = pDocument->GetFirstViewPosition();
        if (position)
            pFrame = pDocument->GetNextView(position)->GetParentFrame();
    } else {
        pDocument = CreateNewDocument();
        if (!pDocument)
            return nullptr;
        bCreated = TRUE;
    }

    bool bCreatedFrame = false;
    if (!pFrame) {
        // The new view joins the document while its frame is made; the document must not close meanwhile.
        const BOOL bAutoDelete = pDocument->m_bAutoDelete;
        pDocument->m_bAutoDelete = FALSE;
        pFrame = CreateNewFrame(pDocument, nullptr);
        // Put back before the result is tested, so a reused document keeps its own setting even
        // when no frame could be made. Only a document created in this call is deleted.
        pDocument->m_bAutoDelete = bAutoDelete;
        if (!pFrame) {
            if (bCreated)
                delete pDocument;
            return nullptr;
        }
        bCreatedFrame = true;
    }

    if (!lpszPathName) {
        SetDefaultTitle(pDocument);
        if (!bMakeVisible)
            pDocument->m_bEmbedded = TRUE;
        if (!pDocument->OnNewDocument()) {
            if (bCreatedFrame)
                pFrame->DestroyWindow(); // takes the new document with its view
            return nullptr;
        }
    } else {
        // The flag is cleared so that it can serve as a signal after a failed load: still clear
        // means the old contents survive and the saved value is restored, while set means the load
        // had begun to replace them.
        const BOOL bWasModified = pDocument->IsModified();
        pDocument->SetModifiedFlag(FALSE);
        if (!pDocument->OnOpenDocument(lpszPathName)) {
            if (bCreatedFrame) {
                pFrame->DestroyWindow();
            } else if (!pDocument->IsModified()) {
                pDocument->SetModifiedFlag(bWasModified); // the old contents are still there
            } else {
                // The old contents were dropped by the failed load: start afresh.
                SetDefaultTitle(pDocument);
                pDocument->OnNewDocument();
            }
            return nullptr;
        }
        // The path changes only after a successful load, so a failed one does not rename the
        // document.
        pDocument->SetPathName(lpszPathName);
    }

    // A program's first frame becomes its main window.
    if (bCreatedFrame) {
        if (CWinApp* pApp = AfxGetApp(); pApp && !pApp->m_pMainWnd)
            pApp->m_pMainWnd = pFrame;
    }
    InitialUpdateFrame(pFrame, pDocument, bMakeVisible);
    return pDocument;
}

// Falls back to a fixed title when the template's resource string supplies no document name.
void CSingleDocTemplate::SetDefaultTitle(CDocument* pDocument) {
    CString title;
    if (!GetDocString(title, docName))
        title = "Untitled";
    pDocument->SetTitle(title);
}
