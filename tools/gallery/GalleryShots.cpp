// What the gallery's programs share: a window saved under its name with the layout check's findings, and the
// message loop run for a while.
#include "GalleryShots.h"
#include "LayoutCheck.h"

#include "mfc/CDialog.h"
#include "testing/Screen.h"

#include <cctype>
#include <chrono>

namespace gallery {

// Bytes other than letters, digits, blanks and hyphens become underscores, then trailing blanks
// go: "A/B: x " gives "A_B_ x", and a template without a title leaves no blank before ".png".
std::string FileName(const std::string& text) {
    std::string name;
    for (char c : text)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '-' ? c : '_';
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

void Pump(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The test comes last, so even a wait of zero handles the pending messages once.
    do {
        telvio::testing::PumpMessages();
        Sleep(10);
    } while (std::chrono::steady_clock::now() < end);
}

// The layout findings are written even when the picture fails; album.faults must be set, as it is
// not tested here.
void Shoot(Album& album, HWND window, const std::string& name) {
    telvio::testing::PumpMessages();
    if (telvio::testing::SaveWindowScreenshot(window, album.folder + "/" + name + ".png"))
        ++album.saved;
    else
        ++album.failed;
    *album.faults << layoutcheck::Describe(album.look + " " + name, layoutcheck::CheckDialog(window));
}

void NoteTemplate(Album& album, CWnd* window) {
    auto* dialog = dynamic_cast<CDialog*>(window);
    // A template named by a string holds a pointer here, not a number, so only integer ids go into
    // the set.
    if (dialog && album.shownTemplates && IS_INTRESOURCE(dialog->m_lpszTemplateName))
        album.shownTemplates->insert(static_cast<UINT>(reinterpret_cast<UINT_PTR>(dialog->m_lpszTemplateName)));
}

} // namespace gallery
