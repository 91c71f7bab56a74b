// CMemFile: a CFile in memory. It grows as it is written, or, over a caller's buffer, stays within that buffer
// (a write past its end throws diskFull).
#pragma once

#include "mfc/CFile.h"

#include <vector>

class CMemFile : public CFile {
    DECLARE_DYNAMIC(CMemFile)
public:
    explicit CMemFile(UINT nGrowBytes = 1024);
    CMemFile(BYTE* lpBuffer, UINT nBufferSize, UINT nGrowBytes = 0);

    UINT Read(void* lpBuf, UINT nCount) override;
    void Write(const void* lpBuf, UINT nCount) override;
    ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
    ULONGLONG GetLength() const override { return m_nFileSize; }
    void SetLength(ULONGLONG dwNewLen) override;
    ULONGLONG GetPosition() const override { return m_nPosition; }
    void Flush() override {}
    void Close() override;
    void Abort() override { Close(); }

private:
    BYTE* Data() { return m_lpExternal ? m_lpExternal : m_data.data(); }
    void Reserve(ULONGLONG size);

    std::vector<BYTE> m_data;
    BYTE* m_lpExternal = nullptr;
    ULONGLONG m_nBufferSize = 0;
    ULONGLONG m_nFileSize = 0;
    ULONGLONG m_nPosition = 0;
};
