/*
 * Keeps the program's document templates and uses them to open files, count or close documents and
 * register file types with the shell. The list owns its templates and deletes them with the
 * manager. Its order matters: the first template is the fallback for opening, and a template's
 * position selects its icon. File extensions and type names come from each template's
 * GetDocString.
 */
#include "mfc/CDocManager.h"

#include "mfc/CDocTemplate.h"
#include "mfc/CDocument.h"
#include "mfc/CString.h"

#include <cstring>

IMPLEMENT_DYNAMIC(CDocManager, CObject)

namespace {

// Sets the default value of HKCR\<key>; FALSE when the key cannot be written.
BOOL SetClassesValue(const CString& key, const CString& value) {
    HKEY hKey = nullptr;
    if (::RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &hKey,
                          nullptr) != ERROR_SUCCESS)
        return FALSE;
    const LONG result =
        ::RegSetValueExA(hKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.operator LPCTSTR()),
                         static_cast<DWORD>(value.GetLength() + 1));
    ::RegCloseKey(hKey);
    return result == ERROR_SUCCESS;
}

// The default value of HKCR\<key>, empty when there is none.
CString GetClassesValue(const CString& key) {
    HKEY hKey = nullptr;
    if (::RegOpenKeyExA(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return CString();
    char data[1024] = {};
    // One byte is held back from the zeroed buffer, so a value stored without its terminating null
    // still ends properly.
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    const LONG result = ::RegQueryValueExA(hKey, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    ::RegCloseKey(hKey);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return CString();
    return CString(data);
}

bool EndsWithNoCase(const CString& text, const CString& suffix) {
    // An empty suffix would match every name, so it is rejected. The length test comes before
    // Right, so a name shorter than the suffix fails at once.
    return !suffix.IsEmpty() && text.GetLength() >= suffix.GetLength() &&
           text.Right(suffix.GetLength()).CompareNoCase(suffix) == 0;
}

} // namespace

CDocManager::CDocManager() = default;

CDocManager::~CDocManager() {
    while (!m_templateList.IsEmpty())
        delete static_cast<CDocTemplate*>(m_templateList.RemoveHead());
}

// Takes ownership of the template. Null is ignored, and so is a template already listed, since a
// second entry would be deleted twice by the destructor.
void CDocManager::AddDocTemplate(CDocTemplate* pTemplate) {
    if (pTemplate && !m_templateList.Find(pTemplate))
        m_templateList.AddTail(pTemplate);
}

// Moves pos on to the following entry; it becomes null after the last one, which ends the loops
// below. The position passed in must not be null.
CDocTemplate* CDocManager::GetNextDocTemplate(POSITION& pos) const {
    return static_cast<CDocTemplate*>(m_templateList.GetNext(pos));
}

int CDocManager::GetDocumentCount() const {
    int count = 0;
    for (POSITION position = GetFirstDocTemplatePosition(); position;) {
        CDocTemplate* pTemplate = GetNextDocTemplate(position);
        for (POSITION doc = pTemplate->GetFirstDocPosition(); doc; pTemplate->GetNextDoc(doc))
            ++count;
    }
    return count;
}

// Picks the first template whose extension ends the name, ignoring case: "report.TXT" matches
// ".txt". Without a match, the first template in the list gets the file; with no templates the
// result is null.
CDocument* CDocManager::OpenDocumentFile(LPCSTR lpszFileName) {
    CDocTemplate* pChosen = nullptr;
    const CString name(lpszFileName);
    for (POSITION position = GetFirstDocTemplatePosition(); position;) {
        CDocTemplate* pTemplate = GetNextDocTemplate(position);
        if (!pChosen)
            pChosen = pTemplate;
        CString ext;
        if (pTemplate->GetDocString(ext, CDocTemplate::filterExt) && EndsWithNoCase(name, ext)) {
            pChosen = pTemplate;
            break;
        }
    }
    return pChosen ? pChosen->OpenDocumentFile(lpszFileName) : nullptr;
}

void CDocManager::CloseAllDocuments(BOOL bEndSession) {
    for (POSITION position = GetFirstDocTemplatePosition(); position;)
        GetNextDocTemplate(position)->CloseAllDocuments(bEndSession);
}

void CDocManager::RegisterShellFileTypes(BOOL bCompat) {
    char module[MAX_PATH] = {};
    const DWORD n = ::GetModuleFileNameA(nullptr, module, MAX_PATH);
    // A return value of MAX_PATH means the path was cut off, and registering a truncated path
    // would point the shell at the wrong program.
    if (n == 0 || n >= MAX_PATH)
        return;
    // Quoted because a program path may contain spaces, which would otherwise split the command
    // line.
    const CString program = CString("\"") + module + "\"";

    int index = 0;
    for (POSITION position = GetFirstDocTemplatePosition(); position;) {
        CDocTemplate* pTemplate = GetNextDocTemplate(position);
        // Counted before the checks that may skip a template, so icon numbers follow list
        // positions: the third template gets icon 3 even if the second has no type ID.
        ++index; // icon 0 is the program's own
        CString typeId, typeName, ext;
        if (!pTemplate->GetDocString(typeId, CDocTemplate::regFileTypeId))
            continue;
        if (!pTemplate->GetDocString(typeName, CDocTemplate::regFileTypeName))
            typeName = typeId;
        // If the type's own key cannot be written, its subkeys and extension are left alone too.
        // Failures of the later writes are ignored.
        if (!SetClassesValue(typeId, typeName))
            continue;
        CString icon;
        icon.Format("%s,%d", module, index);
        SetClassesValue(typeId + "\\DefaultIcon", icon);
        // The shell replaces %1 with the file's path; the quotes keep a path with spaces as one
        // argument.
        SetClassesValue(typeId + "\\shell\\open\\command", program + " \"%1\"");
        if (bCompat) {
            SetClassesValue(typeId + "\\shell\\print\\command", program + " /p \"%1\"");
            SetClassesValue(typeId + "\\shell\\printto\\command", program + " /pt \"%1\" \"%2\" \"%3\" \"%4\"");
        }
        if (pTemplate->GetDocString(ext, CDocTemplate::filterExt) && ext[0] == '.') {
            // An extension another program's type owns stays with it.
            const CString owner = GetClassesValue(ext);
            // The extension is claimed when it has no owner or already belongs to this type, so
            // repeated registration changes nothing.
            if (owner.IsEmpty() || owner.CompareNoCase(typeId) == 0)
                SetClassesValue(ext, typeId);
        }
    }
}
