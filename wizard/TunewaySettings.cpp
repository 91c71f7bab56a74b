/*
 * Ties the already-run flag to its machine-wide registry value, default false.
 */
#include "TunewaySettings.h"

CTunewaySettings::CTunewaySettings()
    : m_bAlreadyRun(HKEY_LOCAL_MACHINE, "Software\\Vorkel\\Telvio\\Tuneway", "AlreadyRun", false) {}
