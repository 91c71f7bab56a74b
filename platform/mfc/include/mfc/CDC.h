// CDC: a device context. Output goes to m_hDC and attribute queries to m_hAttribDC; both are the same DC unless
// a caller sets them apart, in which case the attribute setters change both.
//
// A CDC that owns its DC (CreateDC, CreateCompatibleDC, Attach) deletes it when destroyed. SelectObject gives
// the previously selected object as a wrapper: the owner of that handle, or a temporary wrapper (see
// CGdiObject) that must not be kept beyond the current message.
#pragma once

#include "mfc/CBitmap.h"
#include "mfc/CBrush.h"
#include "mfc/CFont.h"
#include "mfc/CPalette.h"
#include "mfc/CPen.h"
#include "mfc/CRect.h"
#include "mfc/CRgn.h"
#include "mfc/CString.h"

// Wraps GDI work on a device context in one object: a caller creates or attaches a DC, selects
// pens, brushes, fonts and bitmaps into it, sets colours, modes and origins, and then draws,
// measures or prints. Selections and attributes are state of the DC, so they affect later calls
// until they are changed again or a state saved by SaveDC is restored. A derived class can step
// into the virtual calls, such as the text output, colour and clip-box ones; the non-virtual ones
// run as written here when called through a CDC pointer.
class CDC : public CObject {
    DECLARE_DYNAMIC(CDC)
public:
    CDC() = default;
    ~CDC() override;

    HDC m_hDC = nullptr;
    HDC m_hAttribDC = nullptr;

    // Yields the output DC, so a raw GDI query made through this conversion bypasses m_hAttribDC
    // when the two handles differ.
    operator HDC() const { return m_hDC; }
    HDC GetSafeHdc() const { return m_hDC; }

    static CDC* FromHandle(HDC hDC);
    static void DeleteTempMap();
    BOOL Attach(HDC hDC);
    HDC Detach();
    virtual void SetAttribDC(HDC hDC);
    virtual void SetOutputDC(HDC hDC);
    virtual void ReleaseAttribDC();
    virtual void ReleaseOutputDC();

    BOOL CreateDC(LPCTSTR lpszDriverName, LPCTSTR lpszDeviceName, LPCTSTR lpszOutput, const void* lpInitData);
    BOOL CreateCompatibleDC(CDC* pDC);
    BOOL DeleteDC();
    virtual int SaveDC();
    // GDI numbers saved states from 1, and restoring one also drops those saved after it: after
    // two saves, 1 undoes both. A negative value counts back from the present, so -1 is the latest
    // save.
    virtual BOOL RestoreDC(int nSavedDC);
    int GetDeviceCaps(int nIndex) const;
    BOOL IsPrinting() const { return m_bPrinting; }

    // ---- objects
    CPen* SelectObject(CPen* pPen);
    CBrush* SelectObject(CBrush* pBrush);
    // An override in a derived class hides the other SelectObject overloads there unless it adds a
    // using declaration.
    virtual CFont* SelectObject(CFont* pFont);
    // GDI accepts a bitmap only in a memory DC, and in one DC at a time; select the previous
    // bitmap back before using this one elsewhere.
    CBitmap* SelectObject(CBitmap* pBitmap);
    int SelectObject(CRgn* pRgn); // the region type, or ERROR
    // Overloads are chosen by the static type of the pointer: a CPen held as a CGdiObject* comes
    // here, not to the CPen form.
    CGdiObject* SelectObject(CGdiObject* pObject);
    virtual CGdiObject* SelectStockObject(int nIndex);
    CPalette* SelectPalette(CPalette* pPalette, BOOL bForceBackground);
    // Realizing acts on the palette selected into the DC, so SelectPalette has to come first.
    UINT RealizePalette();
    CPen* GetCurrentPen() const;
    CBrush* GetCurrentBrush() const;
    CFont* GetCurrentFont() const;
    CBitmap* GetCurrentBitmap() const;
    CPalette* GetCurrentPalette() const;

    // ---- attributes
    virtual COLORREF SetTextColor(COLORREF crColor);
    COLORREF GetTextColor() const;
    virtual COLORREF SetBkColor(COLORREF crColor);
    COLORREF GetBkColor() const;
    int SetBkMode(int nBkMode);
    int GetBkMode() const;
    int SetROP2(int nDrawMode);
    int GetROP2() const;
    int SetStretchBltMode(int nStretchMode);
    int GetStretchBltMode() const;
    int SetPolyFillMode(int nPolyFillMode);
    int GetPolyFillMode() const;
    UINT SetTextAlign(UINT nFlags);
    UINT GetTextAlign() const;
    int GetMapMode() const;
    // GDI requires the brush origin to be set again after the stretch mode becomes HALFTONE, or
    // brush patterns are misaligned.
    CPoint SetBrushOrg(int x, int y);
    CPoint SetBrushOrg(POINT point);

    // ---- coordinates
    CPoint GetViewportOrg() const;
    virtual CPoint SetViewportOrg(int x, int y);
    CPoint SetViewportOrg(POINT point);
    virtual CPoint OffsetViewportOrg(int nWidth, int nHeight);
    CPoint GetWindowOrg() const;
    // In MM_TEXT, device = logical - window origin + viewport origin: with origins 10 and 30,
    // logical x 15 lands on 15 - 10 + 30 = 35.
    CPoint SetWindowOrg(int x, int y);
    CPoint SetWindowOrg(POINT point);
    CPoint OffsetWindowOrg(int nWidth, int nHeight);
    void LPtoDP(LPPOINT lpPoints, int nCount = 1) const;
    void LPtoDP(LPRECT lpRect) const;
    void LPtoDP(LPSIZE lpSize) const;
    void DPtoLP(LPPOINT lpPoints, int nCount = 1) const;
    void DPtoLP(LPRECT lpRect) const;
    void DPtoLP(LPSIZE lpSize) const;

    // ---- clipping
    virtual int GetClipBox(LPRECT lpRect) const;
    // GDI takes the region in device units, unlike the logical coordinates of IntersectClipRect,
    // and clips with a copy of it.
    int SelectClipRgn(CRgn* pRgn); // null removes the clip region
    int SelectClipRgn(CRgn* pRgn, int nMode);
    int IntersectClipRect(int x1, int y1, int x2, int y2);
    int IntersectClipRect(LPCRECT lpRect);
    int ExcludeClipRect(int x1, int y1, int x2, int y2);
    int ExcludeClipRect(LPCRECT lpRect);
    int OffsetClipRgn(int x, int y);
    BOOL PtVisible(int x, int y) const;
    BOOL PtVisible(POINT point) const;
    BOOL RectVisible(LPCRECT lpRect) const;

    // ---- lines and shapes
    CPoint GetCurrentPosition() const;
    CPoint MoveTo(int x, int y);
    CPoint MoveTo(POINT point);
    // The end point is not drawn but becomes the current position: from (0,0) to (5,0), a
    // one-pixel pen sets x 0 to 4 in MM_TEXT.
    BOOL LineTo(int x, int y);
    BOOL LineTo(POINT point);
    BOOL Polyline(const POINT* lpPoints, int nCount);
    BOOL Polygon(const POINT* lpPoints, int nCount);
    BOOL Rectangle(int x1, int y1, int x2, int y2);
    BOOL Rectangle(LPCRECT lpRect);
    BOOL RoundRect(int x1, int y1, int x2, int y2, int x3, int y3);
    BOOL RoundRect(LPCRECT lpRect, POINT point);
    BOOL Ellipse(int x1, int y1, int x2, int y2);
    BOOL Ellipse(LPCRECT lpRect);
    void FillRect(LPCRECT lpRect, CBrush* pBrush);
    void FrameRect(LPCRECT lpRect, CBrush* pBrush);
    void InvertRect(LPCRECT lpRect);
    // Fills with the colour through the background colour, which keeps crColor afterwards.
    void FillSolidRect(LPCRECT lpRect, COLORREF crColor);
    // Takes a size, not a second corner: (10, 20, 30, 40) spans x 10 to 39 and y 20 to 59.
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF crColor);
    // One-pixel frame: top and left edges in clrTopLeft, bottom and right edges in clrBottomRight.
    void Draw3dRect(LPCRECT lpRect, COLORREF clrTopLeft, COLORREF clrBottomRight);
    void Draw3dRect(int x, int y, int cx, int cy, COLORREF clrTopLeft, COLORREF clrBottomRight);
    BOOL DrawEdge(LPRECT lpRect, UINT nEdge, UINT nFlags);
    // Drawn by XOR, so a second call with the same rectangle erases it.
    void DrawFocusRect(LPCRECT lpRect);
    BOOL FillRgn(CRgn* pRgn, CBrush* pBrush);
    BOOL FrameRgn(CRgn* pRgn, CBrush* pBrush, int nWidth, int nHeight);
    BOOL InvertRgn(CRgn* pRgn);
    BOOL PaintRgn(CRgn* pRgn);
    COLORREF SetPixel(int x, int y, COLORREF crColor);
    COLORREF SetPixel(POINT point, COLORREF crColor);
    COLORREF GetPixel(int x, int y) const;
    COLORREF GetPixel(POINT point) const;

    // ---- bitmaps
    BOOL PatBlt(int x, int y, int nWidth, int nHeight, DWORD dwRop);
    BOOL BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop);
    BOOL StretchBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, int nSrcWidth,
                    int nSrcHeight, DWORD dwRop);
    BOOL TransparentBlt(int xDest, int yDest, int nDestWidth, int nDestHeight, CDC* pSrcDC, int xSrc, int ySrc,
                        int nSrcWidth, int nSrcHeight, UINT clrTransparent);
    // dwMode decides how pMesh is read: as GRADIENT_RECT entries for the rectangle modes, as
    // GRADIENT_TRIANGLE entries for the triangle mode. Both hold indexes into pVertices.
    BOOL GradientFill(TRIVERTEX* pVertices, ULONG nVertices, void* pMesh, ULONG nMeshElements, DWORD dwMode);

    // ---- text
    virtual BOOL TextOut(int x, int y, LPCTSTR lpszString, int nCount);
    BOOL TextOut(int x, int y, const CString& str);
    virtual BOOL ExtTextOut(int x, int y, UINT nOptions, LPCRECT lpRect, LPCTSTR lpszString, UINT nCount,
                            LPINT lpDxWidths);
    BOOL ExtTextOut(int x, int y, UINT nOptions, LPCRECT lpRect, const CString& str, LPINT lpDxWidths);
    // With DT_CALCRECT in nFormat nothing is drawn and lpRect is resized to fit the text, which is
    // why the rectangle is not const.
    virtual int DrawText(LPCTSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat);
    int DrawText(const CString& str, LPRECT lpRect, UINT nFormat);
    CSize GetTextExtent(LPCTSTR lpszString, int nCount) const;
    CSize GetTextExtent(const CString& str) const;
    BOOL GetTextMetrics(LPTEXTMETRIC lpMetrics) const;
    int GetTextFace(int nCount, LPTSTR lpszFacename) const;
    int GetTextFace(CString& rString) const;
    // lpBuffer needs one int per character, both ends included: 'A' to 'Z' takes 26.
    BOOL GetCharWidth(UINT nFirstChar, UINT nLastChar, LPINT lpBuffer) const;

    // ---- printing
    int StartDoc(LPDOCINFOA lpDocInfo);
    int StartDoc(LPCTSTR lpszDocName);
    // Each page is bracketed by StartPage and EndPage, between one StartDoc and the closing
    // EndDoc; AbortDoc ends the job instead.
    int StartPage();
    int EndPage();
    int EndDoc();
    int AbortDoc();
    int ExtEscape(int nEscape, int nInputSize, LPCSTR lpszInputData, int nOutputSize, LPSTR lpszOutputData);

protected:
    BOOL m_bPrinting = FALSE;

private:
    // Works on untyped handles; being private, it leaves derived classes only the typed
    // SelectObject overloads.
    HGDIOBJ SelectHandle(HGDIOBJ hObject);
};
