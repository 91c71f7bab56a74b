/*
 * Keeps a file name, null becoming empty, and forwards it once a window exists.
 */
#include "wrappers/PictraEx.h"

IMPLEMENT_DYNCREATE(CPictraEx, CPictra)

void CPictraEx::SetFilename(LPCTSTR fileName) {
    m_strFilename = fileName ? fileName : "";
    if (GetSafeHwnd())
        CPictra::SetFilename(m_strFilename);
}
