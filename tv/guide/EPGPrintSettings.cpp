/*
 * Keeps the print layout choices in registry-backed values, where each setter goes through Store
 * to change the value in memory and then save it.
 */
#include "guide/EPGPrintSettings.h"

namespace {

template <class T, class V> void Store(CRegistryPersistence<T>& value, const V& v) {
    value = T(v);
    try {
        value.Save(false);
    } catch (const CRegistryPersistenceException&) {
        // Traced by the persistence object; the value is kept in memory.
    }
}

} // namespace

// The last argument is the value used when neither hive has one: margins of 50 are half an inch,
// and a spacing of 12 is 0.12 inch, or 72 pixels at 600 dpi.
CEPGPrintSettings::CEPGPrintSettings()
    : m_columns(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "Columns", 3),
      m_includeDescription(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "IncludeDescription", true),
      m_includePictogram(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "IncludePictogram", true),
      m_includeRating(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "IncludeRating", true),
      m_includeMargins(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "IncludeMargins", CRect(50, 50, 50, 50)),
      m_columnsSpacing(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "ColumnsSpacing", 12) {}

// A stored 0 or -2 is answered as 1, because DrawPage divides by this count. No upper limit is
// applied here; the dialog clamps what is typed.
int CEPGPrintSettings::GetColumns() const {
    const int columns = m_columns;
    return columns < 1 ? 1 : columns;
}

void CEPGPrintSettings::SetColumns(int columns) {
    Store(m_columns, columns);
}

void CEPGPrintSettings::SetIncludePictogram(bool include) {
    Store(m_includePictogram, include);
}

void CEPGPrintSettings::SetIncludeDescription(bool include) {
    Store(m_includeDescription, include);
}

void CEPGPrintSettings::SetIncludeRating(bool include) {
    Store(m_includeRating, include);
}

void CEPGPrintSettings::SetIncludeMargins(const CRect& margins) {
    Store(m_includeMargins, margins);
}
