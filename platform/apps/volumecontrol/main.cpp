// The system's volume control, as far as the system relies on it. With "/r" it opens on its recording view
// ("Recording Control"): a column for each line the sound card can record from, its name over a "Select" box;
// the box checked is the line the mixer records (the recording destination's selector), and checking another
// selects that one alone. Without "/r" it shows the playback view ("Volume Control") with a "Mute" box a line.
// A change made elsewhere (the program's own selection) shows at once.
//
// Each start is counted under HKEY_CURRENT_USER "Software\Telvio Stand-ins\Volume Control" ("Starts",
// "Command Line"), and the named event "Telvio Volume Control Started" is set once that is written, so a
// caller that cannot keep the process handle can still wait for the start. Like the real one it then stays
// open until it is closed, or until the program that started it has ended.
#include <windows.h>

#include "desktop/desktop.h"
#include "mm/mmsystem.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kColumn = 96, kMargin = 12, kFirstBox = 100;
constexpr UINT_PTR kStarterTimer = 1;

struct Line {
    std::string name;
    DWORD control = 0; // the line's mute control (playback view)
};

struct View {
    bool recording = false;
    HMIXER mixer = nullptr;
    DWORD selector = 0; // the recording destination's selector control
    DWORD items = 0;
    std::vector<Line> lines;
    std::vector<HWND> boxes;
    pid_t starter = 0;
} g_view;

void CountStart(const std::string& commandLine) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Telvio Stand-ins\\Volume Control", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    DWORD starts = 0, size = sizeof(starts), type = 0;
    if (RegQueryValueExA(key, "Starts", nullptr, &type, reinterpret_cast<BYTE*>(&starts), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        starts = 0;
    ++starts;
    RegSetValueExA(key, "Starts", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&starts), sizeof(starts));
    RegSetValueExA(key, "Command Line", 0, REG_SZ, reinterpret_cast<const BYTE*>(commandLine.c_str()),
                   static_cast<DWORD>(commandLine.size() + 1));
    RegCloseKey(key);
}

HMIXEROBJ Mixer() {
    return reinterpret_cast<HMIXEROBJ>(g_view.mixer);
}

bool FindControl(DWORD lineId, DWORD type, MIXERCONTROLA* control) {
    MIXERLINECONTROLSA lc{};
    lc.cbStruct = sizeof lc;
    lc.dwLineID = lineId;
    lc.dwControlType = type;
    lc.cControls = 1;
    lc.cbmxctrl = sizeof *control;
    lc.pamxctrl = control;
    return mixerGetLineControlsA(Mixer(), &lc, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
           MMSYSERR_NOERROR;
}

// Reads (or with `set`, writes) a control's details: `items` entries of `each` bytes (one channel).
bool ControlDetails(DWORD control, DWORD items, void* entries, DWORD each, DWORD flags, bool set = false) {
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = control;
    details.cChannels = 1;
    details.cMultipleItems = items;
    details.cbDetails = each;
    details.paDetails = entries;
    const MMRESULT result = set ? mixerSetControlDetails(Mixer(), &details, MIXER_OBJECTF_HMIXER | flags)
                                : mixerGetControlDetailsA(Mixer(), &details, MIXER_OBJECTF_HMIXER | flags);
    return result == MMSYSERR_NOERROR;
}

// The lines of the view's destination: for the recording view the selector's items in its order, for the
// playback view the destination's sources.
void ReadLines() {
    MIXERCAPSA caps{};
    mixerGetDevCapsA(0, &caps, sizeof caps);
    const DWORD wanted = g_view.recording ? MIXERLINE_COMPONENTTYPE_DST_WAVEIN : MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    for (DWORD d = 0; d < caps.cDestinations; ++d) {
        MIXERLINEA dest{};
        dest.cbStruct = sizeof dest;
        dest.dwDestination = d;
        if (mixerGetLineInfoA(Mixer(), &dest, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION) !=
                MMSYSERR_NOERROR ||
            dest.dwComponentType != wanted)
            continue;
        if (g_view.recording) {
            MIXERCONTROLA selector{};
            selector.cbStruct = sizeof selector;
            if (!FindControl(dest.dwLineID, MIXERCONTROL_CONTROLTYPE_MUX, &selector) || selector.cMultipleItems == 0)
                return;
            g_view.selector = selector.dwControlID;
            g_view.items = selector.cMultipleItems;
            std::vector<MIXERCONTROLDETAILS_LISTTEXTA> texts(selector.cMultipleItems);
            if (!ControlDetails(selector.dwControlID, selector.cMultipleItems, texts.data(), sizeof texts[0],
                                MIXER_GETCONTROLDETAILSF_LISTTEXT))
                return;
            for (const auto& t : texts)
                g_view.lines.push_back({t.szName, 0});
        } else {
            for (DWORD s = 0; s < dest.cConnections; ++s) {
                MIXERLINEA source{};
                source.cbStruct = sizeof source;
                source.dwDestination = d;
                source.dwSource = s;
                if (mixerGetLineInfoA(Mixer(), &source, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) !=
                    MMSYSERR_NOERROR)
                    continue;
                MIXERCONTROLA mute{};
                mute.cbStruct = sizeof mute;
                g_view.lines.push_back(
                    {source.szName,
                     FindControl(source.dwLineID, MIXERCONTROL_CONTROLTYPE_MUTE, &mute) ? mute.dwControlID : 0});
            }
        }
        return;
    }
}

// The boxes as the mixer has them now.
void ShowState() {
    if (g_view.recording) {
        std::vector<MIXERCONTROLDETAILS_BOOLEAN> values(g_view.items);
        if (!ControlDetails(g_view.selector, g_view.items, values.data(), sizeof values[0],
                            MIXER_GETCONTROLDETAILSF_VALUE))
            return;
        for (std::size_t i = 0; i < g_view.boxes.size() && i < values.size(); ++i)
            SendMessageA(g_view.boxes[i], BM_SETCHECK, values[i].fValue ? BST_CHECKED : BST_UNCHECKED, 0);
        return;
    }
    for (std::size_t i = 0; i < g_view.boxes.size(); ++i) {
        MIXERCONTROLDETAILS_BOOLEAN value{};
        if (g_view.lines[i].control &&
            ControlDetails(g_view.lines[i].control, 0, &value, sizeof value, MIXER_GETCONTROLDETAILSF_VALUE))
            SendMessageA(g_view.boxes[i], BM_SETCHECK, value.fValue ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

// The user checked box `index`: that line alone is recorded, or the line's mute follows its box.
void Choose(std::size_t index) {
    if (g_view.recording) {
        std::vector<MIXERCONTROLDETAILS_BOOLEAN> values(g_view.items);
        values[index].fValue = 1;
        ControlDetails(g_view.selector, g_view.items, values.data(), sizeof values[0], MIXER_SETCONTROLDETAILSF_VALUE,
                       true);
    } else if (g_view.lines[index].control) {
        MIXERCONTROLDETAILS_BOOLEAN value{};
        value.fValue = SendMessageA(g_view.boxes[index], BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
        ControlDetails(g_view.lines[index].control, 0, &value, sizeof value, MIXER_SETCONTROLDETAILSF_VALUE, true);
    }
    ShowState();
}

void CreateColumns(HWND window) {
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    for (std::size_t i = 0; i < g_view.lines.size(); ++i) {
        const int x = kMargin + static_cast<int>(i) * kColumn;
        HWND name = CreateWindowExA(0, "STATIC", g_view.lines[i].name.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER, x,
                                    kMargin, kColumn - 8, 36, window, nullptr, nullptr, nullptr);
        HWND box =
            CreateWindowExA(0, "BUTTON", g_view.recording ? "Select" : "Mute",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, x + 8, kMargin + 48, kColumn - 16, 20,
                            window, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kFirstBox + i)), nullptr, nullptr);
        SendMessageA(name, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
        SendMessageA(box, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
        g_view.boxes.push_back(box);
    }
    if (g_view.lines.empty())
        CreateWindowExA(0, "STATIC", "There is no sound card to control.", WS_CHILD | WS_VISIBLE, kMargin, kMargin, 280,
                        20, window, nullptr, nullptr, nullptr);
}

LRESULT CALLBACK ControlProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam);
        if (HIWORD(wParam) == BN_CLICKED && id >= kFirstBox && id < kFirstBox + g_view.boxes.size())
            Choose(id - kFirstBox);
        return 0;
    }
    case MM_MIXM_CONTROL_CHANGE:
        ShowState();
        return 0;
    case WM_TIMER:
        if (wParam == kStarterTimer && ::getppid() != g_view.starter)
            DestroyWindow(hWnd); // the program that started it has ended
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hWnd, message, wParam, lParam);
    }
}

} // namespace

int main(int argc, char** argv) {
    // The starter is read first: read after the registry work, a starter that had ended meanwhile left the
    // process waiting on whatever adopted it, for ever.
    g_view.starter = ::getppid();
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
        if (std::strcmp(argv[i], "/r") == 0 || std::strcmp(argv[i], "/R") == 0)
            g_view.recording = true;
    }
    CountStart(commandLine);
    if (HANDLE started = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Telvio Volume Control Started")) {
        SetEvent(started);
        CloseHandle(started);
    }
    if (g_view.starter == 1)
        return 0; // started by a program that has already ended

    telvio::desktop::Start(); // its window shows on the user's display
    WNDCLASSA wc{};
    wc.lpfnWndProc = ControlProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = "Volume Control";
    if (!RegisterClassA(&wc))
        return 1;
    const char* title = g_view.recording ? "Recording Control" : "Volume Control";
    HWND window = CreateWindowExA(0, wc.lpszClassName, title, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                  160, 120, 200, 160, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window)
        return 1;
    if (mixerGetNumDevs() > 0 &&
        mixerOpen(&g_view.mixer, 0, reinterpret_cast<DWORD_PTR>(window), 0, CALLBACK_WINDOW) == MMSYSERR_NOERROR)
        ReadLines();
    CreateColumns(window);
    ShowState();
    // As wide as its columns, its frame around them.
    RECT frame{0, 0, kMargin * 2 + std::max<int>(static_cast<int>(g_view.lines.size()), 3) * kColumn, 100};
    AdjustWindowRect(&frame, GetWindowLongA(window, GWL_STYLE), FALSE);
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(window, SW_SHOW);
    SetTimer(window, kStarterTimer, 100, nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (g_view.mixer)
        mixerClose(g_view.mixer);
    return 0;
}
