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
    return AfxWinMain(::GetModuleHandleA(nullptr), nullptr, line, SW_SHOWDEFAULT);
}
