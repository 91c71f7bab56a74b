// The open and save dialogs: a modal dialog with the drives of the prefix, the current folder's list (its
// folders, then the files the chosen filter matches), the name field and the filters. What the user enters
// goes through one check whether typed or scripted.
#include "shell/commdlg.h"
#include "shell/testhooks_filedlg.h"

#include "commdlg_error.h"

#include "user/winuser.h"
#include "win32/errors.h"
#include "win32/file.h"
#include "win32/handles.h"
#include "win32/paths.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using telvio::shell::FileDialogAnswer;
using telvio::shell::FileDialogShown;
using telvio::shell::FileNameCheck;
using telvio::shell::FileNameVerdict;

// Controls of the dialog.
constexpr WORD kDrives = 1137, kFolderText = 1091, kList = 1120, kName = 1152, kTypes = 1136, kReadOnly = 1040;
// Posted by a scripted dialog to itself, once per answer, so that each answer is handled in a
// message of its own.
constexpr UINT kNextAnswer = WM_APP + 0x31;

// The answers still to be typed and the records of the dialogs shown. One instance serves the
// whole process, and `lock` guards both containers.
struct Script {
    std::mutex lock;
    std::deque<FileDialogAnswer> answers;
    std::vector<FileDialogShown> shown;
};

Script& Shared() {
    static Script s;
    return s;
}

// Takes the oldest answer off the queue. An empty result means the script is used up, which
// TakeNextAnswer turns into a cancel.
std::optional<FileDialogAnswer> NextAnswer() {
    std::lock_guard<std::mutex> guard(Shared().lock);
    if (Shared().answers.empty())
        return std::nullopt;
    FileDialogAnswer answer = Shared().answers.front();
    Shared().answers.pop_front();
    return answer;
}

// Asked once, when a FileDialog is constructed: answers queued later do not turn a dialog that
// waits for a user into a scripted one.
bool HasAnswers() {
    std::lock_guard<std::mutex> guard(Shared().lock);
    return !Shared().answers.empty();
}

std::string Lower(std::string s) {
    // The cast matters for bytes above 127: tolower is undefined for the negative values a signed
    // char would pass.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // A missing path yields INVALID_FILE_ATTRIBUTES, which has the directory bit set as well, so
    // it must be ruled out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string RootOf(char drive) {
    return std::string(1, drive) + ":\\";
}

bool DriveExists(char drive) {
    // Lower-case letters fail here, so callers convert first. The range also keeps the shift below
    // within 0 to 25: bit 0 is A, bit 2 is C.
    if (drive < 'A' || drive > 'Z')
        return false;
    return (GetLogicalDrives() >> (drive - 'A')) & 1;
}

// Case-insensitive match of a name against one pattern of * and ?.
bool Matches(const char* pattern, const char* name) {
    if (!*pattern)
        return !*name;
    // A star either ends here or swallows one more character. For "*.txt" against "a.txt" it
    // swallows the "a", then ends, and the rest matches letter by letter.
    if (*pattern == '*')
        return Matches(pattern + 1, name) || (*name && Matches(pattern, name + 1));
    if (!*name)
        return false;
    if (*pattern != '?' &&
        std::tolower(static_cast<unsigned char>(*pattern)) != std::tolower(static_cast<unsigned char>(*name)))
        return false;
    return Matches(pattern + 1, name + 1);
}

std::vector<std::string> SplitPatterns(const std::string& patterns) {
    std::vector<std::string> out;
    std::string one;
    // The added ';' flushes the last pattern. Blanks are dropped and empty pieces skipped, so
    // "*.txt; *.doc;" gives "*.txt" and "*.doc".
    for (char c : patterns + ";") {
        if (c == ';') {
            if (!one.empty())
                out.push_back(one);
            one.clear();
        } else if (c != ' ') {
            one += c;
        }
    }
    return out;
}

// The plain extension of a filter whose first pattern is "*.ext"; empty otherwise.
std::string ExtensionOfFilter(const std::string& patterns) {
    // Only the first pattern counts: "*.htm;*.html" gives "htm". "*.*" gives nothing because a
    // wildcard remains, and "*.tar.gz" gives nothing because of the second dot.
    const std::vector<std::string> list = SplitPatterns(patterns);
    if (list.empty() || list[0].size() < 3 || list[0].compare(0, 2, "*.") != 0)
        return {};
    const std::string ext = list[0].substr(2);
    return ext.find_first_of("*?.") == std::string::npos ? ext : std::string();
}

// The outcome of reading what the user entered.
struct Entry {
    // kInvalid is a malformed name; kOutside is a network name or a drive that does not exist
    // here. CheckFileName words its refusal by this difference.
    enum Kind { kInvalid, kOutside, kPath } kind = kInvalid;
    std::string path; // full, normalised: "C:\folder\name" or "C:\"
};

// A name, relative or full, against the current folder: "." and ".." resolved (never above the root), blanks
// and dots at the end of a part dropped. Only the prefix's drives are reachable; a network name is outside.
Entry Resolve(std::string text, const std::string& folder) {
    // Done first, so that the steps below need to look for backslashes alone.
    std::replace(text.begin(), text.end(), '/', '\\');
    for (char c : text) {
        // The colon is not in this set because a drive prefix may hold one; it is checked
        // separately below.
        if (static_cast<unsigned char>(c) < 32 || std::strchr("<>\"|*?", c))
            return {Entry::kInvalid, {}};
    }
    if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\')
        return {Entry::kOutside, text};
    // `folder` must be a full path such as "C:\Rec": its first character is the drive, and what
    // follows position 2 is the path on it.
    char drive = folder[0];
    std::string rest;
    if (text.size() >= 2 && text[1] == ':') {
        drive = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        rest = text.substr(2);
        if (rest.find(':') != std::string::npos)
            return {Entry::kInvalid, {}};
        // A drive without a leading backslash is relative. With the folder "C:\Rec", "C:a.txt"
        // becomes "\Rec\a.txt"; "D:a.txt" starts from the root of D, as no current folder is kept
        // for other drives. Doubled backslashes vanish when the parts are split.
        if (rest.empty() || rest[0] != '\\')
            rest = (drive == folder[0] ? folder.substr(2) : std::string("\\")) + "\\" + rest;
        if (!DriveExists(drive))
            return {Entry::kOutside, text};
    } else if (text.find(':') != std::string::npos) {
        // A colon anywhere but in second place makes the name invalid.
        return {Entry::kInvalid, {}};
    } else if (!text.empty() && text[0] == '\\') {
        rest = text;
    } else {
        rest = folder.substr(2) + "\\" + text;
    }
    std::vector<std::string> parts;
    std::string part;
    // The added backslash closes the last part. "\Rec\..\New. \a.txt" leaves the parts "New" and
    // "a.txt": ".." removes "Rec", and the dot and blank after "New" are trimmed.
    for (char c : rest + "\\") {
        if (c != '\\') {
            part += c;
            continue;
        }
        // The two tests at the end keep "." and ".." from being trimmed away before they are
        // interpreted.
        while (!part.empty() && (part.back() == ' ' || part.back() == '.') && part != "." && part != "..")
            part.pop_back();
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    std::string path = RootOf(drive);
    // The root already ends in a backslash, so separators go between parts only. With no parts the
    // result is the bare root, "C:\".
    for (size_t i = 0; i < parts.size(); ++i)
        path += (i ? "\\" : "") + parts[i];
    return {Entry::kPath, path};
}

// What a typed name means to the dialog: nothing, patterns to list, a folder to enter, a refusal or the chosen
// path. A save that would make a new file makes it and removes it again, so that an unwritable name is refused
// here; the question about replacing a file is left to the caller, who has the user.
FileNameVerdict CheckFileName(std::string text, const FileNameCheck& dialog) {
    using V = FileNameVerdict;
    while (!text.empty() && text.front() == ' ')
        text.erase(text.begin());
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    // Blanks alone count as nothing typed, and the dialog simply stays open.
    if (text.empty())
        return {V::kNothing, {}};
    // Patterns typed as a name list those files.
    if (text.find_first_of("*?") != std::string::npos && text.find_first_of("\\/:") == std::string::npos)
        return {V::kPatterns, text};
    const Entry entry = Resolve(text, dialog.folder);
    if (entry.kind == Entry::kInvalid)
        return {V::kRefused, text + "\nThe file name is not valid."};
    if (entry.kind == Entry::kOutside)
        return {V::kRefused, text + "\nThe path is on no drive of this computer. Check the path and try again."};
    // Asked before an extension is added, so typing "Rec" enters a folder of that name instead of
    // choosing "Rec.txt".
    if (IsFolder(entry.path))
        return {V::kFolder, entry.path};
    std::string path = entry.path;
    const size_t slash = path.rfind('\\');
    // A file in the root has its slash at position 2, and the root must keep it: "C:\a.txt" gives
    // "C:\", while "C:\Rec\a.txt" gives "C:\Rec".
    const std::string folder = path.substr(0, slash == 2 ? 3 : slash);
    std::string name = path.substr(slash + 1);
    // Only a name without a dot gets an extension, and the filter's goes before the default. With
    // default "txt" and filter "*.log", "notes" becomes "notes.log"; under "*.*" it becomes
    // "notes.txt"; "notes.v2" stays as it is.
    if (name.find('.') == std::string::npos && !dialog.defaultExtension.empty()) {
        const bool known = dialog.filter >= 0 && static_cast<size_t>(dialog.filter) < dialog.filters.size();
        const std::string ofFilter =
            known ? ExtensionOfFilter(dialog.filters[static_cast<size_t>(dialog.filter)].second) : std::string();
        name += "." + (ofFilter.empty() ? dialog.defaultExtension : ofFilter);
        path = path.substr(0, slash + 1) + name;
    }
    // A name in a folder that does not exist is never given back, whatever the flags.
    if (!IsFolder(folder))
        return {V::kRefused, path + "\nThe folder does not exist. Check the path and try again."};
    // Read from the path with its extension, which may name a different file from the one typed.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // Without OFN_FILEMUSTEXIST an open dialog may give back a path that does not exist, so its
    // caller still has to expect a failed open.
    if (!dialog.save && !exists && (dialog.flags & OFN_FILEMUSTEXIST))
        return {V::kRefused, name + "\nFile not found. Check the file name and try again."};
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) && (dialog.flags & OFN_NOREADONLYRETURN))
        return {V::kRefused, path + "\nThis file is set to read-only. Try again with a different file name."};
    if (dialog.save && !exists && !(dialog.flags & OFN_NOTESTFILECREATE)) {
        // CREATE_NEW fails if the file has appeared since the attributes were read, so this test
        // neither empties an existing file nor goes on to delete one.
        HANDLE test = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (test == INVALID_HANDLE_VALUE)
            return {V::kRefused, path + "\nThe file cannot be made here. Check that the drive is writable."};
        CloseHandle(test);
        DeleteFileA(path.c_str());
    }
    // The third member asks for the overwrite question: a save over an existing file with
    // OFN_OVERWRITEPROMPT. Without that flag the path is given back unasked.
    return {V::kChosen, path, dialog.save && exists && (dialog.flags & OFN_OVERWRITEPROMPT) != 0};
}

// The dialog opens centred over its owner when that shows, else on the work area, and inside the work area.
void CentreOverOwner(HWND dialog) {
    HWND owner = GetWindow(dialog, GW_OWNER);
    if (owner && (!IsWindowVisible(owner) || IsIconic(owner)))
        owner = nullptr;
    MONITORINFO info{};
    // GetMonitorInfoA requires cbSize to be set before the call.
    info.cbSize = sizeof info;
    GetMonitorInfoA(MonitorFromWindow(owner ? owner : dialog, MONITOR_DEFAULTTOPRIMARY), &info);
    const RECT area = info.rcWork;
    RECT around = area;
    if (owner)
        GetWindowRect(owner, &around);
    RECT self{};
    GetWindowRect(dialog, &self);
    const int width = self.right - self.left;
    const int height = self.bottom - self.top;
    int x = (around.left + around.right) / 2 - width / 2;
    int y = (around.top + around.bottom) / 2 - height / 2;
    // Clamped to the right edge first and the left edge last, so a dialog wider than the area
    // keeps its left side visible. With an area of 0 to 800, a width of 280 and an owner at 700 to
    // 900, x goes from 660 to 520.
    x = std::max<int>(area.left, std::min<int>(x, area.right - width));
    y = std::max<int>(area.top, std::min<int>(y, area.bottom - height));
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// One showing of a dialog. The constructor reads the caller's record, Run shows the window and
// blocks, Proc routes messages to the object, Accept decides whether the entry ends the dialog,
// and Answer writes the result. The caller's record is written in Answer alone, so cancelling
// leaves it untouched.
class FileDialog {
public:
    FileDialog(LPOPENFILENAMEA ofn, bool save) : m_ofn(ofn), m_save(save) {
        // The filter text is pairs of strings closed by an empty one: "Text\0*.txt\0All\0*.*\0\0"
        // gives two filters. If the last text has no patterns it is kept with empty ones, and the
        // position stays on the terminator so that the loop ends there.
        for (const char* at = ofn->lpstrFilter; at && *at;) {
            std::string text = at;
            at += text.size() + 1;
            std::string patterns = *at ? at : "";
            at += *at ? patterns.size() + 1 : 0;
            m_filters.emplace_back(text, patterns);
        }
        // The record counts filters from 1 and m_filter from 0. An index of 0 or beyond the list
        // selects the first filter.
        m_filter = ofn->nFilterIndex >= 1 && ofn->nFilterIndex <= m_filters.size()
                       ? static_cast<int>(ofn->nFilterIndex) - 1
                       : 0;
        m_title = ofn->lpstrTitle && *ofn->lpstrTitle ? ofn->lpstrTitle : (save ? "Save As" : "Open");
        m_defExt = ofn->lpstrDefExt ? ofn->lpstrDefExt : "";
        StartFolderAndName();
        m_scripted = HasAnswers();
    }

    BOOL Run() {
        std::vector<BYTE> t = Template();
        // Returns after EndDialog. The object travels as the creation parameter, and Proc picks it
        // up in WM_INITDIALOG; it must outlive the call, as must the template bytes.
        const INT_PTR result =
            DialogBoxIndirectParamA(nullptr, reinterpret_cast<LPCDLGTEMPLATEA>(t.data()), m_ofn->hwndOwner,
                                    &FileDialog::Proc, reinterpret_cast<LPARAM>(this));
        if (result == -1) {
            telvio::shell::CommDlgErrorOfThread() = CDERR_INITIALIZATION;
            return FALSE;
        }
        // After a cancel the thread's error is still the 0 that Show stored, which lets the caller
        // tell it from a failure.
        if (result != IDOK)
            return FALSE;
        return Answer();
    }

private:
    // The folder the dialog opens in, and the name it shows.
    void StartFolderAndName() {
        // The folder inside lpstrFile is preferred, then lpstrInitialDir, then the current
        // directory, then "C:\". If the folder in lpstrFile cannot be used, its whole text stays
        // in the name field, so that pressing OK reports the problem or resolves it.
        std::string given = m_ofn->lpstrFile ? m_ofn->lpstrFile : "";
        std::replace(given.begin(), given.end(), '/', '\\');
        const size_t slash = given.rfind('\\');
        const std::string givenFolder = slash == std::string::npos ? std::string() : given.substr(0, slash + 1);
        // Accepts a full path on an existing drive: a relative folder such as "Rec\" fails the
        // colon test. The length is checked before characters are looked at.
        auto usable = [](const std::string& folder) {
            return folder.size() >= 3 && folder[1] == ':' &&
                   DriveExists(static_cast<char>(std::toupper(static_cast<unsigned char>(folder[0])))) &&
                   IsFolder(folder);
        };
        std::string folder;
        if (!givenFolder.empty() && usable(givenFolder)) {
            folder = givenFolder;
            m_name = given.substr(slash + 1);
        } else {
            m_name = given;
            if (m_ofn->lpstrInitialDir && usable(m_ofn->lpstrInitialDir)) {
                folder = m_ofn->lpstrInitialDir;
            } else {
                char current[MAX_PATH] = {};
                if (GetCurrentDirectoryA(MAX_PATH, current) && usable(current))
                    folder = current;
                else
                    folder = "C:\\";
            }
        }
        // Brings the folder into the one form the rest of the class relies on: "c:\Rec\" becomes
        // "C:\Rec", with an upper-case drive and no backslash at the end except for a root.
        const Entry entry = Resolve(folder, "C:\\");
        m_folder = entry.kind == Entry::kPath ? entry.path : "C:\\";
    }

    // Builds the dialog template in memory: a header, then one record per control, in
    // little-endian words. The style has no DS_SETFONT, so no font fields follow the title; adding
    // that style would require them.
    std::vector<BYTE> Template() const {
        std::vector<BYTE> t;
        auto word = [&](WORD w) {
            t.push_back(static_cast<BYTE>(w & 0xFF));
            t.push_back(static_cast<BYTE>(w >> 8));
        };
        auto dword = [&](DWORD d) {
            word(static_cast<WORD>(d & 0xFFFF));
            word(static_cast<WORD>(d >> 16));
        };
        auto text = [&](const std::string& s) {
            // Each byte becomes one 16-bit unit. The cast to BYTE stops bytes above 127 from being
            // sign-extended into the upper half.
            for (char c : s)
                word(static_cast<BYTE>(c));
            word(0);
        };
        struct Item {
            const char* cls;
            std::string title;
            WORD id;
            DWORD style;
            short x, y, cx, cy;
        };
        std::vector<Item> items = {
            {"STATIC", "Look &in:", 0xFFFF, SS_LEFT, 7, 8, 40, 8},
            {"COMBOBOX", "", kDrives, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 50, 6, 150, 100},
            {"STATIC", "", kFolderText, SS_LEFT, 7, 22, 266, 8},
            {"LISTBOX", "", kList, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP, 7, 34, 266, 80},
            {"STATIC", "File &name:", 0xFFFF, SS_LEFT, 7, 122, 50, 8},
            {"EDIT", "", kName, ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 60, 120, 150, 12},
            {"STATIC", m_save ? "Save as &type:" : "Files of &type:", 0xFFFF, SS_LEFT, 7, 138, 50, 8},
            {"COMBOBOX", "", kTypes, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 60, 136, 150, 80},
            {"BUTTON", m_save ? "&Save" : "&Open", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 218, 119, 55, 14},
            {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 218, 135, 55, 14},
        };
        // Save dialogs have no read-only box, nor do open dialogs whose caller passed
        // OFN_HIDEREADONLY.
        if (!m_save && !(m_ofn->Flags & OFN_HIDEREADONLY))
            items.push_back(
                {"BUTTON", "Open as &read-only", kReadOnly, BS_AUTOCHECKBOX | WS_TABSTOP, 60, 152, 100, 10});
        dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
        dword(0);
        // Written after the optional check box has been added, because the count must match the
        // records that follow.
        word(static_cast<WORD>(items.size()));
        word(0), word(0), word(280), word(168);
        word(0); // no menu
        word(0); // the dialog class
        text(m_title);
        for (const Item& i : items) {
            // A control's record must start on a 4-byte boundary. The texts before it may end on
            // an odd word, for example at byte 46, and two zero bytes then bring it to 48.
            while (t.size() % 4)
                t.push_back(0);
            dword(WS_CHILD | WS_VISIBLE | i.style);
            dword(0);
            word(static_cast<WORD>(i.x)), word(static_cast<WORD>(i.y)), word(static_cast<WORD>(i.cx)),
                word(static_cast<WORD>(i.cy));
            word(i.id);
            text(i.cls);
            text(i.title);
            word(0); // no creation data
        }
        return t;
    }

    static INT_PTR CALLBACK Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
        // Null until WM_INITDIALOG stores the object. Messages that arrive earlier are left to the
        // default handling by the test below.
        auto* self = reinterpret_cast<FileDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
        if (msg == WM_INITDIALOG) {
            self = reinterpret_cast<FileDialog*>(lParam);
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            self->Init(dialog);
            CentreOverOwner(dialog);
            return TRUE;
        }
        if (!self)
            return FALSE;
        switch (msg) {
        case kNextAnswer:
            self->TakeNextAnswer();
            return TRUE;
        case WM_COMMAND:
            return self->Command(LOWORD(wParam), HIWORD(wParam));
        default:
            return FALSE;
        }
    }

    void Init(HWND dialog) {
        m_dialog = dialog;
        // One look at the drives for the whole list: each look checks every drive's folder.
        const DWORD drives = GetLogicalDrives();
        for (char drive = 'A'; drive <= 'Z'; ++drive) {
            if ((drives >> (drive - 'A')) & 1) {
                SendDlgItemMessageA(dialog, kDrives, CB_ADDSTRING, 0,
                                    reinterpret_cast<LPARAM>((std::string(1, drive) + ":").c_str()));
                // Runs parallel to the drive box: entry i of the box is m_drives[i]. The box
                // therefore must not be given a sorting style.
                m_drives.push_back(drive);
            }
        }
        for (const auto& [text, patterns] : m_filters)
            SendDlgItemMessageA(dialog, kTypes, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        SendDlgItemMessageA(dialog, kTypes, CB_SETCURSEL, static_cast<WPARAM>(m_filter), 0);
        if (!m_save && (m_ofn->Flags & OFN_READONLY))
            CheckDlgButton(dialog, kReadOnly, BST_CHECKED);
        SetDlgItemTextA(dialog, kName, m_name.c_str());
        // Needs m_dialog, the drive list and the filter selection set above, and fills m_listed,
        // which the record below copies.
        Enter(m_folder);

        FileDialogShown shown;
        shown.save = m_save;
        shown.owner = m_ofn->hwndOwner;
        shown.title = m_title;
        shown.folder = m_folder;
        shown.name = m_name;
        shown.filters = m_filters;
        shown.filterIndex = m_filter + 1;
        shown.defaultExtension = m_defExt;
        shown.flags = m_ofn->Flags;
        shown.listed = m_listed;
        {
            std::lock_guard<std::mutex> guard(Shared().lock);
            Shared().shown.push_back(shown);
            // Taken under the same lock as the push, so the index belongs to this dialog even if
            // another thread shows one too. Log uses it to add messages.
            m_record = Shared().shown.size() - 1;
        }
        SetFocus(GetDlgItem(dialog, kName));
        // Posted, not handled here, so the first answer is taken after the initialisation has
        // returned.
        if (m_scripted)
            PostMessageA(dialog, kNextAnswer, 0, 0);
    }

    // Shows a folder: its path, its drive, its folders and the files of the filter (or of typed patterns).
    void Enter(const std::string& folder) {
        // Init passes m_folder itself, and assigning a string to itself leaves it unchanged.
        m_folder = folder;
        SetDlgItemTextA(m_dialog, kFolderText, m_folder.c_str());
        const auto at = std::find(m_drives.begin(), m_drives.end(), m_folder[0]);
        // An index of -1 clears the selection when the folder's drive is not in the box.
        SendDlgItemMessageA(m_dialog, kDrives, CB_SETCURSEL,
                            at == m_drives.end() ? static_cast<WPARAM>(-1) : static_cast<WPARAM>(at - m_drives.begin()),
                            0);
        List();
    }

    void List() {
        // Typed patterns go before the chosen filter and survive a change of folder; picking a
        // filter clears them. With neither, all files are listed.
        const std::vector<std::string> patterns =
            SplitPatterns(!m_typedPatterns.empty() ? m_typedPatterns
                          : m_filters.empty()      ? std::string("*.*")
                                                   : m_filters[static_cast<size_t>(m_filter)].second);
        std::vector<std::string> folders, files;
        WIN32_FIND_DATAA found{};
        // A root already ends in a backslash: "C:\" gives "C:\*", and "C:\Rec" gives "C:\Rec\*".
        const std::string all = m_folder + (m_folder.back() == '\\' ? "*" : "\\*");
        HANDLE find = FindFirstFileA(all.c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = found.cFileName;
                if (name == "." || name == "..")
                    continue;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    folders.push_back(name);
                    continue;
                }
                for (const std::string& p : patterns) {
                    // "*.*" matches names without a dot too.
                    if (p == "*.*" || Matches(p.c_str(), name.c_str())) {
                        files.push_back(name);
                        // A file that matches two patterns is listed once.
                        break;
                    }
                }
            } while (FindNextFileA(find, &found));
            FindClose(find);
        }
        const auto byName = [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); };
        std::sort(folders.begin(), folders.end(), byName);
        std::sort(files.begin(), files.end(), byName);
        m_listed.clear();
        // A root is exactly 3 characters long and has no parent to offer.
        if (m_folder.size() > 3)
            m_listed.emplace_back("[..]");
        for (const std::string& f : folders)
            m_listed.push_back("[" + f + "]");
        m_listed.insert(m_listed.end(), files.begin(), files.end());
        SendDlgItemMessageA(m_dialog, kList, LB_RESETCONTENT, 0, 0);
        // The box must show the items in the order of m_listed, since Command looks a selection up
        // there by its index. A sorting style would break that.
        for (const std::string& item : m_listed)
            SendDlgItemMessageA(m_dialog, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    }

    BOOL Command(WORD id, WORD code) {
        switch (id) {
        case IDOK:
            if (code == 0 || code == BN_CLICKED)
                Accept();
            return TRUE;
        case IDCANCEL:
            EndDialog(m_dialog, IDCANCEL);
            return TRUE;
        case kTypes:
            if (code == CBN_SELCHANGE) {
                const LRESULT chosen = SendDlgItemMessageA(m_dialog, kTypes, CB_GETCURSEL, 0, 0);
                // CB_GETCURSEL answers -1 when nothing is selected, so the sign is tested before
                // the cast to size_t.
                if (chosen >= 0 && static_cast<size_t>(chosen) < m_filters.size()) {
                    m_filter = static_cast<int>(chosen);
                    // List would otherwise go on using the typed patterns and ignore the new
                    // filter.
                    m_typedPatterns.clear();
                    List();
                }
            }
            return TRUE;
        case kDrives:
            if (code == CBN_SELCHANGE) {
                const LRESULT chosen = SendDlgItemMessageA(m_dialog, kDrives, CB_GETCURSEL, 0, 0);
                if (chosen >= 0 && static_cast<size_t>(chosen) < m_drives.size()) {
                    const std::string root = RootOf(m_drives[static_cast<size_t>(chosen)]);
                    // A drive letter can be present while its root cannot be read, so the root is
                    // tested before it is entered.
                    if (IsFolder(root))
                        Enter(root);
                    else
                        Refuse(root + "\nThe drive is not ready.");
                }
            }
            return TRUE;
        case kList:
            if (code == LBN_SELCHANGE || code == LBN_DBLCLK) {
                const LRESULT at = SendDlgItemMessageA(m_dialog, kList, LB_GETCURSEL, 0, 0);
                if (at < 0 || static_cast<size_t>(at) >= m_listed.size())
                    return TRUE;
                const std::string item = m_listed[static_cast<size_t>(at)];
                const bool folder = item.size() > 2 && item.front() == '[' && item.back() == ']';
                if (!folder)
                    SetDlgItemTextA(m_dialog, kName, item.c_str());
                if (code == LBN_DBLCLK) {
                    if (folder) {
                        // The brackets are cut off and the rest resolved like a typed name: "[..]"
                        // in "C:\Rec" leads to "C:\". The folder is checked again because it may
                        // have gone since it was listed.
                        const Entry entry = Resolve(item.substr(1, item.size() - 2), m_folder);
                        if (entry.kind == Entry::kPath && IsFolder(entry.path))
                            Enter(entry.path);
                    } else {
                        Accept();
                    }
                }
            }
            return TRUE;
        default:
            return FALSE;
        }
    }

    // Plays one scripted answer as if the user had typed it. A cancel answer and an exhausted
    // script both end the dialog with IDCANCEL.
    void TakeNextAnswer() {
        const std::optional<FileDialogAnswer> answer = NextAnswer();
        if (!answer || !answer->ok) {
            EndDialog(m_dialog, IDCANCEL);
            return;
        }
        // Kept for Ask, which reads `replace` when the overwrite question comes up during Accept.
        m_answer = *answer;
        if (answer->filterIndex >= 1 && static_cast<size_t>(answer->filterIndex) <= m_filters.size()) {
            SendDlgItemMessageA(m_dialog, kTypes, CB_SETCURSEL, static_cast<WPARAM>(answer->filterIndex - 1), 0);
            // CB_SETCURSEL does not send CBN_SELCHANGE, so the handler is called directly to
            // switch the filter and rebuild the list.
            Command(kTypes, CBN_SELCHANGE);
        }
        SetDlgItemTextA(m_dialog, kName, answer->name.c_str());
        // The dialog is still open, so the next answer gets its turn. Each round uses up one
        // answer, and the chain ends at the latest when none is left.
        if (!Accept())
            PostMessageA(m_dialog, kNextAnswer, 0, 0);
    }

    // A refusal: shown to the user, or logged for the script.
    void Refuse(const std::string& text) {
        // A scripted dialog must not open a message box, which would wait for a user who is not
        // there.
        if (m_scripted) {
            Log(text);
            return;
        }
        MessageBoxA(m_dialog, text.c_str(), m_title.c_str(), MB_OK | MB_ICONWARNING);
    }

    bool Ask(const std::string& text) {
        if (m_scripted) {
            Log(text);
            // A `false` makes Accept report that the dialog goes on, so the next scripted answer
            // is taken.
            return m_answer.replace;
        }
        return MessageBoxA(m_dialog, text.c_str(), m_title.c_str(), MB_YESNO | MB_ICONWARNING) == IDYES;
    }

    void Log(const std::string& text) {
        std::lock_guard<std::mutex> guard(Shared().lock);
        // The records may have been cleared while this dialog is open, so the index is checked
        // before use.
        if (m_record < Shared().shown.size())
            Shared().shown[m_record].messages.push_back(text);
    }

    // Checks what the name field holds; true when the dialog ended with it.
    bool Accept() {
        char typed[1024] = {};
        // Holds at most 1023 characters and the terminator; a longer entry is cut.
        GetDlgItemTextA(m_dialog, kName, typed, sizeof typed);
        FileNameCheck check;
        check.save = m_save;
        check.flags = m_ofn->Flags;
        check.filters = m_filters;
        check.filter = m_filter;
        check.defaultExtension = m_defExt;
        check.folder = m_folder;
        // The check works on a copy of the dialog's state and opens no window, so messages and
        // questions are left to the code below.
        const FileNameVerdict verdict = CheckFileName(typed, check);
        switch (verdict.kind) {
        case FileNameVerdict::kNothing:
            return false;
        case FileNameVerdict::kPatterns:
            m_typedPatterns = verdict.text;
            List();
            return false;
        case FileNameVerdict::kRefused:
            Refuse(verdict.text);
            return false;
        case FileNameVerdict::kFolder:
            Enter(verdict.text);
            // Emptied because the name has been used: a second OK would otherwise resolve it again
            // inside the folder just entered.
            SetDlgItemTextA(m_dialog, kName, "");
            return false;
        case FileNameVerdict::kChosen:
            break;
        }
        if (verdict.askReplace && !Ask(verdict.text + " already exists.\nDo you want to replace it?"))
            return false;
        m_chosen = verdict.text;
        // Read while the window still exists. Answer runs after the modal loop has ended and can
        // rely only on members.
        m_readOnly = !m_save && IsDlgButtonChecked(m_dialog, kReadOnly) == BST_CHECKED;
        EndDialog(m_dialog, IDOK);
        return true;
    }

    BOOL Answer() {
        const std::string& path = m_chosen;
        // The terminator needs a place too: "C:\Rec\a.txt" has 12 characters and needs nMaxFile of
        // 13 or more.
        if (path.size() + 1 > m_ofn->nMaxFile) {
            if (m_ofn->nMaxFile >= 2) {
                // The needed size goes into the first two bytes of the caller's buffer, capped at
                // 0xFFFF to fit. A buffer under 2 bytes has no room for it and is left alone.
                const WORD needed = static_cast<WORD>(std::min<size_t>(path.size() + 1, 0xFFFF));
                std::memcpy(m_ofn->lpstrFile, &needed, sizeof needed);
            }
            telvio::shell::CommDlgErrorOfThread() = FNERR_BUFFERTOOSMALL;
            return FALSE;
        }
        std::memcpy(m_ofn->lpstrFile, path.c_str(), path.size() + 1);
        const size_t slash = path.rfind('\\');
        const std::string name = path.substr(slash + 1);
        const size_t dot = name.rfind('.');
        m_ofn->nFileOffset = static_cast<WORD>(slash + 1);
        // For "C:\Rec\a.txt" the slash is at 6, so the name starts at 7; the dot is at 1 within
        // the name, so the extension starts at 9. Without a dot the offset points at the
        // terminator.
        m_ofn->nFileExtension = static_cast<WORD>(dot == std::string::npos ? path.size() : slash + 1 + dot + 1);
        if (m_ofn->lpstrFileTitle && m_ofn->nMaxFileTitle > 0) {
            // A title longer than its buffer is cut to leave room for the terminator, without an
            // error.
            const size_t n = std::min<size_t>(name.size(), m_ofn->nMaxFileTitle - 1);
            std::memcpy(m_ofn->lpstrFileTitle, name.c_str(), n);
            m_ofn->lpstrFileTitle[n] = 0;
        }
        if (!m_filters.empty())
            m_ofn->nFilterIndex = static_cast<DWORD>(m_filter + 1);
        const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        // Flags the caller passed in must not be taken for results. A save dialog has no read-only
        // box, so there OFN_READONLY stays as given.
        m_ofn->Flags &= ~static_cast<DWORD>(OFN_EXTENSIONDIFFERENT | (m_save ? 0 : OFN_READONLY));
        // Case is ignored, so "A.TXT" does not differ from the default "txt". A name without an
        // extension does differ.
        if (!m_defExt.empty() && Lower(extension) != Lower(m_defExt))
            m_ofn->Flags |= OFN_EXTENSIONDIFFERENT;
        if (m_readOnly)
            m_ofn->Flags |= OFN_READONLY;
        return TRUE;
    }

    // Borrowed from the caller, who must keep the record and its buffers alive until Run returns.
    LPOPENFILENAMEA m_ofn;
    bool m_save;
    bool m_scripted = false;
    std::vector<std::pair<std::string, std::string>> m_filters;
    int m_filter = 0;
    std::string m_title, m_defExt, m_folder, m_name, m_typedPatterns, m_chosen;
    std::vector<char> m_drives;
    std::vector<std::string> m_listed;
    HWND m_dialog = nullptr;
    // The starting value is larger than any real index, so Log drops messages until Init has made
    // the record.
    size_t m_record = static_cast<size_t>(-1);
    FileDialogAnswer m_answer;
    bool m_readOnly = false;
};

BOOL Show(LPOPENFILENAMEA ofn, bool save) {
    telvio::shell::CommDlgErrorOfThread() = 0;
    // Checked before other members are read, since a record of another size may lay them out
    // differently.
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEA)) {
        telvio::shell::CommDlgErrorOfThread() = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
        telvio::shell::CommDlgErrorOfThread() = CDERR_INITIALIZATION;
        return FALSE;
    }
    // The constructor reads lpstrFile as a C string, so a terminator must lie within its nMaxFile
    // characters; otherwise the read would run past the buffer.
    if (std::memchr(ofn->lpstrFile, 0, ofn->nMaxFile) == nullptr) {
        telvio::shell::CommDlgErrorOfThread() = FNERR_INVALIDFILENAME;
        return FALSE;
    }
    FileDialog dialog(ofn, save);
    return dialog.Run();
}

} // namespace

BOOL GetOpenFileNameA(LPOPENFILENAMEA lpofn) {
    return Show(lpofn, false);
}

BOOL GetSaveFileNameA(LPOPENFILENAMEA lpofn) {
    return Show(lpofn, true);
}

namespace telvio::shell {

FileNameVerdict CheckFileNameForTesting(const std::string& typed, const FileNameCheck& dialog) {
    return CheckFileName(typed, dialog);
}

void ScriptFileDialogForTesting(const FileDialogAnswer& answer) {
    std::lock_guard<std::mutex> guard(Shared().lock);
    Shared().answers.push_back(answer);
}

std::vector<FileDialogShown> FileDialogsShownForTesting() {
    std::lock_guard<std::mutex> guard(Shared().lock);
    // The copy is made while the lock is held, so the caller can go through it while other dialogs
    // add to the records.
    return Shared().shown;
}

void ResetFileDialogScriptsForTesting() {
    std::lock_guard<std::mutex> guard(Shared().lock);
    Shared().answers.clear();
    Shared().shown.clear();
}

} // namespace telvio::shell
