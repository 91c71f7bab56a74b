/*
 * Hands each view straight to its registry-backed member, without a range check.
 */
#include "guide/EPGSettings.h"

CEPGSettings::CEPGSettings() : m_view(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, kKey, "View", 0) {}

void CEPGSettings::SetView(int view) {
    m_view = view;
}
