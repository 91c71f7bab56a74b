// The TV-services component: the in-process object that tells programs where the operating system's program
// guide is kept. Its store is an SQLite database with the guide's eight tables, filled when the component is
// registered (by the install step) from the broadcast world's schedule.
#pragma once

#include "com/guid.h"
#include "com/oleauto.h"

inline constexpr CLSID CLSID_TelevisionServices = {
    0x5D0F9B85, 0x500B, 0x11CF, {0xBE, 0xBC, 0x00, 0xAA, 0x00, 0xB8, 0xC3, 0x2E}};
inline constexpr IID IID_ITelevisionServices = {
    0x5D0F9B84, 0x500B, 0x11CF, {0xBE, 0xBC, 0x00, 0xAA, 0x00, 0xB8, 0xC3, 0x2E}};

// After IDispatch (slots 0-6): slot 7 the system (workgroup) file, slot 8 the guide database file, each a new
// BSTR the caller frees. Both fail with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when the component's setting
// names no file. Through IDispatch they are the read-only properties "SystemFile" (DISPID 1) and
// "DatabaseFile" (DISPID 2).
struct ITelevisionServices : public IDispatch {
    STDMETHOD(get_SystemFile)(BSTR* pbstrSystemFile) PURE;
    STDMETHOD(get_DatabaseFile)(BSTR* pbstrDatabaseFile) PURE;

protected:
    ~ITelevisionServices() = default;
};

namespace telvio::tvservices {

// The component's setting: HKLM kSettingsKey, values kSystemFileValue and kDatabaseFileValue (Windows paths).
inline constexpr char kSettingsKey[] = "SOFTWARE\\TV Services\\Guide";
inline constexpr char kSystemFileValue[] = "SystemFile";
inline constexpr char kDatabaseFileValue[] = "DatabaseFile";
// The install step's: the date ("YYYY-MM-DD") whose 00:00 UTC starts the guide's week; without it the week
// starts at the start of the day the store is written.
inline constexpr char kWeekStartValue[] = "WeekStart";
// Registration's: the first time of the week the store was last written with (UTC, "YYYY-MM-DD HH:MM:SS").
inline constexpr char kStoredWeekValue[] = "StoredWeek";

// Where registration puts the store.
inline constexpr char kStoreFolder[] = "C:\\Program Files\\TV Services";
inline constexpr char kSystemFile[] = "C:\\Program Files\\TV Services\\TSS.MDW";
inline constexpr char kDatabaseFile[] = "C:\\Program Files\\TV Services\\Guide.db";
inline constexpr char kLogoFolder[] = "C:\\Program Files\\TV Services\\Logos";

} // namespace telvio::tvservices
