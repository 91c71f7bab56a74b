// The layout check: what a person reading a dialog needs of it, measured on the dialog as it was built and
// painted. Each control's text fits inside it (no clipped line, no cut word; a shortened path shows an
// ellipsis), the text stands out from what is drawn behind it (a contrast ratio of at least 4.5:1 on the
// rendered pixels, disabled controls aside), no two controls overlap unless one lies wholly inside the other,
// and every control lies inside its dialog. What a control paints itself is read from its pixels: each mark
// (a letter, an arrow) stands out from the face under it by 3:1, a caption too long for it is shortened inside
// it rather than cut at its edges, and a list shows a typed item whole where it has room.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace layoutcheck {

struct Fault {
    std::string control; // "1149 Button \"Duration\""
    std::string rule;    // "text fits", "contrast", "overlap", "inside"
    std::string figure;  // what was measured against what was allowed
};

inline constexpr double kMinimumContrast = 4.5;
inline constexpr double kMinimumMarkContrast = 3.0;

// The contrast ratio of two colours (1 for equal colours, 21 for black on white).
double ContrastRatio(COLORREF a, COLORREF b);
// printf into a string, for the findings.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Checks the visible child controls of a created, shown dialog, and what it does beyond its template: the
// rows it hides, its fields' faces in a skinned dialog, and its controls' corners once it is inactive.
std::vector<Fault> CheckDialog(HWND dialog);

// One line per fault, prefixed with the dialog's name.
std::string Describe(const std::string& dialogName, const std::vector<Fault>& faults);

// A dialog template of a resource module.
struct TemplateRef {
    std::string module; // the module's file name in the program folder
    UINT id = 0;
    bool skinned = false; // a template of the string library, built as the skinned dialog
    std::string Name() const;
};

// Every dialog template of the system's resource modules in the installed prefix's program folder.
std::vector<TemplateRef> AllTemplates();

// Builds the template (under the look now loaded as module 2 when skinned), shows it, pumps until it has
// painted, hands it to use, and destroys it; false with a reason when it cannot be built.
bool WithTemplateDialog(const TemplateRef& ref, const std::function<void(HWND)>& use, std::string* error);

// The two looks' library names.
inline const char* const kLooks[] = {"KestoBmpVorkel.dll", "KestoBmpNoctis.dll"};
// Loads the look as module 2, as a look change does.
void SwitchLook(const char* file);

} // namespace layoutcheck
