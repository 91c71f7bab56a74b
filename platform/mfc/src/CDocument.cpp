/*
 * Holds a document's path, title, modified flag and list of views, and loads or saves its data
 * through Serialize. View and document point at each other, and AddView and RemoveView keep both
 * sides in step. When the last view leaves an auto-deleting document, OnChangedViewList closes it,
 * and OnCloseDocument ends by deleting the object. Loading and saving catch exceptions, report
 * them to the user and return FALSE.
 */
#include "mfc/CDocument.h"

#include "mfc/CArchive.h"
#include "mfc/CArchiveException.h"
#include "mfc/CDocTemplate.h"
#include "mfc/CFile.h"
#include "mfc/CFileException.h"
#include "mfc/CFrameWnd.h"
#include "mfc/CView.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CDocument, CCmdTarget)

CDocument::CDocument() = default;

CDocument::~CDocument() {
    // Views outliving their document must not point at it.
    while (!m_viewList.IsEmpty())
        static_cast<CView*>(m_viewList.RemoveHead())->m_pDocument = nullptr;
    if (m_pDocTemplate)
        m_pDocTemplate->RemoveDocument(this);
}

void CDocument::SetTitle(LPCTSTR lpszTitle) {
    m_strTitle = lpszTitle;
}

void CDocument::SetPathName(LPCTSTR lpszPathName, BOOL) {
    char full[MAX_PATH];
    LPSTR filePart = nullptr;
    const DWORD n = ::GetFullPathNameA(lpszPathName, MAX_PATH, full, &filePart);
    // The name is kept as given when it cannot be expanded or the full path does not fit the
    // buffer.
    m_strPathName = n > 0 && n < MAX_PATH ? full : lpszPathName;
    const int slash = std::max(m_strPathName.ReverseFind('\\'), m_strPathName.ReverseFind('/'));
    // Takes the title from after the last separator: in "C:\docs\a.txt" it is at 7, so the title
    // starts at 8 and is "a.txt". Without a separator the index is -1 and the whole name is used.
    SetTitle(m_strPathName.Mid(slash + 1));
}

void CDocument::AddView(CView* pView) {
    if (!pView || m_viewList.Find(pView))
        return;
    // A view belongs to one document, so it leaves the old one first. That may close and delete
    // the old document if this was its last view.
    if (pView->m_pDocument && pView->m_pDocument != this)
        pView->m_pDocument->RemoveView(pView);
    m_viewList.AddTail(pView);
    pView->m_pDocument = this;
    OnChangedViewList();
}

void CDocument::RemoveView(CView* pView) {
    POSITION position = m_viewList.Find(pView);
    if (!position)
        return;
    m_viewList.RemoveAt(position);
    pView->m_pDocument = nullptr;
    // Must stay the last step: with auto-delete on and no views left, it deletes this document, so
    // callers must not rely on the object afterwards.
    OnChangedViewList();
}

CView* CDocument::GetNextView(POSITION& rPosition) const {
    return static_cast<CView*>(m_viewList.GetNext(rPosition));
}

// Skips the sender, which is expected to show its own change already; a null sender updates all
// views.
void CDocument::UpdateAllViews(CView* pSender, LPARAM lHint, CObject* pHint) {
    for (POSITION position = GetFirstViewPosition(); position;) {
        CView* pView = GetNextView(position);
        if (pView != pSender)
            pView->OnUpdate(pSender, lHint, pHint);
    }
}

void CDocument::OnChangedViewList() {
    if (m_viewList.IsEmpty() && m_bAutoDelete)
        OnCloseDocument();
}

BOOL CDocument::OnNewDocument() {
    DeleteContents();
    m_strPathName.Empty();
    SetModifiedFlag(FALSE);
    return TRUE;
}

// Replaces the contents with those of the file. The file is opened before DeleteContents, so a
// failed open leaves the current data untouched, while a failure during reading leaves the
// document emptied. The path is not stored here.
BOOL CDocument::OnOpenDocument(LPCTSTR lpszPathName) {
    CFileException fileError;
    CFile file;
    if (!file.Open(lpszPathName, CFile::modeRead | CFile::shareDenyWrite, &fileError)) {
        ReportSaveLoadException(lpszPathName, &fileError, FALSE, 0);
        return FALSE;
    }
    DeleteContents();
    // Marks the document as modified during loading; the flag is cleared only once everything has
    // been read.
    SetModifiedFlag();
    try {
        // Declared inside the try block so that the archive is destroyed before the handler aborts
        // the file. bNoFlushOnDelete keeps its destructor from flushing while an exception is
        // being handled.
        CArchive loadArchive(&file, CArchive::load | CArchive::bNoFlushOnDelete);
        loadArchive.m_pDocument = this;
        Serialize(loadArchive);
        loadArchive.Close();
        file.Close();
    } catch (CException* e) {
        file.Abort();
        DeleteContents();
        ReportSaveLoadException(lpszPathName, e, FALSE, 0);
        e->Delete();
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CDocument::OnSaveDocument(LPCTSTR lpszPathName) {
    CFileException fileError;
    CFile file;
    if (!file.Open(lpszPathName, CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive, &fileError)) {
        ReportSaveLoadException(lpszPathName, &fileError, TRUE, 0);
        return FALSE;
    }
    try {
        CArchive saveArchive(&file, CArchive::store | CArchive::bNoFlushOnDelete);
        saveArchive.m_pDocument = this;
        Serialize(saveArchive);
        // Closed explicitly, archive before file, so that buffered data is written while the file
        // is open and a write error still reaches the handler below.
        saveArchive.Close();
        file.Close();
    } catch (CException* e) {
        file.Abort();
        // A half-written file is worse than none.
        try {
            CFile::Remove(lpszPathName);
        } catch (CException* removeError) {
            // A failed removal is dropped so that the user hears about the original save error.
            removeError->Delete();
        }
        ReportSaveLoadException(lpszPathName, e, TRUE, 0);
        e->Delete();
        return FALSE;
    }
    SetModifiedFlag(FALSE);
    return TRUE;
}

void CDocument::OnCloseDocument() {
    // The document stays while its frames go, even though the views leave it one by one.
    const BOOL bAutoDelete = m_bAutoDelete;
    // With the flag still set, the last view to leave would call OnCloseDocument again through
    // OnChangedViewList and delete the document in the middle of this loop.
    m_bAutoDelete = FALSE;
    while (!m_viewList.IsEmpty()) {
        // The head is read afresh on each pass, because destroying one frame can remove several
        // views at once.
        CView* pView = static_cast<CView*>(m_viewList.GetHead());
        CFrameWnd* pFrame = pView->GetParentFrame();
        if (pFrame && ::IsWindow(pFrame->m_hWnd))
            pFrame->DestroyWindow();
        else if (::IsWindow(pView->m_hWnd))
            pView->DestroyWindow();
        else
            RemoveView(pView);
        // The view may already be deleted here, so its address is compared without being
        // dereferenced. Removing a view that stayed behind guarantees that the loop ends.
        if (!m_viewList.IsEmpty() && m_viewList.GetHead() == pView)
            RemoveView(pView); // a view that did not leave with its window
    }
    m_bAutoDelete = bAutoDelete;
    DeleteContents();
    // Nothing may touch the object after this; the destructor also detaches it from its template.
    if (m_bAutoDelete)
        delete this;
}

void CDocument::DeleteContents() {}

BOOL CDocument::SaveModified() {
    return TRUE; // no save prompt: a subclass that keeps unsaved edits asks here
}

// Does not delete the exception, which stays with the caller; on a failed open it is a local
// object there. The reason goes on a second line when the exception supplies one.
void CDocument::ReportSaveLoadException(LPCTSTR lpszPathName, CException* e, BOOL bSaving, UINT) {
    char reason[256] = {};
    CString message;
    message.Format(bSaving ? "Failed to save document %s." : "Failed to open document %s.",
                   lpszPathName ? lpszPathName : "");
    if (e && e->GetErrorMessage(reason, sizeof reason) && reason[0]) {
        message += "\n";
        message += reason;
    }
    AfxMessageBox(message, MB_ICONEXCLAMATION);
}
