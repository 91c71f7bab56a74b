// The edit control: an edit field over a background picture, in the control's text colour, with read-only,
// length limit and change and focus events.
#include "ControlModule.h"
#include "ControlPicture.h"
#include "activex/ActiveXIds.h"

#include "mfc/CDC.h"
#include "mfc/COleControl.h"

#include <algorithm>

using namespace activex;

namespace {
// Child window id of the field; its WM_COMMAND notifications carry it, and OnCommand checks for
// it.
constexpr UINT kEditId = 1;
}

// The typing happens in a child EDIT window that covers the control except for its margins.
// Properties are kept in members and passed to the child by ApplyToEdit, so they can be set before
// any window exists. The child's notifications return through OnCommand and become events for the
// host. Its background comes from m_brush, which OnCtlColor builds on demand and DropBrush
// discards when the size, picture or back colour changes.
class CFendraEdit : public COleControl {
    DECLARE_DYNCREATE(CFendraEdit)
    DECLARE_OLECREATE_EX(CFendraEdit)
public:
    CFendraEdit() {
        InitializeIIDs(&IID_DFendra, &DIID_DFendraEvents);
        SetInitialSize(100, 20);
    }
    ~CFendraEdit() override {
        if (m_brush)
            DeleteObject(m_brush);
    }

    void OnDraw(CDC* pDC, const CRect& rcBounds, const CRect&) override {
        if (!m_picture.Empty()) {
            m_picture.Fill(pDC->m_hDC, rcBounds, false);
        } else {
            // The back colour may name a system colour, which TranslateColor turns into a real one
            // before a brush is made.
            HBRUSH back = CreateSolidBrush(TranslateColor(GetBackColor()));
            FillRect(pDC->m_hDC, &rcBounds, back);
            DeleteObject(back);
        }
        // A negative value, the default, means no border.
        if (m_borderColor >= 0) {
            HBRUSH frame = CreateSolidBrush(static_cast<COLORREF>(m_borderColor));
            FrameRect(pDC->m_hDC, &rcBounds, frame);
            DeleteObject(frame);
        }
    }

    void DoPropExchange(CPropExchange* pPX) override {
        ExchangeVersion(pPX, 0x00010000);
        COleControl::DoPropExchange(pPX);
    }

protected:
    int OnCreate(LPCREATESTRUCT cs) override {
        if (COleControl::OnCreate(cs) == -1)
            return -1;
        CRect client;
        GetClientRect(&client);
        const CRect field = FieldRect(client);
        // The field starts with the text set so far. m_edit stays null until this call returns, so
        // OnCommand does not take notifications sent during creation for the field's own.
        m_edit = CreateWindowExA(0, "EDIT", m_text, WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | ES_LEFT, field.left,
                                 field.top, field.Width(), field.Height(), m_hWnd,
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kEditId)), nullptr, nullptr);
        if (!m_edit)
            return -1;
        // Hands over the font, read-only state, length limit and password character that were set
        // before the field existed.
        ApplyToEdit();
        return 0;
    }
    void OnSize(UINT nType, int cx, int cy) override {
        COleControl::OnSize(nType, cx, cy);
        // The brush holds the picture stretched to the old size; the next OnCtlColor builds one
        // for the new size.
        DropBrush();
        if (m_edit) {
            const CRect field = FieldRect(CRect(0, 0, cx, cy));
            ::MoveWindow(m_edit, field.left, field.top, field.Width(), field.Height(), TRUE);
        }
    }
    void OnSetFocus(CWnd* pOldWnd) override {
        COleControl::OnSetFocus(pOldWnd);
        // The control takes no typing itself, so it passes the focus on. The host's Focus event
        // then follows from the field's EN_SETFOCUS.
        if (m_edit)
            ::SetFocus(m_edit);
    }
    // To the dialog manager the control is its field: a Tab into it selects the field's text, so that typing
    // replaces what was there.
    UINT OnGetDlgCode() override { return COleControl::OnGetDlgCode() | DLGC_HASSETSEL; }
    LRESULT OnSetSel(WPARAM wParam, LPARAM lParam) {
        // The dialog manager sends the selection message to the control, which answered
        // DLGC_HASSETSEL, so it is handed on to the field with the same range.
        return m_edit ? ::SendMessageA(m_edit, EM_SETSEL, wParam, lParam) : 0;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (LOWORD(wParam) == kEditId && reinterpret_cast<HWND>(lParam) == m_edit) {
            switch (HIWORD(wParam)) {
            case EN_CHANGE:
                // The copy in m_text is brought up to date before the event, because the host may
                // act on the control while handling it.
                m_text = EditText();
                SetModifiedFlag();
                FireEvent(kFendraChange, EVENT_PARAM(VTS_NONE));
                return TRUE;
            case EN_SETFOCUS:
                FireEvent(kFendraFocus, EVENT_PARAM(VTS_NONE));
                return TRUE;
            case EN_KILLFOCUS:
                FireEvent(kFendraKillFocus, EVENT_PARAM(VTS_NONE));
                return TRUE;
            default:
                break;
            }
        }
        return COleControl::OnCommand(wParam, lParam);
    }
    // The field shows the control's picture through it, lined up with the control's own painting.
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) override {
        // An edit field that is read-only or disabled asks with CTLCOLOR_STATIC instead of
        // CTLCOLOR_EDIT, so both must be answered to keep the picture visible.
        if (nCtlColor != CTLCOLOR_EDIT && nCtlColor != CTLCOLOR_STATIC)
            return COleControl::OnCtlColor(pDC, pWnd, nCtlColor);
        ::SetTextColor(pDC->m_hDC, TranslateColor(GetForeColor()));
        ::SetBkMode(pDC->m_hDC, TRANSPARENT);
        // Built once and reused for later paints. The control keeps ownership, since the system
        // does not delete a brush returned from here.
        if (!m_brush)
            MakeBrush();
        const CRect field = FieldRect(ClientRect());
        // The brush covers the whole control, but the field's own coordinates start at its corner.
        // With margins of 2 the origin is (-2, -2), so the field's first pixel shows the picture's
        // pixel (2, 2).
        SetBrushOrgEx(pDC->m_hDC, -field.left, -field.top, nullptr);
        return m_brush;
    }
    void OnForeColorChanged() override { Repaint(); }
    void OnBackColorChanged() override {
        // A solid brush carries the old back colour and must be rebuilt. The text colour needs no
        // such step, as OnCtlColor reads it each time.
        DropBrush();
        Repaint();
    }
    void OnFontChanged() override {
        ApplyToEdit();
        COleControl::OnFontChanged();
    }

    CRect ClientRect() {
        CRect client;
        if (m_hWnd)
            GetClientRect(&client);
        return client;
    }
    CRect FieldRect(const CRect& client) const {
        CRect field = client;
        // The margins apply on both sides, and negative ones count as 0. A control of 100 by 20
        // with margins of 2 leaves a field of 96 by 16.
        field.DeflateRect(std::max<LONG>(0, m_marginLeft), std::max<LONG>(0, m_marginTop));
        return field;
    }
    // The picture stretched over the control, as OnDraw paints it, for the field to fill itself with.
    void MakeBrush() {
        const CRect client = ClientRect();
        // Without a picture, or with no area to stretch it over, the brush is the plain back
        // colour.
        if (!m_picture.Empty() && !client.IsRectEmpty()) {
            HDC screen = ::GetDC(nullptr);
            HDC memory = CreateCompatibleDC(screen);
            // The bitmap is made compatible with the screen context, because a fresh memory
            // context holds a monochrome bitmap and would yield a tile without colours.
            HBITMAP tile = CreateCompatibleBitmap(screen, client.Width(), client.Height());
            HGDIOBJ old = SelectObject(memory, tile);
            m_picture.Fill(memory, client, false);
            // The tile has to be out of the memory context before a brush is made from it.
            SelectObject(memory, old);
            DeleteDC(memory);
            ::ReleaseDC(nullptr, screen);
            m_brush = CreatePatternBrush(tile);
            DeleteObject(tile); // the brush keeps its own copy
        } else {
            m_brush = CreateSolidBrush(TranslateColor(GetBackColor()));
        }
    }
    void DropBrush() {
        if (m_brush)
            DeleteObject(m_brush);
        // Null is the sign for OnCtlColor to build a new brush, and it keeps the destructor from
        // deleting the old one again.
        m_brush = nullptr;
    }
    void Repaint() {
        InvalidateControl();
        // The field is a window of its own, so it is invalidated as well, with erasing, to fill
        // its background from the current brush.
        if (m_edit)
            ::InvalidateRect(m_edit, nullptr, TRUE);
    }
    CString EditText() const {
        // Before the field exists the stored text is the only one.
        if (!m_edit)
            return m_text;
        const int length = ::GetWindowTextLengthA(m_edit);
        // The buffer has one character more than the length for the terminating null, and
        // ReleaseBuffer then sets the string's length from that null.
        CString text;
        ::GetWindowTextA(m_edit, text.GetBuffer(length + 1), length + 1);
        text.ReleaseBuffer();
        return text;
    }
    // Sends all stored settings at once, so it can be repeated after any change. Only a read-only
    // value of exactly 1 blocks input. A length limit of 0 or less is sent as 0, which gives the
    // field its default maximum, and a password character of 0 shows the text as typed.
    void ApplyToEdit() {
        if (!m_edit)
            return;
        ::SendMessageA(m_edit, WM_SETFONT, reinterpret_cast<WPARAM>(InternalGetFont().GetFontHandle()), TRUE);
        ::SendMessageA(m_edit, EM_SETREADONLY, m_readOnly == 1, 0);
        ::SendMessageA(m_edit, EM_LIMITTEXT, m_maxLength > 0 ? m_maxLength : 0, 0);
        ::SendMessageA(m_edit, EM_SETPASSWORDCHAR, static_cast<WPARAM>(m_passwordChar & 0xFF), 0);
    }

    // ---- properties ----
    LPPICTUREDISP GetPicture() { return m_picture.Get(); }
    void SetPicture(LPPICTUREDISP picture) {
        m_picture.Set(picture);
        // A pattern brush has its own copy of the old picture's pixels, so it would go on showing
        // them in the field.
        DropBrush();
        SetModifiedFlag();
        Repaint();
    }
    BSTR GetTextProperty() { return telvio::com::AnsiToBstr(EditText()); }
    void SetTextProperty(LPCSTR text) {
        // A null text counts as empty. Without a field the text just waits here for OnCreate, and
        // no Change event is fired.
        m_text = text ? text : "";
        if (m_edit)
            ::SetWindowTextA(m_edit, m_text); // EN_CHANGE tells the host, as typing does
        SetModifiedFlag();
    }
    void OnEditSettings() {
        ApplyToEdit();
        SetModifiedFlag();
        Repaint();
    }
    // The brush can stay: it covers the whole control rather than the field, and OnCtlColor works
    // out its origin from the new margins.
    void OnMarginsChanged() {
        if (m_edit) {
            const CRect field = FieldRect(ClientRect());
            ::MoveWindow(m_edit, field.left, field.top, field.Width(), field.Height(), TRUE);
        }
        Repaint();
    }
    // This is the field's own flag for edited text, separate from SetModifiedFlag, which tells the
    // container that the control has something to save.
    long GetModified() { return m_edit ? static_cast<long>(::SendMessageA(m_edit, EM_GETMODIFY, 0, 0)) : 0; }
    void SetModified(long modified) {
        if (m_edit)
            ::SendMessageA(m_edit, EM_SETMODIFY, modified != 0, 0);
    }

    // ---- methods ----
    void SelectAll() {
        // The range 0 to -1 selects everything. The focus moves to the field too, so that the next
        // key typed replaces the selection.
        if (m_edit) {
            ::SendMessageA(m_edit, EM_SETSEL, 0, -1);
            ::SetFocus(m_edit);
        }
    }
    void Refresh() { Repaint(); }

    // Null until OnCreate has made the field, so every use checks it first.
    HWND m_edit = nullptr;
    HBRUSH m_brush = nullptr;
    // Last known text: it fills a newly created field and answers for the text while there is
    // none.
    CString m_text;
    CControlPicture m_picture;
    BOOL m_tabStop = TRUE;
    long m_borderColor = -1, m_alignment = 0, m_passwordChar = 0, m_marginLeft = 2, m_marginTop = 2, m_readOnly = 0,
         m_numbersOnly = 0, m_upperCase = 0, m_maxLength = 0;

    DECLARE_MESSAGE_MAP()
    DECLARE_DISPATCH_MAP()
    DECLARE_EVENT_MAP()
};

// The identifier in the factory macro must stay equal to CLSID_Fendra, which is written out
// separately.
IMPLEMENT_DYNCREATE(CFendraEdit, COleControl)
IMPLEMENT_OLECREATE_EX(CFendraEdit, "Fendra.FendraCtrl.1", 0xD26E46B0, 0xC3BE, 0x11D1, 0x93, 0x76, 0x00, 0xA0, 0x24,
                       0xD2, 0x4A, 0xFC)

BEGIN_MESSAGE_MAP(CFendraEdit, COleControl)
ON_WM_CREATE()
ON_WM_SETFOCUS()
ON_WM_CTLCOLOR()
ON_WM_GETDLGCODE()
ON_MESSAGE(EM_SETSEL, OnSetSel)
END_MESSAGE_MAP()

BEGIN_DISPATCH_MAP(CFendraEdit, COleControl)
DISP_STOCKPROP_BACKCOLOR()
DISP_STOCKPROP_FONT()
DISP_STOCKPROP_FORECOLOR()
DISP_PROPERTY_ID(CFendraEdit, "TabStop", DISPID_TABSTOP, m_tabStop, VT_BOOL)
DISP_PROPERTY_EX_ID(CFendraEdit, "Picture", DISPID_PICTURE, GetPicture, SetPicture, VT_PICTURE)
DISP_PROPERTY_EX_ID(CFendraEdit, "Text", DISPID_TEXT, GetTextProperty, SetTextProperty, VT_BSTR)
DISP_FUNCTION_ID(CFendraEdit, "Refresh", DISPID_REFRESH, Refresh, VT_EMPTY, VTS_NONE)
DISP_PROPERTY_NOTIFY_ID(CFendraEdit, "BorderColor", kFendraBorderColor, m_borderColor, Refresh, VT_I4)
DISP_PROPERTY_NOTIFY_ID(CFendraEdit, "Alignment", kFendraAlignment, m_alignment, Refresh, VT_I4)
DISP_PROPERTY_NOTIFY_ID(CFendraEdit, "PasswordChar", kFendraPasswordChar, m_passwordChar, OnEditSettings, VT_I4)
DISP_PROPERTY_NOTIFY_ID(CFendraEdit, "MarginLeft", kFendraMarginLeft, m_marginLeft, OnMarginsChanged, VT_I4)
DISP_PROPERTY_NOTIFY_ID(CFendraEdit, "MarginTop", kFendraMarginTop, m_marginTop, OnMarginsChanged, VT_I4)
DISP_PROPERTY_NOTIFY_ID(CFendraEdit, "ReadOnly", kFendraReadOnly, m_readOnly, OnEditSettings, VT_I4)
DISP_PROPERTY_ID(CFendraEdit, "NumbersOnly", kFendraNumbersOnly, m_numbersOnly, VT_I4)
DISP_PROPERTY_EX_ID(CFendraEdit, "Modified", kFendraModified, GetModified, SetModified, VT_I4)
DISP_FUNCTION_ID(CFendraEdit, "SelectAll", kFendraSelectAll, SelectAll, VT_EMPTY, VTS_NONE)
DISP_PROPERTY_ID(CFendraEdit, "UpperCase", kFendraUpperCase, m_upperCase, VT_I4)
DISP_PROPERTY_NOTIFY_ID(CFendraEdit, "MaxLength", kFendraMaxLengthDispid, m_maxLength, OnEditSettings, VT_I4)
END_DISPATCH_MAP()

BEGIN_EVENT_MAP(CFendraEdit, COleControl)
EVENT_CUSTOM_ID("Change", kFendraChange, FireChange, VTS_NONE)
EVENT_CUSTOM_ID("Focus", kFendraFocus, FireFocus, VTS_NONE)
EVENT_CUSTOM_ID("KillFocus", kFendraKillFocus, FireKillFocus, VTS_NONE)
END_EVENT_MAP()

BOOL CFendraEdit::CFendraEditFactory::UpdateRegistry(BOOL bRegister) {
    // Ties the class to its own type library; the other values come from the factory.
    return RegisterControlClass(bRegister, m_clsid, m_lpszProgID, LIBID_Fendra);
}
