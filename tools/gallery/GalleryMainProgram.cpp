// The main program's windows as a user meets them: the application started in this process over the prefix
// as its entry starts it, then its video window, remotes, side panel and every panel opened through the
// controller as a remote's button opens it, and the MPEG-2 settings dialog as the record panel runs it, in
// each look. Message boxes that come up on the way are saved too and answered with Cancel, so that nothing
// starts another program (the disk measurement) or changes what the user stored.
#include "GalleryShots.h"
#include "UikitBoxes.h"

#include "Command.h"
#include "KestoApp.h"
#include "MPEG2Toolbox.h"
#include "RecordSettings.h"
#include "RecordToolbox.h"
#include "channelui/ChangePasswordDlg.h"
#include "channelui/VerifyPasswordDlg.h"
#include "guide/EPGPrintToolbox.h"
#include "guide/EPGToolbox.h"
#include "panels/TVSettings.h"

#include "messaging/ControllerRequestMessages.h"
#include "messaging/PanelMessages.h"
#include "remotes/BigRemoteEx.h"
#include "remotes/MiniRemote.h"
#include "remotes/SidePanel.h"
#include "resources/ResourceManager.h"
#include "uikit/SaveDlg.h"
#include "uikit/Toolbox.h"
#include "videownd/VideoWnd.h"

#include "mfc/AfxGlobals.h"
#include "sim/display/Machine.h"
#include "testing/MessageBoxes.h"
#include "testing/Screen.h"
#include "user/commctrl.h"
#include "user/windowmanager.h"
#include "win32/testhooks_files.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace gallery {
namespace {

Album* s_album = nullptr;
int s_boxes = 0;

std::string Title(HWND window) {
    char title[128] = {};
    ::GetWindowTextA(window, title, sizeof title);
    return FileName(title);
}

// The boxes of this thread, the system's and the program's own message dialogs (never a panel, a remote or the
// side panel): each saved once, then cancelled.
std::unique_ptr<telvio::testing::BoxAnswerer> AnswerBoxes() {
    auto answerer = std::make_unique<telvio::testing::BoxAnswerer>(
        std::vector<telvio::testing::BoxKind>{telvio::testing::SystemMessageBox(), uikittest::AnyBox()},
        telvio::testing::PostCommand(IDCANCEL), 50);
    answerer->OnFirstSight([](const telvio::testing::SeenBox& box) {
        if (s_album)
            Shoot(*s_album, box.hwnd, FileName("Telvio message " + std::to_string(++s_boxes) + " " + Title(box.hwnd)));
        return false;
    });
    return answerer;
}

// Texts a user types, shown where they are kept: a preset name longer than its button, a caption keyword.
constexpr char kLongPresetName[] = "weeknight late movie recordings";
constexpr char kKeyword[] = "weather";
constexpr int kCaptionsPanel = 5;
constexpr UINT kPresetSaveButton = 1048, kKeywordAddButton = 1101, kKeywordDeleteButton = 1100;

CString s_presetBefore;
int s_channelsBefore = 0;
bool s_presetAdded = false;

// Letters and blanks as a user's keys type them.
void Type(const char* text) {
    for (const char* c = text; *c; ++c)
        telvio::testing::PressKey(*c == ' ' ? VK_SPACE
                                            : static_cast<UINT>(std::toupper(static_cast<unsigned char>(*c))));
    telvio::testing::PressKey(VK_RETURN);
}

void ClickControl(HWND dialog, UINT id) {
    RECT r{};
    if (HWND control = ::GetDlgItem(dialog, static_cast<int>(id)); control && ::GetWindowRect(control, &r))
        telvio::testing::Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// The record panel's "Save As..." box: the long name typed into it, once.
void CALLBACK AnswerSaveBox(HWND, UINT, UINT_PTR id, DWORD) {
    for (const auto& w : telvio::user::TopLevelWindowsInZOrder()) {
        if (w.visible && w.threadId == ::GetCurrentThreadId() &&
            dynamic_cast<CSaveDlg*>(CWnd::FromHandlePermanent(w.hwnd))) {
            ::KillTimer(nullptr, id);
            Type(kLongPresetName);
            return;
        }
    }
}

// A panel's hot-key field, and the key it held before the gallery pressed the longest one into it.
HWND s_keyField = nullptr;
LRESULT s_keyBefore = 0;

HWND KeyFieldOf(HWND panel) {
    for (HWND child = ::GetWindow(panel, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        char name[64] = {};
        ::GetClassNameA(child, name, sizeof name);
        if (std::string(name) == HOTKEY_CLASSA)
            return child;
    }
    return nullptr;
}

// What the user types into the panel before it is saved; undone afterwards, as the user would undo it.
void TypeInto(CToolbox* toolbox, CCommand* command) {
    const HWND panel = toolbox->GetSafeHwnd();
    if ((s_keyField = KeyFieldOf(panel)) != nullptr) {
        // The longest key a user can press there.
        s_keyBefore = ::SendMessageA(s_keyField, HKM_GETHOTKEY, 0, 0);
        ::SendMessageA(s_keyField, HKM_SETHOTKEY, MAKEWORD(VK_NEXT, HOTKEYF_CONTROL | HOTKEYF_SHIFT | HOTKEYF_ALT), 0);
        Pump(100);
    }
    if (auto* record = dynamic_cast<CRecordToolbox*>(toolbox); record && command->GetRecordSettings()) {
        // Other sound channels, saved under a name typed into the panel's "Save As..." box (a preset of that
        // name the user keeps is only chosen).
        CRecordSettings* settings = command->GetRecordSettings();
        s_presetBefore = settings->GetCurrentPresetName();
        s_channelsBefore = settings->GetAudioChannels();
        s_presetAdded = !settings->GetPresets().count(kLongPresetName);
        if (s_presetAdded) {
            settings->SetAudioChannels(s_channelsBefore == 2 ? 1 : 2);
            record->UpdatePreset();
            Pump(100);
            const UINT_PTR timer = ::SetTimer(nullptr, 0, 100, &AnswerSaveBox);
            ClickControl(panel, kPresetSaveButton);
            Pump(1500);
            ::KillTimer(nullptr, timer);
        } else {
            settings->SetCurrentPreset(kLongPresetName);
            record->UpdatePreset();
            Pump(100);
        }
    } else if (toolbox->GetToolboxID() == kCaptionsPanel) {
        ClickControl(panel, kKeywordAddButton);
        Pump(300);
        Type(kKeyword);
        Pump(300);
    }
}

void UndoTyping(CToolbox* toolbox, CCommand* command) {
    if (s_keyField && ::IsWindow(s_keyField))
        ::SendMessageA(s_keyField, HKM_SETHOTKEY, static_cast<WPARAM>(s_keyBefore), 0);
    s_keyField = nullptr;
    if (auto* panel = dynamic_cast<CRecordToolbox*>(toolbox)) {
        CRecordSettings* record = command->GetRecordSettings();
        if (record && record->GetCurrentPresetName() == kLongPresetName) {
            if (s_presetAdded)
                record->DeletePreset();
            record->SetAudioChannels(s_channelsBefore);
            record->SetCurrentPreset(s_presetBefore);
            panel->UpdatePreset();
        }
    } else if (toolbox->GetToolboxID() == kCaptionsPanel) {
        ClickControl(toolbox->GetSafeHwnd(), kKeywordDeleteButton);
        Pump(300);
    }
}

void ShootPanels(Album& album, CCommand* command) {
    s_album = &album;
    if (CVideoWnd* video = command->GetVideoWnd())
        Shoot(album, video->GetSafeHwnd(), "Telvio video window");
    CCommandShowSidePanelMsg side(1);
    command->Receive(&side);
    Pump(300);
    if (CBigRemote* remote = command->GetBigRemote(); remote && remote->IsWindowVisible())
        Shoot(album, remote->GetSafeHwnd(), "Telvio remote");
    if (CMiniRemote* mini = command->GetMiniRemote(); mini && mini->GetSafeHwnd()) {
        const bool shown = mini->IsWindowVisible() != FALSE;
        mini->ShowWindow(SW_SHOWNOACTIVATE);
        Pump(200);
        Shoot(album, mini->GetSafeHwnd(), "Telvio mini remote");
        if (!shown)
            mini->ShowWindow(SW_HIDE);
    }
    if (CSidePanel* panel = command->GetSidePanel(); panel && panel->IsWindowVisible()) {
        Shoot(album, panel->GetSafeHwnd(), "Telvio side panel");
        NoteTemplate(album, panel);
    }
    for (const auto& toolbox : command->GetToolboxes()) {
        const int id = toolbox->GetToolboxID();
        CToolboxShowMsg show(id, 1);
        command->Receive(&show);
        Pump(400);
        if (toolbox->GetSafeHwnd() && toolbox->IsWindowVisible()) {
            toolbox->SetWindowPos(nullptr, 40, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            Pump(100);
            TypeInto(toolbox.get(), command);
            Shoot(album, toolbox->GetSafeHwnd(),
                  FileName("Telvio panel " + std::to_string(id) + " " + static_cast<LPCSTR>(toolbox->GetTitle())));
            NoteTemplate(album, toolbox.get());
            UndoTyping(toolbox.get(), command);
        }
        CToolboxShowMsg hide(id, 0);
        command->Receive(&hide);
        Pump(100);
    }
    if (CRecordSettings* record = command->GetRecordSettings())
        ModalShot<CMPEG2Toolbox>::While(album, "Telvio MPEG-2 settings",
                                        [&] { CMPEG2Toolbox dialog(command, record); });
    if (CEPGToolbox* guide = command->GetEPGToolbox(); guide && guide->GetSafeHwnd()) {
        CToolboxShowMsg show(guide->GetToolboxID(), 1);
        command->Receive(&show);
        Pump(300);
        ModalShot<CEPGPrintToolbox>::While(album, "Telvio guide print", [&] { guide->OnClickPrint(); });
        CToolboxShowMsg hide(guide->GetToolboxID(), 0);
        command->Receive(&hide);
    }
    // The channel password's dialogs, as the channel list opens them over the program's own password.
    if (CTVSettings* tv = command->GetTVSettings()) {
        CPassword* password = tv->GetPassword();
        ModalShot<CChangePasswordDlg>::While(album, "Telvio password set", [&] {
            CChangePasswordDlg dialog(nullptr, CChangePasswordDlg::kTitleSet, password, true);
        });
        ModalShot<CChangePasswordDlg>::While(album, "Telvio password change", [&] {
            CChangePasswordDlg dialog(nullptr, CChangePasswordDlg::kTitleChange, password, true);
        });
        ModalShot<CVerifyPasswordDlg>::While(album, "Telvio password", [&] {
            CVerifyPasswordDlg dialog(nullptr, CVerifyPasswordDlg::kTitle, password);
        });
    }
    CCommandShowSidePanelMsg noSide(0);
    command->Receive(&noSide);
    Pump(100);
}

// The main program starts the setup wizard on a prefix where it never ran and waits for its user; for the
// pictures the wizard counts as run, and the prefix is left as it was found.
class WizardCountedAsRun {
public:
    WizardCountedAsRun() {
        if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr) !=
            ERROR_SUCCESS)
            return;
        DWORD size = sizeof m_old;
        m_had = ::RegQueryValueExA(m_key, "AlreadyRun", nullptr, &m_type, m_old, &size) == ERROR_SUCCESS;
        m_size = size;
        const BYTE ran = 1;
        ::RegSetValueExA(m_key, "AlreadyRun", 0, REG_BINARY, &ran, 1);
    }
    ~WizardCountedAsRun() {
        if (!m_key)
            return;
        if (m_had)
            ::RegSetValueExA(m_key, "AlreadyRun", 0, m_type, m_old, m_size);
        else
            ::RegDeleteValueA(m_key, "AlreadyRun");
        ::RegCloseKey(m_key);
    }

private:
    static constexpr char kKey[] = "Software\\Vorkel\\Telvio\\Tuneway";
    HKEY m_key = nullptr;
    bool m_had = false;
    DWORD m_type = REG_BINARY, m_size = 0;
    BYTE m_old[16] = {};
};

} // namespace

bool ShootMainProgram(Album (&albums)[2], const char* const (&looks)[2], std::string* error) {
    // The program's own resources are those of its executable, not the gallery's.
    CResourceManager table;
    table.UnloadAllDLLs();
    table.UnloadDLL(0);
    HMODULE own = ::LoadLibraryExA("Z:" TELVIO_OWN_RESOURCES_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!own) {
        *error = "the main program's resources (" TELVIO_OWN_RESOURCES_PATH ") do not load";
        return false;
    }
    AfxSetResourceHandle(own);
    WizardCountedAsRun wizard;
    // The card with time shift, so that its panels, its bar and the side panel exist to be shown too.
    telvio::sim::SetMachineConfigForTesting(telvio::sim::MachineConfig::TimeShift());
    // The program finds its libraries and settings beside its executable: this process stands in for it.
    telvio::win32::SetExecutableWindowsPathForTesting("C:\\Program Files\\Vorkel\\Telvio\\Telvio.exe");
    auto boxes = AnswerBoxes();
    auto app = std::make_unique<CKestoApp>();
    app->m_nCmdShow = SW_SHOWDEFAULT;
    const bool started = app->InitInstance() != FALSE;
    CCommand* command = started ? app->GetCommand() : nullptr;
    if (!command) {
        boxes.reset();
        telvio::win32::SetExecutableWindowsPathForTesting("");
        *error = "the main program did not start";
        return false;
    }
    Pump(1000);
    for (int i = 0; i < 2; ++i) {
        if (command->GetLookName() != looks[i]) {
            CCommandNewLookMsg look(looks[i]);
            command->Receive(&look);
            Pump(500);
        }
        ShootPanels(albums[i], command);
    }
    s_album = nullptr;
    const HWND frame = command->GetSafeHwnd();
    ::PostMessageA(frame, WM_CLOSE, 0, 0);
    for (int i = 0; i < 200 && ::IsWindow(frame); ++i)
        Pump(20);
    boxes.reset();
    app->ExitInstance();
    app.reset();
    telvio::win32::SetExecutableWindowsPathForTesting("");
    return true;
}

} // namespace gallery
