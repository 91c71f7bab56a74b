// CWinApp's document members: the document manager made on first use, its templates and the shell.
#include "mfc/CDocManager.h"
#include "mfc/CDocTemplate.h"
#include "mfc/CWinApp.h"

namespace {

CDocManager* Manager(CWinApp* pApp) {
    if (!pApp->m_pDocManager)
        pApp->m_pDocManager = new CDocManager;
    return pApp->m_pDocManager;
}

} // namespace

void CWinApp::AddDocTemplate(CDocTemplate* pTemplate) {
    Manager(this)->AddDocTemplate(pTemplate);
}

CDocument* CWinApp::OpenDocumentFile(LPCSTR lpszFileName) {
    return m_pDocManager ? m_pDocManager->OpenDocumentFile(lpszFileName) : nullptr;
}

void CWinApp::EnableShellOpen() {
    Manager(this)->EnableShellOpen();
}

void CWinApp::RegisterShellFileTypes(BOOL bCompat) {
    if (m_pDocManager)
        m_pDocManager->RegisterShellFileTypes(bCompat);
}
