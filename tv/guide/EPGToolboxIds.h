// The guide window's controls of template 117, its strings, events and the time helpers its views share.
#pragma once

#include "uikit/MessageSkin.h"

#include "mfc/COleDateTime.h"
#include "mfc/CString.h"

#include <windows.h>

#include <tuple>

namespace epgtoolbox {

// Controls.
constexpr UINT kCaption = 1050, kDayText = 1040, kFavoritesText = 1041, kViewName = 1030;
constexpr UINT kViewButton = 1204, kDayUpButton = 1206, kDayDownButton = 1211, kChannelUpButton = 1213;
constexpr UINT kChannelDownButton = 1215, kCaptionsPictogram = 1218, kStereoPictogram = 1220;
constexpr UINT kRerunPictogram = 1223, kPrintButton = 1245, kWebButton = 1205, kQuickTimerButton = 1246;
constexpr UINT kGenreButton = 1244, kList = 1162, kDescription = 1216, kField = 1377;
constexpr UINT kButtons[] = {kViewButton,        kDayUpButton,       kDayDownButton,    kChannelUpButton,
                             kChannelDownButton, kCaptionsPictogram, kStereoPictogram,  kRerunPictogram,
                             kPrintButton,       kWebButton,         kQuickTimerButton, kGenreButton};
constexpr UINT kTexts[] = {kCaption, kDayText, kFavoritesText, kViewName};
// Pictogram buttons with their pictures without and with the feature.
constexpr std::tuple<UINT, UINT, UINT> kPictograms[] = {
    {kCaptionsPictogram, 385, 386}, {kStereoPictogram, 387, 388}, {kRerunPictogram, 389, 390}};

// Strings of the string library.
constexpr UINT kTitle = 97, kPanelCaption = 205, kAllChannels = 1301, kFavoritesOnly = 1302;
constexpr UINT kDayUpTip = 1394, kDayDownTip = 1395, kChannelUpTip = 1392, kChannelDownTip = 1393;
constexpr UINT kPrintCaption = 1258, kWebCaption = 44, kNoBrowser = 45, kQuickTimerCaption = 1553;
constexpr UINT kQuickTimerQuestion = 1554, kChannelRange = 1555, kTimeExamples = 1556, kErrorTitle = 17;
constexpr UINT kProgramTitle = 127;
constexpr UINT kViewMenuItems[] = {192, 193, 1571, 195};
constexpr UINT kViewNames[] = {192, 193, 1572, 1573};
constexpr UINT kChannelHeader = 194, kTimeHeader = 196, kTitleHeader = 195;

// Guide genres.
constexpr int kFirstGenre = 101, kLastGenre = 113;

// Events of the controls and of the guide loader.
constexpr DISPID kClick = -600, kFieldFocusLost = 3;
constexpr int kGuideUpdateStarted = 1, kGuideUpdateDone = 6;

inline CString Text(UINT id) {
    return uikit::LoadLibraryString(id);
}

// The time with its minutes cut down to a quarter hour and no seconds.
inline COleDateTime QuarterHour(const COleDateTime& t) {
    return COleDateTime(t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute() / 15 * 15, 0);
}

inline COleDateTime DayStart(const COleDateTime& t) {
    return COleDateTime(t.GetYear(), t.GetMonth(), t.GetDay(), 0, 0, 0);
}

// The calendar day of a is not earlier than b's.
inline bool SameOrLaterDay(const COleDateTime& a, const COleDateTime& b) {
    return std::make_tuple(a.GetYear(), a.GetMonth(), a.GetDay()) >=
           std::make_tuple(b.GetYear(), b.GetMonth(), b.GetDay());
}

} // namespace epgtoolbox
