// The system's still picture: a GDI bitmap with an optional palette, loaded from a bitmap resource of the
// current resource module or from a BMP or JPEG file, drawn, and written to a file whose extension picks the
// format.
#pragma once

#include <afx.h>

#include "mfc/CBitmap.h"
#include "mfc/CDC.h"
#include "mfc/CPalette.h"
#include "mfc/CRect.h"
#include "mfc/CSize.h"

class CImage {
public:
    CImage();
    explicit CImage(UINT resourceId);
    // Copies the caller's bitmap (the caller keeps it); quality is the JPEG quality of a later WriteFile.
    CImage(HBITMAP* bitmap, float quality);
    explicit CImage(const CString& fileName);
    virtual ~CImage();
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    void Create(UINT resourceId);
    void Destroy();
    void ReadFile(const CString& name);
    void WriteFile(const CString& name);
    // Every argument but the DC may be null: the whole picture, drawn at its own place and size.
    void Draw(CDC* dc, const CRect* dest, const CRect* src, const COLORREF* transparent);
    void DrawBitmap(CBitmap* bitmap, CDC* dc, const CRect* dest, const CRect* src);
    void MakePalette();
    CSize GetBitmapSize();
    // 1 for a name ending in ".BMP", 2 for ".JPG" (case ignored), 0 otherwise.
    int GetImageType(const CString& name) const;
    static int IsFileValid(const CString& name);

    CBitmap* GetBitmap() { return &m_bitmap; }
    CPalette* GetPalette() { return &m_palette; }
    float GetQuality() const { return m_fQuality; }
    void SetQuality(float quality) { m_fQuality = quality; }
    const CString& GetFileName() const { return m_strFileName; }

private:
    bool m_bOwnsObjects = false;
    CString m_strFileName;
    CBitmap m_bitmap;
    CPalette m_palette;
    float m_fQuality = 0.75f;
};
