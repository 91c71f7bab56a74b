// The outside viewers the launch panels start, as far as the system relies on them: a top-level window of the
// program's own class that shows the program's name and its command line, and ends the program on WM_CLOSE.
// One source, two programs: the teletext viewer (window class "VkTtxWndClass") and the TV viewer. Each start
// and each close by WM_CLOSE is counted under HKEY_CURRENT_USER "Software\Telvio Stand-ins\" + the title
// ("Starts", "Closed", "Command Line"), so that a caller can tell a close request from a kill.
#include <windows.h>

#include "desktop/desktop.h"

#include <string>

#ifndef TELVIO_VIEWER_CLASS
#error "TELVIO_VIEWER_CLASS names the viewer's window class"
#endif
#ifndef TELVIO_VIEWER_TITLE
#error "TELVIO_VIEWER_TITLE names the viewer"
#endif

namespace {

std::string g_commandLine;

void Count(const char* name) {
    HKEY key = nullptr;
    const std::string path = std::string("Software\\Telvio Stand-ins\\") + TELVIO_VIEWER_TITLE;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    DWORD count = 0, size = sizeof(count), type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        count = 0;
    ++count;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof(count));
    RegSetValueExA(key, "Command Line", 0, REG_SZ, reinterpret_cast<const BYTE*>(g_commandLine.c_str()),
                   static_cast<DWORD>(g_commandLine.size() + 1));
    RegCloseKey(key);
}

LRESULT CALLBACK ViewerProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hWnd, &ps);
        RECT client;
        GetClientRect(hWnd, &client);
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 0));
        const std::string title = TELVIO_VIEWER_TITLE;
        TextOutA(dc, 8, 8, title.c_str(), static_cast<int>(title.size()));
        SetTextColor(dc, RGB(255, 255, 255));
        TextOutA(dc, 8, 32, g_commandLine.c_str(), static_cast<int>(g_commandLine.size()));
        EndPaint(hWnd, &ps);
        return 0;
    }
    case WM_CLOSE:
        Count("Closed");
        DestroyWindow(hWnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(hWnd, message, wParam, lParam);
    }
}

} // namespace

int main() {
    telvio::desktop::Start(); // its window shows on the user's display
    if (const char* line = GetCommandLineA())
        g_commandLine = line;
    WNDCLASSA wc{};
    wc.lpfnWndProc = ViewerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = TELVIO_VIEWER_CLASS;
    if (!RegisterClassA(&wc))
        return 1;
    Count("Starts");
    HWND window = CreateWindowExA(0, TELVIO_VIEWER_CLASS, TELVIO_VIEWER_TITLE, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 120,
                                  120, 400, 300, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window)
        return 1;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
