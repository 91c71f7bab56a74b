// The layout check's parts that read what a control painted.
#pragma once

#include "LayoutCheck.h"

#include <string>
#include <vector>

namespace layoutcheck {

// "1149 Button \"Duration\"": the control's id, class and text.
std::string ControlName(HWND control);

// The control paints itself (an outside control): its marks are judged on its pixels.
bool DrawsItself(HWND control);

// Every mark the control draws stands out from the face it lies on.
void CheckMarks(HWND control, std::vector<Fault>& faults);

// A caption needing `needed` px in `room`: drawn shortened inside the control, not cut at its edges.
void CheckCutCaption(HWND control, long needed, int room, std::vector<Fault>& faults);

// A hot-key field's key needing `needed` px in `room`: shortened clear of the field's right edge, not cut there.
void CheckCutKey(HWND field, long needed, int room, std::vector<Fault>& faults);

// A list's items show whole where the list has room, and never as an ellipsis alone.
void CheckListItems(HWND list, std::vector<Fault>& faults);

// What a dialog does beyond its template: a row it hides leaves no empty band; in a skinned dialog no field keeps
// the system's white face, and its controls' corners follow its title and face when it is inactive.
void CheckSkin(HWND dialog, const std::vector<HWND>& visible, std::vector<Fault>& faults);

} // namespace layoutcheck
