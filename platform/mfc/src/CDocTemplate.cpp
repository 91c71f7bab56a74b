/*
 * Ties a document class, a frame class and a view class to one resource ID and creates documents
 * and frames from them. The resource string is read once at construction and holds
 * newline-separated fields, which GetDocString picks out by index. CreateNewFrame passes the
 * document and view class to the frame in a creation context, and InitialUpdateFrame then
 * initializes the views in that frame.
 */
#include "mfc/CDocTemplate.h"

#include "mfc/CCreateContext.h"
#include "mfc/CDocument.h"
#include "mfc/CFrameWnd.h"
#include "mfc/CView.h"

#include <vector>

IMPLEMENT_DYNAMIC(CDocTemplate, CCmdTarget)

CDocTemplate::CDocTemplate(UINT nIDResource, CRuntimeClass* pDocClass, CRuntimeClass* pFrameClass,
                           CRuntimeClass* pViewClass)
    : m_nIDResource(nIDResource), m_pDocClass(pDocClass), m_pFrameClass(pFrameClass), m_pViewClass(pViewClass) {
    LoadTemplate();
}

CDocTemplate::~CDocTemplate() = default;

void CDocTemplate::LoadTemplate() {
    // A string resource holds at most 65535 characters.
    std::vector<char> buffer(65536);
    const int n = ::LoadStringA(AfxGetResourceHandle(), m_nIDResource, buffer.data(), static_cast<int>(buffer.size()));
    // A missing string gives a length of 0 and so an empty text, for which GetDocString returns
    // FALSE at any index.
    m_strDocStrings = CString(buffer.data(), n > 0 ? n : 0);
}

// Skips one newline per index step, then takes the text up to the next newline or the end. With
// "A\n\nC", index 0 gives "A", index 2 gives "C", and index 1 is empty and returns FALSE, just
// like index 3, which does not exist.
BOOL CDocTemplate::GetDocString(CString& rString, DocStringIndex index) const {
    rString.Empty();
    int start = 0;
    for (int field = 0; field < index; ++field) {
        const int newline = m_strDocStrings.Find('\n', start);
        if (newline < 0)
            return FALSE;
        start = newline + 1;
    }
    const int end = m_strDocStrings.Find('\n', start);
    rString = end < 0 ? m_strDocStrings.Mid(start) : m_strDocStrings.Mid(start, end - start);
    return !rString.IsEmpty();
}

// Sets the document's back pointer, through which its destructor calls RemoveDocument.
void CDocTemplate::AddDocument(CDocument* pDoc) {
    pDoc->m_pDocTemplate = this;
}

void CDocTemplate::RemoveDocument(CDocument* pDoc) {
    pDoc->m_pDocTemplate = nullptr;
}

CDocument* CDocTemplate::CreateNewDocument() {
    if (!m_pDocClass)
        return nullptr;
    CObject* pObject = m_pDocClass->CreateObject();
    // The runtime class may create something that is not a document; the cast then yields null,
    // and the object is deleted here. Deleting a null pointer is harmless if creation itself
    // failed.
    auto* pDocument = dynamic_cast<CDocument*>(pObject);
    if (!pDocument) {
        delete pObject;
        return nullptr;
    }
    AddDocument(pDocument);
    return pDocument;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* pDoc, CFrameWnd* pOther) {
    if (!m_pFrameClass)
        return nullptr;
    // Lives on the stack, so it can be used during LoadFrame but must not be kept by the frame or
    // its views.
    CCreateContext context;
    context.m_pCurrentFrame = pOther;
    context.m_pCurrentDoc = pDoc;
    context.m_pNewViewClass = m_pViewClass;
    context.m_pNewDocTemplate = this;
    CObject* pObject = m_pFrameClass->CreateObject();
    auto* pFrame = dynamic_cast<CFrameWnd*>(pObject);
    if (!pFrame) {
        delete pObject;
        return nullptr;
    }
    // A frame whose window failed deletes itself as that window goes (PostNcDestroy).
    if (!pFrame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context))
        return nullptr;
    return pFrame;
}

// Sends the initial update before showing the frame, so the views are set up when it appears.
void CDocTemplate::InitialUpdateFrame(CFrameWnd* pFrame, CDocument* pDoc, BOOL bMakeVisible) {
    CView* pFirst = nullptr;
    if (pDoc) {
        for (POSITION position = pDoc->GetFirstViewPosition(); position;) {
            CView* pView = pDoc->GetNextView(position);
            // A document can have views in several frames; those in other frames are left out.
            if (pView->GetParentFrame() != pFrame)
                continue;
            if (!pFirst)
                pFirst = pView;
            pView->SendMessage(WM_INITIALUPDATE);
        }
    }
    // An active view that the frame already has is kept; otherwise the first view found becomes
    // active.
    if (pFirst && !pFrame->GetActiveView())
        pFrame->SetActiveView(pFirst, FALSE);
    if (bMakeVisible)
        pFrame->ActivateFrame();
}

void CDocTemplate::CloseAllDocuments(BOOL) {
    for (POSITION position = GetFirstDocPosition(); position;) {
        // GetNextDoc moves the position on before the close, because OnCloseDocument may delete
        // the document.
        CDocument* pDocument = GetNextDoc(position);
        pDocument->OnCloseDocument();
    }
}
