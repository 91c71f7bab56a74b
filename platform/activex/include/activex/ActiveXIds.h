// The maker's five ActiveX controls: class identifiers, interfaces, DISPIDs and events, as their hosts use them.
#pragma once

#include "com/guid.h"

namespace activex {

// Buttons: picture buttons in up, down, hot, disabled and checked states.
inline constexpr CLSID CLSID_Quorvel = {0x55B0CBC3, 0x7548, 0x11D1, {0x84, 0xEC, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
// Edit field over a background picture.
inline constexpr CLSID CLSID_Fendra = {0xD26E46B0, 0xC3BE, 0x11D1, {0x93, 0x76, 0x00, 0xA0, 0x24, 0xD2, 0x4A, 0xFC}};
// Text label.
inline constexpr CLSID CLSID_Lumeth = {0x5C5C3E6C, 0xDDC5, 0x11D1, {0x93, 0x76, 0x00, 0xA0, 0x24, 0xD2, 0x4A, 0xFC}};
// Level bar.
inline constexpr CLSID CLSID_Brisko = {0x1337DC65, 0x80AA, 0x11D3, {0xAD, 0x51, 0x00, 0x60, 0x08, 0xAB, 0x36, 0xB5}};
// Time-shift bar.
inline constexpr CLSID CLSID_Sarvil = {0x615EFA85, 0x535F, 0x11D4, {0xAF, 0xEA, 0x00, 0xA0, 0x24, 0xEE, 0x38, 0x67}};

// Dispatch and event interfaces and type libraries: {8C0E7A40-2D51-4F3B-9A6E-5B1D0C7E00xy}, x the control, y the
// kind (0 type library, 1 dispatch, 2 events).
#define ACTIVEX_GUID(x, y)                                                                                             \
    {                                                                                                                  \
        0x8C0E7A40, 0x2D51, 0x4F3B, {                                                                                  \
            0x9A, 0x6E, 0x5B, 0x1D, 0x0C, 0x7E, (x), (y)                                                               \
        }                                                                                                              \
    }
inline constexpr GUID LIBID_Quorvel = ACTIVEX_GUID(1, 0);
inline constexpr IID IID_DQuorvel = ACTIVEX_GUID(1, 1);
inline constexpr IID DIID_DQuorvelEvents = ACTIVEX_GUID(1, 2);
inline constexpr GUID LIBID_Fendra = ACTIVEX_GUID(2, 0);
inline constexpr IID IID_DFendra = ACTIVEX_GUID(2, 1);
inline constexpr IID DIID_DFendraEvents = ACTIVEX_GUID(2, 2);
inline constexpr GUID LIBID_Lumeth = ACTIVEX_GUID(3, 0);
inline constexpr IID IID_DLumeth = ACTIVEX_GUID(3, 1);
inline constexpr IID DIID_DLumethEvents = ACTIVEX_GUID(3, 2);
inline constexpr GUID LIBID_Brisko = ACTIVEX_GUID(4, 0);
inline constexpr IID IID_DBrisko = ACTIVEX_GUID(4, 1);
inline constexpr IID DIID_DBriskoEvents = ACTIVEX_GUID(4, 2);
inline constexpr GUID LIBID_Sarvil = ACTIVEX_GUID(5, 0);
inline constexpr IID IID_DSarvil = ACTIVEX_GUID(5, 1);
inline constexpr IID DIID_DSarvilEvents = ACTIVEX_GUID(5, 2);
#undef ACTIVEX_GUID

// Buttons.
enum QuorvelDispid {
    kQuorvelUseDisabledPicture = 1, // the fifth picture shows the disabled state
    kQuorvelTwoState = 2,           // a click toggles the checked state
    kQuorvelTransparentRed = 3,
    kQuorvelTransparentGreen = 4,
    kQuorvelTransparentBlue = 5,
    kQuorvelTransparent = 6,
    kQuorvelTextRed = 7,
    kQuorvelTextGreen = 8,
    kQuorvelTextBlue = 9,
    kQuorvelShowToolTip = 17,
    kQuorvelToolTipText = 18,
    kQuorvelButtonType = 19, // 0 ordinary, 2 preview, 4 dial
    kQuorvelDialStep = 21,   // pixels of drag per dial step
    kQuorvelDialMin = 22,
    kQuorvelDialMax = 23,
    kQuorvelText2Green = 24, // text colour while pressed or hot
    kQuorvelText2Red = 25,
    kQuorvelText2Blue = 26,
    kQuorvelAutoSize = 27,        // the control takes the size of its first picture
    kQuorvelCheckedPicture = 28,  // third picture: checked (pressed state of a two-state button)
    kQuorvelUpPicture = 29,       // first picture: normal
    kQuorvelDownPicture = 30,     // second picture: pressed
    kQuorvelHotPicture = 31,      // fourth picture: mouse over
    kQuorvelDialPicture = 34,     // sixth picture: the dial's knob (type 4)
    kQuorvelDisabledPicture = 35, // fifth picture: disabled
    kQuorvelSetCheck = 36,
    kQuorvelGetCheck = 37,
    kQuorvelEnable = 38, // returns the state before
    kQuorvelIsEnabled = 39,
    kQuorvelSetPressed = 40,   // shows the pressed picture without a click
    kQuorvelSetTextColor = 41, // red, green, blue of the first text colour at once
};
enum QuorvelEvent { kQuorvelDialRotated = 1 }; // one short: steps turned, positive clockwise (drag up)

// Edit field.
enum FendraDispid {
    kFendraMaxLengthDispid = 11,
    kFendraReadOnly = 6,  // 1 blocks input
    kFendraSelectAll = 9, // method: selects the whole text, so that the next entry replaces it
    kFendraBorderColor = 1,
    kFendraAlignment = 2,    // 0 left, 1 centre, 2 right
    kFendraPasswordChar = 3, // 0 none, else the character shown
    kFendraMarginLeft = 4,
    kFendraMarginTop = 5,
    kFendraNumbersOnly = 7,
    kFendraModified = 8,
    kFendraUpperCase = 10,
};
enum FendraEvent { kFendraChange = 1, kFendraFocus = 2, kFendraKillFocus = 3 };

// Text label.
enum LumethDispid {
    kLumethTransparent = 1, // paints the parent under the text instead of the back colour
    kLumethBackColor = 2,
    kLumethAlignment = 3, // 0 left, 1 centre, 2 right
    kLumethMargin = 4,
    kLumethVerticalAlignment = 5, // 0 top, 1 centre, 2 bottom
    kLumethWordWrap = 6,          // lines break at the control's width
    kLumethShadow = 7,
    kLumethGetTextHeight = 8,
};

// Level bar.
enum BriskoDispid {
    kBriskoMax = 1,
    kBriskoMin = 2,
    kBriskoThreshold1 = 3,
    kBriskoThreshold2 = 4,
    kBriskoValue = 5,
    kBriskoLowColor = 6,  // up to the first mark
    kBriskoMidColor = 7,  // between the marks
    kBriskoHighColor = 8, // past the second mark
    kBriskoTextColor = 9,
    kBriskoText = 10,
    kBriskoWarning = 11,
};

// Time-shift bar (methods).
enum SarvilDispid {
    kSarvilSetLivePosition = 1,
    kSarvilSetStartPosition = 2, // the oldest point still in the buffer
    kSarvilSetPlayPosition = 3,
    kSarvilSetMaxTime = 4,
    kSarvilSetText = 5,
    kSarvilGetPositionAtCursor = 6,
};
// Time-shift bar (events): a press on the scale asks for that position.
enum SarvilEvent { kSarvilSeek = 1 };

} // namespace activex
