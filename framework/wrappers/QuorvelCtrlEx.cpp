/*
 * Builds a ready button in two steps: the constructor creates the control and sets its type, then
 * SetLooks gives it pictures, colours, texts and a font. The constructor either takes over the
 * rectangle of an existing dialog item or starts at a point and lets the control size itself.
 * SetLooks reads the button type back, so it relies on the constructor having set it. Pictures and
 * strings are fetched under two different library numbers, each held for one block only.
 */
#include "wrappers/QuorvelCtrlEx.h"

#include "core/Exceptions.h"
#include "resources/PictureHolderMgr.h"
#include "resources/ResourceManager.h"

#include "mfc/CFontHolder.h"

IMPLEMENT_DYNCREATE(CQuorvelCtrlEx, CQuorvelCtrl)

namespace {
// All 32 bits are set, while RGB() leaves the top byte zero, so even white, 0x00FFFFFF, differs
// from this mark.
constexpr COLORREF kNoColor = static_cast<COLORREF>(-1);
}

CQuorvelCtrlEx::CQuorvelCtrlEx(CWnd* pParent, UINT nID, short buttonType, CPoint position, bool bShow, bool bSecond,
                               bool bTabStop) {
    // WS_VISIBLE is left out, so the window stays hidden until type and two-state mode are set.
    const DWORD style = WS_CHILD | (bTabStop ? WS_TABSTOP : 0);
    CWnd* item = pParent ? pParent->GetDlgItem(static_cast<int>(nID)) : nullptr;
    BOOL created;
    if (item) {
        // The button takes the dialog item's place.
        CRect rect;
        // The rectangle must be read before the item is destroyed, and turned from screen to
        // parent coordinates, which a child window is created in.
        item->GetWindowRect(&rect);
        pParent->ScreenToClient(&rect);
        item->DestroyWindow();
        created = Create(nullptr, "", style, rect, pParent, nID);
    } else {
        // One pixel is only a start: position (10, 10) gives (10, 10, 11, 11), and auto-size lets
        // the control grow to its picture.
        created =
            Create(nullptr, "", style, CRect(position.x, position.y, position.x + 1, position.y + 1), pParent, nID);
        if (created)
            SetAutoSize(TRUE);
    }
    // A null parent ends here too, because no item is looked up and the creation fails.
    if (!created)
        throw CQuorvelCtrlExException();
    SetButtonType(buttonType);
    if (bSecond)
        SetTwoState(TRUE);
    if (bShow)
        ShowWindow(SW_SHOW);
}

void CQuorvelCtrlEx::SetLooks(UINT picture1, UINT picture2, UINT picture3, UINT picture4, UINT picture5, UINT picture6,
                              COLORREF transparent, UINT captionId, CFontHolder* pFont, COLORREF textColor1,
                              COLORREF textColor2, UINT toolTipId) {
    // Transparency is written either way, whereas a zero id or a missing text colour leaves the
    // earlier setting as it was.
    if (transparent == kNoColor) {
        SetTransparent(FALSE);
    } else {
        SetTransparent(TRUE);
        SetTransparentRed(GetRValue(transparent));
        SetTransparentGreen(GetGValue(transparent));
        SetTransparentBlue(GetBValue(transparent));
    }
    {
        CResourceManager looks(2);
        // Each picture is released under its id only after the setter has used the pointer.
        auto put = [](UINT id, auto setter) {
            IPictureDisp* picture = CPictureHolderMgr::GetPicture(id);
            setter(picture);
            CPictureHolderMgr::ReleasePicture(id);
        };
        put(picture1, [this](IPictureDisp* p) { SetUpPicture(p); });
        if (picture2)
            put(picture2, [this](IPictureDisp* p) { SetDownPicture(p); });
        if (picture3)
            put(picture3, [this](IPictureDisp* p) { SetHotPicture(p); });
        if (picture4)
            put(picture4, [this](IPictureDisp* p) { SetDisabledPicture(p); });
        if (picture5) {
            put(picture5, [this](IPictureDisp* p) { SetCheckedPicture(p); });
            SetUseCheckedPicture(TRUE);
        }
        // The control is asked for its type, so a sixth picture given to type 3 is ignored and one
        // given to type 4 is set.
        if (picture6 && GetButtonType() == 4)
            put(picture6, [this](IPictureDisp* p) { SetDialPicture(p); });
    }
    {
        CResourceManager strings(1);
        CString text;
        // A string that fails to load leaves the caption unchanged.
        if (captionId && text.LoadString(captionId))
            SetCaption(text);
        if (toolTipId && text.LoadString(toolTipId)) {
            SetToolTipText(text);
            SetShowToolTip(TRUE);
        }
    }
    if (pFont) {
        // GetFontDispatch hands over a reference, which is given back once the control has been
        // offered the font.
        LPFONTDISP font = pFont->GetFontDispatch();
        SetFont(font);
        if (font)
            font->Release();
    }
    if (textColor1 != kNoColor) {
        SetTextRed(GetRValue(textColor1));
        SetTextGreen(GetGValue(textColor1));
        SetTextBlue(GetBValue(textColor1));
    }
    if (textColor2 != kNoColor) {
        SetText2Red(GetRValue(textColor2));
        SetText2Green(GetGValue(textColor2));
        SetText2Blue(GetBValue(textColor2));
    }
}
