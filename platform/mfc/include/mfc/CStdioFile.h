// CStdioFile: a CFile with text lines. In text mode (the default; typeBinary turns it off) a line feed is
// written as CR LF; ReadString takes CR LF or LF as the end of a line.
#pragma once

#include "mfc/CFile.h"

#include <string>

class CStdioFile : public CFile {
    DECLARE_DYNAMIC(CStdioFile)
public:
    CStdioFile() = default;
    CStdioFile(LPCTSTR lpszFileName, UINT nOpenFlags);

    BOOL Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr) override;

    // Writes the text (line feeds as CR LF in text mode).
    virtual void WriteString(LPCTSTR lpsz);
    // The next line without its end; FALSE at the end of the file.
    virtual BOOL ReadString(CString& rString);
    // Up to nMax - 1 characters of the next line, its line feed included; null at the end of the file.
    virtual LPTSTR ReadString(LPTSTR lpsz, UINT nMax);

    UINT Read(void* lpBuf, UINT nCount) override;
    void Write(const void* lpBuf, UINT nCount) override;
    ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
    ULONGLONG GetPosition() const override;
    void SetLength(ULONGLONG dwNewLen) override;
    void Close() override;
    void Abort() override;

private:
    // Reads more of the file into the look-ahead; FALSE at the end.
    bool Fill();
    // Gives back what was read ahead, so the file position is the caller's position again.
    void DropLookAhead();
    bool m_bText = true;
    std::string m_lookAhead;
    size_t m_nLookPos = 0;
};
