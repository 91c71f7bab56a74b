/*
 * Runs a settings panel whose buttons open popup menus or flip switches, and which tells the rest
 * of the program about each choice by dispatching messages. CreateWnd builds the dialog first,
 * then the menus and their items, and sets m_bCreated before it applies looks and state; handlers
 * that touch controls test that flag, because messages can arrive while there is no window. A menu
 * choice returns through Receive as a CMMenuSelectionMsg and is carried out in MenuSelection.
 * Messages from elsewhere also pass through Receive and keep captions, checks and enabled states
 * in step. Two separate flags, one for the program and one for time shift, jointly decide whether
 * the theme and standard controls can be used.
 */
#include "PropertiesToolbox.h"

#include "KestoStrIds.h"

#include "core/Exceptions.h"
#include "core/LogError.h"
#include "messaging/ChannelMessages.h"
#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "messaging/PlaybackMessages.h"
#include "messaging/RemoteMessages.h"
#include "messaging/VideoWndMessages.h"
#include "messaging/WindowMessages.h"
#include "registry/HotKeyManager.h"
#include "registry/Properties.h"
#include "resources/BitmapDLLsManager.h"
#include "resources/ResourceManager.h"
#include "uikit/AboutBox.h"
#include "uikit/MMenu.h"
#include "uikit/MMenuSelectionMsg.h"
#include "uikit/MessageOkDlg.h"
#include "uikit/MessageSkin.h"

#include "mfc/EventSinkMap.h"

#include "user/controls.h"

#include <algorithm>
#include <typeinfo>
#include <vector>

namespace {

// The stock ActiveX click event, which each row of the event sink map below binds to its handler.
constexpr DISPID kClick = -600;
constexpr UINT kTitle = 62, kErrorTitle = 17, kKeyTaken = 145, kNoAudioInput = 1305, kLineCaption = 1381;
constexpr UINT kOn = IDS_SWITCH_ON, kOff = IDS_SWITCH_OFF;
constexpr UINT kStandardTexts[] = {2462, 2463, 2464};
constexpr UINT kAspectOff = IDS_SWITCH_OFF, kAspectSource = 254, kAspect43 = 255, kAspect169 = 256;
// CreateAspectRatioMenu compares the current ratio with these by exact equality, and
// ChooseAspectRatio sends the same two values. A ratio such as 1.3333f matches neither, and no
// item is then selected.
constexpr float kRatio43 = 1.333f, kRatio169 = 1.777f;
// Action ids run from 1 to kActions, while their texts are numbered from 0, so action 5 has the
// text IDS_HOTKEY_FIRST + 4.
constexpr int kActions = 14, kRecordAction = 5, kCaptionsAction = 12;
constexpr COLORREF kDisabledText = RGB(128, 128, 128);

// Label and its text.
constexpr std::pair<UINT, UINT> kLabels[] = {
    {CPropertiesToolbox::kThemeLabel, 187},       {CPropertiesToolbox::kAspectLabel, 188},
    {CPropertiesToolbox::kTopMostLabel, 189},     {CPropertiesToolbox::kBorderLabel, 238},
    {CPropertiesToolbox::kAllMonLabel, 1621},     {CPropertiesToolbox::kTVOutLabel, 239},
    {CPropertiesToolbox::kTooltipsLabel, 1375},   {CPropertiesToolbox::kStandardLabel, 213},
    {CPropertiesToolbox::kHotKeyGroupLabel, 216}, {CPropertiesToolbox::kActionLabel, 2460},
    {CPropertiesToolbox::kKeyLabel, 215},         {CPropertiesToolbox::kLineLabel, kLineCaption},
};

// kStandardButton opens a menu as well, but it is listed with the plain buttons because SetLooks
// gives it the same images as Apply and Reset.
constexpr UINT kMenuButtons[] = {CPropertiesToolbox::kThemeButton, CPropertiesToolbox::kAspectButton,
                                 CPropertiesToolbox::kHotKeysButton, CPropertiesToolbox::kLineButton};
// These are made two-state in OnInitDialog and show the on or off text as their caption.
constexpr UINT kToggleButtons[] = {CPropertiesToolbox::kTopMostButton, CPropertiesToolbox::kTVOutButton,
                                   CPropertiesToolbox::kAllMonButton, CPropertiesToolbox::kBorderButton,
                                   CPropertiesToolbox::kTooltipsButton};
constexpr UINT kPlainButtons[] = {CPropertiesToolbox::kStandardButton, CPropertiesToolbox::kApplyButton,
                                  CPropertiesToolbox::kResetButton};

CString Text(UINT id) {
    return uikit::LoadLibraryString(id);
}

// Both ends of the range are included.
bool IsFunctionKey(BYTE vk, BYTE first, BYTE last) {
    return vk >= first && vk <= last;
}

} // namespace

BEGIN_MESSAGE_MAP(CPropertiesToolbox, CToolbox)
ON_WM_KEYUP()
ON_WM_TIMER()
ON_CONTROL(EN_CHANGE, CPropertiesToolbox::kKeyField, OnChangeData)
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(CPropertiesToolbox, CToolbox)
ON_EVENT(CPropertiesToolbox, CPropertiesToolbox::kThemeButton, kClick, OnClickThemeButton, VTS_NONE)
ON_EVENT(CPropertiesToolbox, CPropertiesToolbox::kHotKeysButton, kClick, OnClickHotKeysButton, VTS_NONE)
ON_EVENT(CPropertiesToolbox, CPropertiesToolbox::kStandardButton, kClick, OnClickStandardButton, VTS_NONE)
ON_EVENT(CPropertiesToolbox, CPropertiesToolbox::kAspectButton, kClick, OnClickAspectRatioButton, VTS_NONE)
ON_EVENT(CPropertiesToolbox, CPropertiesToolbox::kLineButton, kClick, OnClickVolumeControl, VTS_NONE)
ON_EVENT(CPropertiesToolbox, CPropertiesToolbox::kTopMostButton, kClick, OnClickTopMostButton, VTS_NONE)
ON_EVENT(CPropertiesToolbox, CPropertiesToolbox::kBorderButton, kClick, OnClickBorderButton, VTS_NONE)
ON_EVENT(CPropertiesToolbox, CPropertiesToolbox::kAllMonButton, kClick, OnClickFullScreenOnAllMonButton, VTS_NONE)
ON_EVENT(CPropertiesToolbox, CPropertiesToolbox::kTooltipsButton, kClick, OnClickTooltips, VTS_NONE)
ON_EVENT(CPropertiesToolbox, CPropertiesToolbox::kTVOutButton, kClick, OnClickTVOutButton, VTS_NONE)
ON_EVENT(CPropertiesToolbox, CPropertiesToolbox::kApplyButton, kClick, OnClickHKSetButton, VTS_NONE)
ON_EVENT(CPropertiesToolbox, CPropertiesToolbox::kResetButton, kClick, OnClickHKResetButton, VTS_NONE)
ON_EVENT(CPropertiesToolbox, CPropertiesToolbox::kPictureButton, kClick, OnClickImageSettingsButton, VTS_NONE)
ON_EVENT(CPropertiesToolbox, CPropertiesToolbox::kAboutButton, kClick, OnClickAboutButton, VTS_NONE)
END_EVENTSINK_MAP()

CPropertiesToolbox::CPropertiesToolbox(CWnd* pOwner, CDispatcher* pDispatcher, CProperties& settings,
                                       CHotKeyManager& hotKeys, bool aspectRatioOn, float aspectRatio,
                                       const CBitmapDLLInfo& currentLook, bool border, bool fullScreenOnAllMon,
                                       const CMixerLineMap* mixerLines, int currentLine, bool hideTVOut,
                                       bool hideFullScreenOnAllMon, int masterLine, bool aboutFlag, bool canRecord,
                                       bool captionsAvailable)
    : CToolbox(pOwner, CPoint(200, 200), "Properties"), m_settings(settings), m_hotKeys(hotKeys),
      m_pMixerLines(mixerLines), m_currentLook(currentLook), m_fAspectRatio(aspectRatio),
      m_bAspectRatioOn(aspectRatioOn), m_bBorder(border), m_bFullScreenOnAllMon(fullScreenOnAllMon),
      m_bHideTVOut(hideTVOut), m_bHideFullScreenOnAllMon(hideFullScreenOnAllMon), m_bAboutFlag(aboutFlag),
      m_bCanRecord(canRecord), m_bCaptionsAvailable(captionsAvailable), m_nCurrentLine(currentLine),
      m_nMasterLine(masterLine) {
    TRACE_CALL("CPropertiesToolbox::CPropertiesToolbox\n");
    m_nToolboxID = kToolboxID;
    // From here on messages can reach Receive although no window exists yet, which is why its
    // branches test m_bCreated before they use a control.
    if (pDispatcher)
        AddToDispatcher(pDispatcher);
    m_strTitle = Text(kTitle);
}

CPropertiesToolbox::~CPropertiesToolbox() {
    TRACE_CALL("CPropertiesToolbox::~CPropertiesToolbox\n");
    // The panel is registered with its own menus too, so it has to leave its dispatchers while
    // those menus still exist.
    RemoveFromAllDispatchers();
    if (m_nFlashTimer && m_hWnd)
        KillTimer(m_nFlashTimer);
    // The menus were created with this panel as their owner, so they go before its window is
    // destroyed.
    m_lines.reset();
    m_aspect.reset();
    m_standards.reset();
    m_hotKeysMenu.reset();
    m_themes.reset();
    if (m_hWnd)
        DestroyWindow();
}

void CPropertiesToolbox::DoDataExchange(CDataExchange* pDX) {
    CToolbox::DoDataExchange(pDX);
}

// Runs inside Create, so the label and button maps are filled by the time CreateWnd continues
// after that call. The wrappers are made here because the dialog's child controls exist only from
// this point.
BOOL CPropertiesToolbox::OnInitDialog() {
    CToolbox::OnInitDialog();
    for (const auto& [id, string] : kLabels) {
        m_labels[id] = std::make_unique<CLumeth>();
        m_labels[id]->AttachControlSite(this, id);
    }
    for (UINT id : kMenuButtons)
        m_buttons[id] = std::make_unique<CQuorvelCtrlEx>(this, id, 0, CPoint(0, 0), true, false, true);
    for (UINT id : {kAboutButton, kPictureButton})
        m_buttons[id] = std::make_unique<CQuorvelCtrlEx>(this, id, 0, CPoint(0, 0), true, false, true);
    for (UINT id : kToggleButtons)
        m_buttons[id] = std::make_unique<CQuorvelCtrlEx>(this, id, 0, CPoint(0, 0), true, false, true);
    for (UINT id : kPlainButtons)
        m_buttons[id] = std::make_unique<CQuorvelCtrlEx>(this, id, 0, CPoint(0, 0), true, false, true);
    for (UINT id : kToggleButtons)
        m_buttons[id]->SetTwoState(TRUE);
    // The check on this button mirrors whether panel 11 is showing: a click reads it in
    // OnClickImageSettingsButton, and Receive sets it.
    m_buttons[kPictureButton]->SetTwoState(TRUE);
    // FALSE tells the dialog manager not to move the keyboard focus to the first control.
    return FALSE;
}

HWND CPropertiesToolbox::KeyField() const {
    return ::GetDlgItem(m_hWnd, kKeyField);
}

// The low byte is the virtual key and the high byte holds the HOTKEYF_ modifier flags; Ctrl+T
// reads as 0x0254, and an empty field as 0.
WORD CPropertiesToolbox::FieldKey() const {
    return static_cast<WORD>(::SendMessageA(KeyField(), HKM_GETHOTKEY, 0, 0));
}

void CPropertiesToolbox::SetFieldKey(WORD key) {
    ::SendMessageA(KeyField(), HKM_SETHOTKEY, key, 0);
}

CQuorvelCtrlEx* CPropertiesToolbox::GetButtonForTesting(UINT id) {
    // A lookup with find leaves the map alone for an unknown id, where operator[] would insert an
    // empty pointer.
    auto found = m_buttons.find(id);
    return found == m_buttons.end() ? nullptr : found->second.get();
}

CLumeth* CPropertiesToolbox::GetLabelForTesting(UINT id) {
    auto found = m_labels.find(id);
    return found == m_labels.end() ? nullptr : found->second.get();
}

CMMenu* CPropertiesToolbox::GetMenuForTesting(int menu) {
    switch (menu) {
    case kThemeMenu:
        return m_themes.get();
    case kHotKeyMenu:
        return m_hotKeysMenu.get();
    case kStandardMenu:
        return m_standards.get();
    case kAspectMenu:
        return m_aspect.get();
    case kLineMenu:
        return m_lines.get();
    }
    return nullptr;
}

// The order matters: the menus must exist before they are filled, and m_bCreated must be set
// before the calls that return early without it.
void CPropertiesToolbox::CreateWnd() {
    TRACE_CALL("CPropertiesToolbox::CreateWnd\n");
    {
        CResourceManager library(1);
        if (!Create(kTemplate, m_pOwner)) {
            TRACE_ERROR("CPropertiesToolbox::CreateWnd -> could not create the dialog\n");
            // m_bCreated stays false here, so the handlers that test it go on ignoring the
            // controls.
            return;
        }
    }
    m_buttons[kThemeButton]->SetCaption(m_currentLook.GetDisplayName());
    // The saved name is a first caption. CreateVolumeControlMenu replaces it when there is no line
    // map, when the current line is listed or when it is the master; otherwise this name stays.
    m_buttons[kLineButton]->SetCaption(m_settings.GetVolumeControl());

    m_themes = std::make_unique<CMMenu>(this, kThemeMenu, 12, false, false, 10);
    m_hotKeysMenu = std::make_unique<CMMenu>(this, kHotKeyMenu, 12, false, false, 10);
    m_standards = std::make_unique<CMMenu>(this, kStandardMenu, 12, false, false, 10);
    m_aspect = std::make_unique<CMMenu>(this, kAspectMenu, 12, false, false, 10);
    m_lines = std::make_unique<CMMenu>(this, kLineMenu, 12, false, false, 10);
    // Here the panel registers as a receiver of each menu. This is the route by which a
    // CMMenuSelectionMsg gets back to Receive.
    for (CMMenu* menu : {m_themes.get(), m_hotKeysMenu.get(), m_standards.get(), m_aspect.get(), m_lines.get()})
        CReceiver::AddToDispatcher(menu);

    CreateThemesMenu();
    CreateHotkeysMenu();
    CreateStandardsMenu();
    CreateAspectRatioMenu();
    CreateVolumeControlMenu();

    const std::pair<UINT, bool> toggles[] = {{kTopMostButton, m_settings.GetAlwaysOnTop()},
                                             {kBorderButton, m_bBorder},
                                             {kTVOutButton, m_settings.GetTVOut()},
                                             {kAllMonButton, m_bFullScreenOnAllMon},
                                             {kTooltipsButton, m_bTooltips}};
    for (const auto& [id, on] : toggles) {
        m_buttons[id]->SetCheck(on ? TRUE : FALSE);
        SetToggleCaption(id, on);
    }
    // A full screen message may have come before the window existed; it then left only the flag,
    // which is applied here.
    m_buttons[kBorderButton]->Enable(m_bVideoFullScreen ? FALSE : TRUE);

    // Until now OnChangeData ignored notices from the key field, so filling it in
    // CreateHotkeysMenu could not enable Apply. ShowStandard and UpdateBlockedControls also need
    // this flag for the calls below.
    m_bCreated = true;
    SetLooks();
    // The stored standard goes straight to this panel's own Receive instead of being dispatched.
    // That shows its family in place of the provisional NTSC and, if the source ratio is in use,
    // asks for that ratio again.
    CCommandInputStandardMsg standard(m_nStandard);
    CPropertiesToolbox::Receive(&standard);

    if (m_bHideTVOut) {
        m_labels[kTVOutLabel]->ShowWindow(SW_HIDE);
        m_buttons[kTVOutButton]->ShowWindow(SW_HIDE);
    }
    if (m_bHideFullScreenOnAllMon) {
        m_labels[kAllMonLabel]->ShowWindow(SW_HIDE);
        m_buttons[kAllMonButton]->ShowWindow(SW_HIDE);
        // The tooltips button serves as the row below, from which the height of one row is
        // measured.
        CloseUpRow(kAllMonButton, kTooltipsButton);
    }
    // Apply stays disabled until the key field reports a change.
    m_buttons[kApplyButton]->Enable(FALSE);

    // Blocks that came before the window existed set only the flags as far as these controls go;
    // calling again now disables the controls.
    if (m_bInputBlocked)
        BlockInput();
    if (m_bTimeShiftInputBlocked)
        BlockTimeShiftInput();
}

// The rows under a hidden row move up into its place and the panel gets shorter by one row, so no empty band
// is left where the row was.
void CPropertiesToolbox::CloseUpRow(UINT rowButton, UINT nextRowButton) {
    // Gives a child's top edge in the panel's client coordinates, so the results do not depend on
    // where the panel is on screen.
    auto top = [this](HWND child) {
        CRect r;
        ::GetWindowRect(child, &r);
        ScreenToClient(&r);
        return r.top;
    };
    const HWND row = m_buttons[rowButton]->GetSafeHwnd(), next = m_buttons[nextRowButton]->GetSafeHwnd();
    const int rowTop = top(row), pitch = top(next) - rowTop;
    // Without a row below the hidden one there is no distance to move by, and the layout is left
    // as it is.
    if (pitch <= 0)
        return;
    // The walk follows the z-order, so the moves inside it use SWP_NOZORDER; a changed z-order
    // could make it skip or repeat children.
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        CRect r;
        ::GetWindowRect(child, &r);
        ScreenToClient(&r);
        // Half a row of tolerance separates the hidden row from those below it. With the row at
        // 100 and a pitch of 30, a label at 104 stays, while a control at 130 moves up to 100.
        if (r.top > rowTop + pitch / 2)
            ::SetWindowPos(child, nullptr, r.left, r.top - pitch, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    CRect window;
    GetWindowRect(&window);
    SetWindowPos(nullptr, 0, 0, window.Width(), window.Height() - pitch, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The rounded outline is set again because the window has just become shorter.
    SetRoundCorners(kCornerSize, kCornerSize);
}

void CPropertiesToolbox::CreateThemesMenu() {
    std::vector<CBitmapDLLInfo> looks;
    try {
        CBitmapDLLsManager manager;
        looks = manager.ScanForDLLs();
    } catch (const CResourceManagerException&) {
        // A failed scan is logged and leaves the list empty, so the panel still opens.
        TRACE_ERROR("CPropertiesToolbox::CreateThemesMenu -> no look library installed\n");
    }
    for (const CBitmapDLLInfo& look : looks)
        m_themes->AddItem(look.GetDisplayName(), -1);
    // With a single look there is nothing to choose. The flag is kept so that
    // UpdateBlockedControls does not enable the button again when a block ends.
    if (looks.size() == 1) {
        m_buttons[kThemeButton]->Enable(FALSE);
        m_bSeveralThemes = false;
    }
    CString current;
    {
        // The look's own name for itself is read first; the display name passed to the constructor
        // is the fallback when that string is missing or blank.
        CResourceManager look(2);
        if (!current.LoadString(6))
            current.Empty();
    }
    // Trailing blanks would spoil the match with the menu text, and a name made of blanks has to
    // count as empty.
    current.TrimRight();
    if (current.IsEmpty())
        current = m_currentLook.GetDisplayName();
    try {
        // Selecting by text throws when the menu has no such item. The menu is then left without
        // this selection and the panel goes on opening.
        m_themes->SetSelection(current);
    } catch (const CMMenuException&) {
        TRACE_ERROR("CPropertiesToolbox::CreateThemesMenu -> the current look is not installed\n");
    }
}

void CPropertiesToolbox::CreateHotkeysMenu() {
    for (int i = 0; i < kActions; ++i) {
        const int action = i + 1;
        // Actions this installation cannot perform are left out. The remaining items keep their
        // own ids, so without action 5 the next item is still 6 and MenuSelection can use the id
        // directly as the action.
        if ((action == kRecordAction && !m_bCanRecord) || (action == kCaptionsAction && !m_bCaptionsAvailable))
            continue;
        m_hotKeysMenu->AddItem(Text(IDS_HOTKEY_FIRST + i), action);
    }
    const CString first = Text(IDS_HOTKEY_FIRST);
    m_hotKeysMenu->SetSelection(first);
    m_buttons[kHotKeysButton]->SetCaption(first);
    // Without modifier, with Shift alone and with Alt alone the key takes Ctrl.
    ::SendMessageA(KeyField(), HKM_SETRULES, HKCOMB_NONE | HKCOMB_S | HKCOMB_A, MAKELPARAM(HOTKEYF_CONTROL, 0));
    ShowActionKey();
}

// The item ids are the standard values themselves, so MenuSelection can put a chosen id straight
// into a CCommandInputStandardMsg. NTSC is a provisional selection that CreateWnd corrects with
// the stored standard.
void CPropertiesToolbox::CreateStandardsMenu() {
    m_standards->AddItem(Text(kStandardTexts[0]), kStandardNTSC);
    m_standards->AddItem(Text(kStandardTexts[1]), kStandardPAL);
    m_standards->AddItem(Text(kStandardTexts[2]), kStandardSECAM);
    m_standards->SetSelection(kStandardNTSC);
    m_buttons[kStandardButton]->SetCaption(Text(kStandardTexts[0]));
}

void CPropertiesToolbox::CreateAspectRatioMenu() {
    m_aspect->AddItem(Text(kAspectOff), 1);
    m_aspect->AddItem(Text(kAspectSource), 2);
    m_aspect->AddItem(Text(kAspect43), 3);
    m_aspect->AddItem(Text(kAspect169), 4);
    // Off wins over the source ratio, and the source ratio over a fixed one. With the ratio on,
    // the source setting off and a ratio of 1.777f the result is 4; with 1.85f it stays 0, and
    // neither menu nor button gets a selection.
    int selected = 0;
    if (!m_bAspectRatioOn)
        selected = 1;
    else if (m_settings.GetSourceAspectRatio())
        selected = 2;
    else if (m_fAspectRatio == kRatio43)
        selected = 3;
    else if (m_fAspectRatio == kRatio169)
        selected = 4;
    if (selected) {
        m_aspect->SetSelection(selected);
        m_buttons[kAspectButton]->SetCaption(m_aspect->GetItemString(selected));
    }
}

void CPropertiesToolbox::CreateVolumeControlMenu() {
    // Without a line map the button explains why it cannot be used and is disabled.
    if (!m_pMixerLines) {
        m_buttons[kLineButton]->SetCaption(Text(kNoAudioInput));
        m_buttons[kLineButton]->Enable(FALSE);
        return;
    }
    // The map keeps its lines in ascending order of name.
    bool currentListed = false;
    // The master line is added here as well and deleted at the end, because GetItemString still
    // needs its item when it is the current line.
    for (const auto& [name, id] : *m_pMixerLines) {
        m_lines->AddItem(name, static_cast<int>(id));
        currentListed = currentListed || static_cast<int>(id) == m_nCurrentLine;
    }
    if (currentListed)
        m_lines->SetSelection(m_nCurrentLine);
    if (m_nCurrentLine == m_nMasterLine) {
        // No audio input is chosen yet (a fresh prefix): the volume drives the master output, and the button
        // says so rather than standing empty. The master output is not offered as a choice below.
        m_buttons[kLineButton]->SetCaption(currentListed ? m_lines->GetItemString(m_nCurrentLine) : CString());
        // The saved name is cleared while the master is in use, so no input line stays recorded as
        // the user's choice.
        m_settings.SetVolumeControl("");
    } else if (currentListed) {
        m_buttons[kLineButton]->SetCaption(m_lines->GetItemString(m_nCurrentLine));
    }
    // The master output is never offered.
    for (const auto& [name, id] : *m_pMixerLines)
        if (static_cast<int>(id) == m_nMasterLine)
            m_lines->DeleteItem(static_cast<int>(id));
}

// Fetches texts, fonts, images and colours anew, so it can run again on an open panel. CreateWnd
// calls it once the captions and checks are set.
void CPropertiesToolbox::SetLooks() {
    TRACE_CALL("CPropertiesToolbox::SetLooks\n");
    if (!m_hWnd)
        return;
    for (const auto& [id, string] : kLabels) {
        m_labels[id]->SetCaption(Text(string));
        uikit::SkinText(*m_labels[id]);
    }
    if (!m_bSeveralThemes)
        ColourLabel(kThemeLabel, false);
    if (HWND field = KeyField()) {
        // The field keeps a font of its own: the shared one is made again by every panel taking a new look.
        LOGFONTA logFont{};
        HFONT shared = s_textFont.GetFontHandle();
        auto font = std::make_unique<CFont>();
        // If the shared font cannot be read or copied, the field simply keeps the font it has.
        if (shared && ::GetObjectA(shared, sizeof logFont, &logFont) && font->CreateFontIndirect(&logFont)) {
            ::SendMessageA(field, WM_SETFONT, reinterpret_cast<WPARAM>(static_cast<HFONT>(*font)), TRUE);
            // The field already uses the new font when this assignment deletes the previous one,
            // so it does not hold a deleted font at any moment.
            m_keyFont = std::move(font);
        }
        // The sunken edge gives way to a thin border. Windows recalculates a frame after a style
        // change only when SWP_FRAMECHANGED is passed.
        CWnd::ModifyStyleEx(field, WS_EX_CLIENTEDGE, 0, SWP_FRAMECHANGED);
        const LONG style = ::GetWindowLongA(field, GWL_STYLE);
        ::SetWindowLongA(field, GWL_STYLE, style | WS_BORDER);
        ::SetWindowPos(field, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    }
    m_labels[kTVOutLabel]->EnableWindow(FALSE);
    m_labels[kTVOutLabel]->ShowWindow(SW_HIDE);
    m_buttons[kTVOutButton]->EnableWindow(FALSE);
    m_buttons[kTVOutButton]->ShowWindow(SW_HIDE);

    const COLORREF none = static_cast<COLORREF>(-1);
    for (UINT id : kMenuButtons)
        m_buttons[id]->SetLooks(240, 242, 0, 244, 246, 0, none, 0, &s_buttonFont, s_crButtonText, s_crButtonTextAlt, 0);
    m_buttons[kAboutButton]->SetLooks(240, 242, 0, 244, 246, 0, none, 1383, &s_buttonFont, s_crButtonText,
                                      s_crButtonTextAlt, 0);
    // Buttons made two-state in OnInitDialog pass a third image number here; the others pass 0 in
    // that place.
    m_buttons[kPictureButton]->SetLooks(240, 242, 240, 244, 246, 0, none, 1371, &s_buttonFont, s_crButtonText,
                                        s_crButtonTextAlt, 0);
    for (UINT id : kToggleButtons)
        m_buttons[id]->SetLooks(202, 201, 202, 238, 200, 0, none, 0, &s_buttonFont, s_crButtonText, s_crButtonTextAlt,
                                0);
    m_buttons[kStandardButton]->SetLooks(202, 201, 0, 238, 200, 0, none, 0, &s_buttonFont, s_crButtonText,
                                         s_crButtonTextAlt, 0);
    m_buttons[kApplyButton]->SetLooks(202, 201, 0, 238, 200, 0, none, 212, &s_buttonFont, s_crButtonText,
                                      s_crButtonTextAlt, 0);
    m_buttons[kResetButton]->SetLooks(202, 201, 0, 238, 200, 0, none, 206, &s_buttonFont, s_crButtonText,
                                      s_crButtonTextAlt, 0);
    // Covers a panel opened during full screen. Leaving full screen enables the button again in
    // Receive.
    if (m_bVideoFullScreen)
        m_buttons[kTopMostButton]->Enable(FALSE);
}

void CPropertiesToolbox::ColourLabel(UINT label, bool enabled) {
    m_labels[label]->SetForeColor(static_cast<LONG>(enabled ? s_crText : kDisabledText));
}

void CPropertiesToolbox::SetToggleCaption(UINT button, bool on) {
    m_buttons[button]->SetCaption(Text(on ? kOn : kOff));
}

// The menu opens with its corner at the button's lower left, in screen coordinates. Before
// CreateWnd the menus are null and nothing happens.
void CPropertiesToolbox::ShowMenu(CMMenu* menu, UINT button) {
    if (!menu)
        return;
    CRect r;
    m_buttons[button]->GetWindowRect(&r);
    menu->Activate(r.left, r.bottom);
}

void CPropertiesToolbox::OnClickThemeButton() {
    ShowMenu(m_themes.get(), kThemeButton);
}

void CPropertiesToolbox::OnClickHotKeysButton() {
    ShowMenu(m_hotKeysMenu.get(), kHotKeysButton);
}

void CPropertiesToolbox::OnClickStandardButton() {
    ShowMenu(m_standards.get(), kStandardButton);
}

void CPropertiesToolbox::OnClickAspectRatioButton() {
    ShowMenu(m_aspect.get(), kAspectButton);
}

void CPropertiesToolbox::OnClickVolumeControl() {
    // Opening the menu answers the request that made the label flash.
    StopFlashing();
    ShowMenu(m_lines.get(), kLineButton);
}

// Changes the caption and returns the new state, but stores and sends nothing; that is left to the
// caller. From false it shows the on text and returns true.
bool CPropertiesToolbox::Toggle(UINT button, bool current) {
    const bool now = !current;
    SetToggleCaption(button, now);
    return now;
}

void CPropertiesToolbox::OnClickTopMostButton() {
    // The settings object holds this state, so the panel keeps no copy. The border and all-monitor
    // switches are kept in members instead.
    const bool on = Toggle(kTopMostButton, m_settings.GetAlwaysOnTop());
    CAlwaysOnTopMessage message(on ? 1 : 0);
    Dispatch(&message);
    m_settings.SetAlwaysOnTop(on);
}

void CPropertiesToolbox::OnClickBorderButton() {
    m_bBorder = Toggle(kBorderButton, m_bBorder);
    CVideoWndBorderMsg message(m_bBorder ? 1 : 0);
    Dispatch(&message);
}

void CPropertiesToolbox::OnClickFullScreenOnAllMonButton() {
    m_bFullScreenOnAllMon = Toggle(kAllMonButton, m_bFullScreenOnAllMon);
    CVideoWndFullScreenOnAllMonMsg message(m_bFullScreenOnAllMon ? 1 : 0);
    Dispatch(&message);
}

void CPropertiesToolbox::OnClickTooltips() {
    // m_bTooltips is not written here. It changes when CShowTooltipsMsg arrives in Receive, and
    // the next click depends on that.
    const bool on = Toggle(kTooltipsButton, m_bTooltips);
    CShowTooltipsMsg message(on ? 1 : 0);
    Dispatch(&message);
    m_settings.SetShowTooltips(on);
}

void CPropertiesToolbox::OnClickTVOutButton() {}

void CPropertiesToolbox::OnClickImageSettingsButton() {
    // A two-state button gives its check as the wish to show or hide panel 11.
    CToolboxShowMsg show(11, m_buttons[kPictureButton]->GetCheck() ? 1 : 0);
    Dispatch(&show);
}

void CPropertiesToolbox::OnClickAboutButton() {
    try {
        CAboutBox about(m_bAboutFlag);
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CPropertiesToolbox::OnClickAboutButton -> the About box could not be shown\n");
    }
}

// Enter in the key field applies the key. The base handler is not called, so Enter does not close
// the panel.
void CPropertiesToolbox::OnOK() {
    if (::GetFocus() == KeyField())
        OnClickHKSetButton();
}

void CPropertiesToolbox::OnKeyUp(UINT nChar, UINT, UINT) {
    CCommandKeypadMsg key(nChar);
    Dispatch(&key);
}

// Returns the key that may be used in place of the typed one. F10 gives 0, F1 to F3 take Ctrl
// whatever was held, and Alt alone with F4 to F9, F11 or F12 becomes Ctrl. So Shift+F2 (0x0171)
// gives 0x0271 and Alt+F4 (0x0473) gives 0x0273, while Ctrl+Alt+F4 (0x0673) is kept.
WORD CPropertiesToolbox::CorrectedKey(WORD key) {
    const BYTE vk = LOBYTE(key);
    const BYTE mods = HIBYTE(key);
    if (vk == VK_F10)
        return 0;
    if (IsFunctionKey(vk, VK_F1, VK_F3))
        return MAKEWORD(vk, HOTKEYF_CONTROL);
    // The extended-key flag is masked out, as it would otherwise hide that Alt is the sole
    // modifier.
    const BYTE withoutExt = static_cast<BYTE>(mods & ~HOTKEYF_EXT);
    if (withoutExt == HOTKEYF_ALT && (IsFunctionKey(vk, VK_F4, VK_F9) || vk == VK_F11 || vk == VK_F12))
        return MAKEWORD(vk, HOTKEYF_CONTROL);
    return key;
}

void CPropertiesToolbox::OnChangeData() {
    if (!m_bCreated)
        return;
    m_buttons[kApplyButton]->Enable(TRUE);
    const WORD typed = FieldKey();
    const WORD corrected = CorrectedKey(typed);
    // Writing back only a differing key keeps this from looping if the write raises another change
    // notice: a corrected key passes CorrectedKey unchanged.
    if (corrected != typed)
        SetFieldKey(corrected);
}

int CPropertiesToolbox::FindHotKeyOwner(unsigned long code) const {
    // Zero means no key, and several actions may have none, so it is not a conflict.
    if (code == 0)
        return 0;
    // The selected action is skipped so that applying its present key again raises no question.
    // Actions left out of the menu are still checked, since they may hold a key.
    for (int id = 1; id <= kActions; ++id)
        if (id != m_nSelectedAction && m_hotKeys.GetHotKeyCode(id) == code)
            return id;
    return 0;
}

void CPropertiesToolbox::ShowActionKey() {
    const unsigned long code = m_hotKeys.GetHotKeyCode(m_nSelectedAction);
    // The manager's code has the virtual key in the low word and the modifiers from bit 16, while
    // the field wants them in two adjacent bytes: 0x00020054 becomes 0x0254, Ctrl+T.
    SetFieldKey(MAKEWORD(static_cast<BYTE>(code & 0xFFFF), static_cast<BYTE>((code >> 16) & 0xFF)));
}

void CPropertiesToolbox::OnClickHKSetButton() {
    m_buttons[kApplyButton]->Enable(FALSE);
    const WORD key = FieldKey();
    // The reverse of ShowActionKey: 0x0254 becomes 0x00020054. An empty field gives 0, which
    // removes the key from the action.
    const unsigned long code =
        static_cast<unsigned long>(LOBYTE(key)) | (static_cast<unsigned long>(HIBYTE(key)) << 16);
    const int owner = FindHotKeyOwner(code);
    if (owner == 0) {
        m_hotKeys.SetHotKeyCodes(m_nSelectedAction, code);
        return;
    }
    // Starting from cancel means that a question which cannot be shown leaves both actions with
    // their old keys.
    INT_PTR answer = IDCANCEL;
    try {
        CMessageOkDlg question(nullptr, kErrorTitle, kKeyTaken, false, false);
        answer = question.DoModal();
    } catch (const CResourceManagerException&) {
        TRACE_ERROR("CPropertiesToolbox::OnClickHKSetButton -> the question could not be shown\n");
    }
    if (answer == IDOK) {
        // The former owner loses the key first, so two actions do not hold the same code at once.
        m_hotKeys.SetHotKeyCodes(owner, 0);
        m_hotKeys.SetHotKeyCodes(m_nSelectedAction, code);
    } else {
        // On refusal the field goes back to the key the action still has.
        ShowActionKey();
    }
}

void CPropertiesToolbox::OnClickHKResetButton() {
    m_buttons[kApplyButton]->Enable(FALSE);
    SetFieldKey(0);
    if (m_nSelectedAction >= 1 && m_nSelectedAction <= kActions)
        m_hotKeys.SetHotKeyCodes(m_nSelectedAction, 0);
}

// Asks the other receivers for the picture's own ratio and passes it on. If nobody accepts the
// query, no ratio is sent and the setting stays unchanged.
bool CPropertiesToolbox::SendSourceAspectRatio() {
    CCommandQuerySourceAspectRatioMsg query;
    Dispatch(&query);
    if (!query.IsAccepted())
        return false;
    CCommandAspectRatioMsg ratio(static_cast<float>(query.GetAspectRatio()));
    Dispatch(&ratio);
    m_settings.SetSourceAspectRatio(true);
    return true;
}

void CPropertiesToolbox::ChooseAspectRatio(int item) {
    switch (item) {
    case 1: {
        m_bAspectRatioOn = false;
        // A ratio of 0 stands for no forced ratio.
        CCommandAspectRatioMsg off(0);
        Dispatch(&off);
        m_settings.SetSourceAspectRatio(false);
        break;
    }
    case 2:
        m_bAspectRatioOn = true;
        SendSourceAspectRatio();
        break;
    case 3:
    case 4: {
        m_bAspectRatioOn = true;
        CCommandAspectRatioMsg ratio(item == 3 ? kRatio43 : kRatio169);
        Dispatch(&ratio);
        m_settings.SetSourceAspectRatio(false);
        break;
    }
    }
}

// The standard is a set of bit flags, and each mask covers one family. For 0x20 the NTSC mask
// gives 0 and the PAL mask a hit, so PAL is shown. A value outside all three masks, such as 0,
// leaves the display as it was.
void CPropertiesToolbox::ShowStandard(int standard) {
    if (!m_bCreated)
        return;
    int item = 0;
    if (standard & 0x7)
        item = kStandardNTSC;
    else if (standard & 0xFF0)
        item = kStandardPAL;
    else if (standard & 0xFF000)
        item = kStandardSECAM;
    if (!item)
        return;
    m_standards->SetSelection(item);
    m_buttons[kStandardButton]->SetCaption(m_standards->GetItemString(item));
}

void CPropertiesToolbox::MenuSelection(int menu, int item, const CString& text) {
    switch (menu) {
    case kThemeMenu: {
        // The caption is not set here; it follows when CCommandNewLookMsg arrives in Receive.
        CCommandNewLookMsg look(text);
        Dispatch(&look);
        break;
    }
    case kHotKeyMenu:
        // The field is about to show the stored key of another action, so there is nothing to
        // apply. m_nSelectedAction must change before ShowActionKey, which reads it.
        m_buttons[kApplyButton]->Enable(FALSE);
        m_buttons[kHotKeysButton]->SetCaption(text);
        m_nSelectedAction = item;
        ShowActionKey();
        break;
    case kStandardMenu: {
        CCommandInputStandardMsg standard(item);
        Dispatch(&standard);
        // The ratio is asked for after the new standard has gone out, as the source's picture
        // format may have changed with it.
        if (m_settings.GetSourceAspectRatio())
            SendSourceAspectRatio();
        // Read back from the message after dispatch, so a standard altered by a receiver is the
        // one kept and shown.
        m_nStandard = standard.GetStandard();
        // A standard that is none of the items is shown by its family.
        ShowStandard(m_nStandard);
        break;
    }
    case kAspectMenu:
        m_buttons[kAspectButton]->SetCaption(text);
        ChooseAspectRatio(item);
        break;
    case kLineMenu: {
        m_nCurrentLine = item;
        m_lines->SetSelection(item);
        // The message carries the line's id, while the settings keep its name.
        CSetVolumeControlMsg line(item);
        Dispatch(&line);
        m_buttons[kLineButton]->SetCaption(text);
        m_settings.SetVolumeControl(text);
        break;
    }
    }
}

void CPropertiesToolbox::StopFlashing() {
    if (m_nFlashTimer) {
        KillTimer(m_nFlashTimer);
        m_nFlashTimer = 0;
    }
    // The next flashing starts with the blank phase again.
    m_bFlashPhase = true;
    if (!m_bCreated)
        return;
    // The timer may have stopped while the label was blank, so the text is put back.
    m_labels[kLineLabel]->SetCaption(Text(kLineCaption));
    m_labels[kLineLabel]->Invalidate(TRUE);
}

void CPropertiesToolbox::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kFlashTimer) {
        CToolbox::OnTimer(nIDEvent);
        return;
    }
    // The first tick blanks the label and the next restores it, which at 500 ms a tick makes one
    // full blink a second.
    m_labels[kLineLabel]->SetCaption(m_bFlashPhase ? CString(" ") : Text(kLineCaption));
    m_bFlashPhase = !m_bFlashPhase;
    m_labels[kLineLabel]->Invalidate(TRUE);
}

void CPropertiesToolbox::UpdateBlockedControls() {
    // Before the window exists only the flags change; CreateWnd applies them later.
    if (!m_bCreated)
        return;
    // Enabled again only when neither the program nor time shift holds the block.
    const bool enable = !m_bInputBlocked && !m_bTimeShiftInputBlocked;
    m_buttons[kStandardButton]->Enable(enable ? TRUE : FALSE);
    ColourLabel(kStandardLabel, enable);
    const bool theme = enable && m_bSeveralThemes;
    m_buttons[kThemeButton]->Enable(theme ? TRUE : FALSE);
    ColourLabel(kThemeLabel, theme);
}

// The program's block and the time shift block are kept apart. If both are set and one ends, the
// controls here stay disabled until the other ends too.
void CPropertiesToolbox::BlockInput() {
    CToolbox::BlockInput();
    m_bInputBlocked = true;
    UpdateBlockedControls();
}

void CPropertiesToolbox::UnBlockInput() {
    CToolbox::UnBlockInput();
    m_bInputBlocked = false;
    UpdateBlockedControls();
}

// Unlike BlockInput this does not call the base class, so time shift affects just the standard and
// theme controls through UpdateBlockedControls.
void CPropertiesToolbox::BlockTimeShiftInput() {
    m_bTimeShiftInputBlocked = true;
    UpdateBlockedControls();
}

void CPropertiesToolbox::UnBlockTimeShiftInput() {
    m_bTimeShiftInputBlocked = false;
    UpdateBlockedControls();
}

namespace {

// Where a window of the given size goes beside `clear` inside the work area: right of it, else left, below,
// above; where none of these has room, its right side pushed back inside the work area.
CPoint PlaceClearOf(const CRect& window, const CRect& clear, const CRect& work) {
    const int w = window.Width(), h = window.Height();
    // The inner max keeps the upper limit from falling below the lower one when the window is
    // taller than the work area, as std::clamp requires; the window then starts at the top.
    const int top = std::clamp(static_cast<int>(window.top), static_cast<int>(work.top),
                               std::max(static_cast<int>(work.top), static_cast<int>(work.bottom) - h));
    const int left = std::clamp(static_cast<int>(window.left), static_cast<int>(work.left),
                                std::max(static_cast<int>(work.left), static_cast<int>(work.right) - w));
    const CPoint candidates[] = {
        {clear.right, top}, {clear.left - w, top}, {left, clear.bottom}, {left, clear.top - h}};
    // The first candidate lying wholly in the work area wins. With a work area of 1920 by 1040, a
    // 400 by 500 window at (300, 200) and a window to avoid from (1200, 100) to (1700, 600), the
    // right side would end at 2100 and fails, so the left gives (800, 200).
    for (const CPoint& p : candidates)
        if (p.x >= work.left && p.y >= work.top && p.x + w <= work.right && p.y + h <= work.bottom)
            return p;
    // This last resort may still cover part of the other window. If the panel is wider than the
    // work area, its left edge stays visible.
    return CPoint(std::max(static_cast<int>(work.left),
                           std::min(static_cast<int>(clear.right), static_cast<int>(work.right) - w)),
                  top);
}

} // namespace

// Shown to work with the window that asked (the remote whose time shift needs a sound line): a panel that
// would cover that window moves beside it, so that its button can be pressed again with the panel open.
void CPropertiesToolbox::MoveClearOf(const CRect& clear) {
    // An empty rectangle means that no window asked to be kept clear.
    if (!m_hWnd || clear.IsRectEmpty())
        return;
    CRect window;
    GetWindowRect(&window);
    CRect overlap;
    // A panel that covers nothing of the other window stays where it is.
    if (!overlap.IntersectRect(&window, &clear))
        return;
    MONITORINFO info{};
    // GetMonitorInfo fails unless the size is filled in first.
    info.cbSize = sizeof info;
    // The monitor is chosen by the window to avoid, so the panel is placed on the same screen as
    // that window. Its work area leaves out the taskbar.
    if (!::GetMonitorInfoA(::MonitorFromRect(&clear, MONITOR_DEFAULTTONEAREST), &info))
        return;
    const CPoint p = PlaceClearOf(window, clear, CRect(info.rcWork));
    SetWindowPos(nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CPropertiesToolbox::Receive(CMessage* message) {
    // The comparison is by exact type, so a class derived from one of these messages would match
    // no branch.
    const std::type_info& type = typeid(*message);
    if (type == typeid(CToolboxShowMsg)) {
        auto* show = static_cast<CToolboxShowMsg*>(message);
        // Id 0 is taken to include panel 11, so the button follows it as well.
        if ((show->GetToolboxID() == 11 || show->GetToolboxID() == 0) && m_bCreated)
            m_buttons[kPictureButton]->SetCheck(show->GetShow() ? TRUE : FALSE);
    } else if (type == typeid(CVideoWndFullScreenOnAllMonMsg)) {
        m_bFullScreenOnAllMon = static_cast<CVideoWndFullScreenOnAllMonMsg*>(message)->GetFlag() != 0;
        if (m_bCreated)
            SetToggleCaption(kAllMonButton, m_bFullScreenOnAllMon);
    } else if (type == typeid(CVideoWndFullScreenMsg)) {
        m_bVideoFullScreen = static_cast<CVideoWndFullScreenMsg*>(message)->GetFullScreen() != 0;
        if (m_bCreated) {
            m_buttons[kTopMostButton]->Enable(m_bVideoFullScreen ? FALSE : TRUE);
            m_buttons[kBorderButton]->Enable(m_bVideoFullScreen ? FALSE : TRUE);
        }
    } else if (type == typeid(CCommandInputStandardMsg)) {
        m_nStandard = static_cast<CCommandInputStandardMsg*>(message)->GetStandard();
        // Without a window this shows nothing, but the source ratio below is still asked for and
        // sent.
        ShowStandard(m_nStandard);
        if (m_settings.GetSourceAspectRatio())
            SendSourceAspectRatio();
    } else if (type == typeid(CMMenuSelectionMsg)) {
        auto* choice = static_cast<CMMenuSelectionMsg*>(message);
        if (m_bCreated)
            MenuSelection(choice->GetMenuID(), choice->GetItemID(), choice->GetItemText());
    } else if (type == typeid(CCommandNewLookMsg)) {
        if (m_bCreated)
            m_buttons[kThemeButton]->SetCaption(static_cast<CCommandNewLookMsg*>(message)->GetLook());
    } else if (type == typeid(CShowTooltipsMsg)) {
        m_bTooltips = static_cast<CShowTooltipsMsg*>(message)->GetShow() != 0;
    } else if (type == typeid(CMakeAudioInputFlash)) {
        // Further requests during flashing are ignored, so the blinking keeps its rhythm and a
        // single timer runs.
        if (m_bCreated && !m_nFlashTimer)
            m_nFlashTimer = SetTimer(kFlashTimer, 500);
    } else if (type == typeid(CTimeshiftStartMsg)) {
        if (static_cast<CTimeshiftStartMsg*>(message)->GetStarted())
            BlockTimeShiftInput();
        else
            UnBlockTimeShiftInput();
    } else if (type == typeid(CCommandMediaControlMsg)) {
        auto* media = static_cast<CCommandMediaControlMsg*>(message);
        // Play in time shift goes on in the buffer, which time shift blocks already; its end sends no stop.
        const bool bufferPlay = media->GetCommand() == CCommandMediaControlMsg::kPlay && m_bTimeShiftInputBlocked;
        // A command that no receiver accepted changed nothing, so it neither blocks nor frees the
        // controls.
        if (media->IsAccepted() && !bufferPlay) {
            if (media->GetCommand() == CCommandMediaControlMsg::kPlay ||
                media->GetCommand() == CCommandMediaControlMsg::kRecord)
                BlockInput();
            else if (media->GetCommand() == CCommandMediaControlMsg::kStop)
                UnBlockInput();
        }
    }
    CToolbox::Receive(message);
    // Done after the base class has handled the message, so the overlap is measured against the
    // position the panel has then. Without a window MoveClearOf does nothing.
    if (type == typeid(CToolboxShowMsg)) {
        auto* show = static_cast<CToolboxShowMsg*>(message);
        if (show->GetToolboxID() == m_nToolboxID && show->GetShow())
            MoveClearOf(CRect(show->GetClearOf()));
    }
}
