/*
 * Puts the shared colours and fonts held by CDialogEx on a box's controls and fits the box to its
 * text. A dialog sets the caption and calls SkinText before FitText, because the height measured
 * there depends on the caption, the font and the wrapping. AnsweredUnseen comes before any window
 * is made and lets a dialog return its answer without opening one.
 */
#include "uikit/MessageSkin.h"

#include "uikit/DialogEx.h"

#include "core/Exceptions.h"
#include "resources/ResourceManager.h"
#include "wrappers/Lumeth.h"
#include "wrappers/QuorvelCtrlEx.h"

#include "user/modal.h"

namespace uikit {

namespace {

constexpr UINT kButtonUp = 202;
constexpr UINT kButtonDown = 201;
constexpr UINT kButtonFocus = 238;
constexpr UINT kButtonDisabled = 200;

} // namespace

void SkinText(CLumeth& text) {
    // The text lies on the dialog's skin, not on a box of its own, and wraps at the control's width, so that
    // the box grows with what it says.
    text.SetTransparent(TRUE);
    text.SetWordWrap(TRUE);
    text.SetForeColor(static_cast<LONG>(CDialogEx::s_crText));
    // The reference got here is given back once the control has been handed the font. Without a
    // font the control keeps the one it has.
    if (LPFONTDISP font = CDialogEx::s_textFont.GetFontDispatch()) {
        text.SetFont(font);
        font->Release();
    }
}

CString CompactPath(HDC dc, const CString& path, int width) {
    auto wide = [dc](const CString& s) {
        SIZE size{};
        GetTextExtentPoint32A(dc, s, s.GetLength(), &size);
        return size.cx;
    };
    if (wide(path) <= width)
        return path;
    // The tail keeps its backslash: "C:\Docs\news.avi" splits into "C:\Docs" and "\news.avi", and
    // the head loses characters from its end until head, dots and tail fit. A path without a
    // backslash is all head, so its end is cut.
    const int slash = path.ReverseFind('\\');
    CString tail = slash >= 0 ? path.Mid(slash) : CString();
    CString head = slash >= 0 ? path.Left(slash) : path;
    while (!head.IsEmpty() && wide(head + "..." + tail) > width)
        head = head.Left(head.GetLength() - 1);
    if (head.IsEmpty() && wide("..." + tail) > width) {
        // Even the name is too long: its end goes instead.
        CString name = tail;
        while (!name.IsEmpty() && wide(name + "...") > width)
            name = name.Left(name.GetLength() - 1);
        // If not even one character fits, "..." alone is returned, although it may be wider than
        // width.
        return name + "...";
    }
    return head + "..." + tail;
}

void SetPathCaption(CLumeth& text, const CString& path) {
    text.SetWordWrap(FALSE);
    HWND window = text.GetSafeHwnd();
    if (!window) {
        text.SetCaption(path);
        return;
    }
    RECT client{};
    ::GetClientRect(window, &client);
    HDC dc = ::GetDC(window);
    HFONT font = reinterpret_cast<HFONT>(::SendMessageA(window, WM_GETFONT, 0, 0));
    // Measuring needs the label's own font in the DC; the old one goes back before the DC is
    // released.
    HGDIOBJ old = font ? ::SelectObject(dc, font) : nullptr;
    // The label keeps two pixels free on either side.
    const CString shown = CompactPath(dc, path, client.right - client.left - 4);
    if (old)
        ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
    text.SetCaption(shown);
}

void SkinButton(CQuorvelCtrlEx& button, UINT captionId) {
    button.SetLooks(kButtonUp, kButtonDown, 0, kButtonFocus, kButtonDisabled, 0, static_cast<COLORREF>(-1), captionId,
                    &CDialogEx::s_buttonFont, CDialogEx::s_crButtonText, CDialogEx::s_crButtonTextAlt, 0);
}

int FitText(CDialogEx& dialog, CLumeth& text, const std::vector<CQuorvelCtrlEx*>& buttons) {
    CRect textRect;
    text.GetWindowRect(&textRect);
    dialog.ScreenToClient(&textRect);
    const int needed = static_cast<int>(text.GetTextHeight());
    // A text 24 pixels high that needs 40 gives 16: the dialog becomes 16 higher and each button
    // moves down 16. A negative difference shrinks the dialog and moves the buttons up.
    const int delta = needed - textRect.Height();
    CRect window;
    dialog.GetWindowRect(&window);
    dialog.SetWindowPos(nullptr, 0, 0, window.Width(), window.Height() + delta,
                        SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    text.SetWindowPos(nullptr, 0, 0, textRect.Width(), needed, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (CQuorvelCtrlEx* button : buttons) {
        CRect r;
        button->GetWindowRect(&r);
        dialog.ScreenToClient(&r);
        button->SetWindowPos(nullptr, r.left, r.top + delta, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return delta;
}

bool AnsweredUnseen(const CString& title, const CString& text, UINT captionId) {
    if (telvio::user::SomeoneSeesWindows())
        return false;
    CString button;
    // A caption that does not load must not stop the answer; the box is then told with an empty
    // button name.
    try {
        button = LoadLibraryString(captionId);
    } catch (const CResourceManagerException&) {
    }
    button.Remove('&');
    telvio::user::TellUnseenBox(title, text, button);
    return true;
}

} // namespace uikit
