// The UI kit's own drawn message boxes as the shared answerer (testing/MessageBoxes.h) knows them: by their
// class, their text read from their text control's caption.
#pragma once

#include "uikit/MessageOkDlg.h"
#include "uikit/MessageYesAllNoCancelDlg.h"
#include "uikit/MessageYesNoCancelDlg.h"

#include "mfc/COleControlContainer.h"
#include "testing/MessageBoxes.h"

#include <string>

namespace uikittest {

// The caption of a box's text control.
inline std::string CaptionOf(HWND box, UINT control) {
    COleControlContainer* container = COleControlContainer::FromWindow(box);
    COleControlSite* site = container ? container->FindItem(control) : nullptr;
    CString caption;
    if (site)
        site->GetProperty(DISPID_CAPTION, VT_BSTR, &caption);
    return static_cast<LPCSTR>(caption);
}

// The title a box draws.
inline std::string TitleOf(HWND box) {
    auto* dialog = dynamic_cast<CDialogEx*>(CWnd::FromHandlePermanent(box));
    return dialog ? static_cast<LPCSTR>(dialog->GetTitle()) : std::string();
}

// The notice or question with one or two buttons (CMessageOkDlg).
inline telvio::testing::BoxKind OkBox() {
    return {[](HWND w) { return dynamic_cast<CMessageOkDlg*>(CWnd::FromHandlePermanent(w)) != nullptr; },
            [](HWND box) { return CaptionOf(box, 1029); }, &TitleOf};
}

// Any of the kit's three message boxes.
inline telvio::testing::BoxKind AnyBox() {
    return {[](HWND w) {
                CWnd* wnd = CWnd::FromHandlePermanent(w);
                return dynamic_cast<CMessageOkDlg*>(wnd) || dynamic_cast<CMessageYesNoCancelDlg*>(wnd) ||
                       dynamic_cast<CMessageYesAllNoCancelDlg*>(wnd);
            },
            [](HWND box) {
                return CaptionOf(box, dynamic_cast<CMessageOkDlg*>(CWnd::FromHandlePermanent(box)) ? 1029 : 1030);
            }};
}

} // namespace uikittest
