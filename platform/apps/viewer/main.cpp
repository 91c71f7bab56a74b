// The outside viewers the launch panels start, as far as the system relies on them: a top-level window of the
// program's own class that shows the program's name and its command line, and ends the program on WM_CLOSE.
// One source, two programs: the teletext viewer (window class "VkTtxWndClass") and the TV viewer.
#include <windows.h>

#include <string>

#ifndef TELVIO_VIEWER_CLASS
#error "TELVIO_VIEWER_CLASS names the viewer's window class"
#endif
#ifndef TELVIO_VIEWER_TITLE
#error "TELVIO_VIEWER_TITLE names the viewer"
#endif

namespace {

std::string g_commandLine;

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
    if (const char* line = GetCommandLineA())
        g_commandLine = line;
    WNDCLASSA wc{};
    wc.lpfnWndProc = ViewerProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = TELVIO_VIEWER_CLASS;
    if (!RegisterClassA(&wc))
        return 1;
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
