// The entry of programs built on CWinApp: the classic WinMain, with the process's instance and the command line
// after the program's name.
#include "mfc/AfxGlobals.h"

int main() {
    LPSTR line = ::GetCommandLineA();
    if (!line)
        line = const_cast<LPSTR>("");
    // The program's name is one word, quoted or not.
    if (*line == '"') {
        ++line;
        while (*line && *line != '"')
            ++line;
        if (*line == '"')
            ++line;
    } else {
        while (*line && *line != ' ' && *line != '\t')
            ++line;
    }
    while (*line == ' ' || *line == '\t')
        ++line;
    // The show command the starting program asked for, as the system hands it to WinMain.
    STARTUPINFOA startup{};
    ::GetStartupInfoA(&startup);
    const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
    return AfxWinMain(::GetModuleHandleA(nullptr), nullptr, line, show);
}
