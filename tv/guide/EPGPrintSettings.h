// The layout choices of the printed guide under "Software\Vorkel\Telvio\EPG\Print": read from the per-user
// hive, then the machine hive, then the defaults; each change is written to the per-user hive at once.
// Threads: the user-interface thread's.
#pragma once

#include "messaging/Dispatcher.h"
#include "registry/RegistryPersistence.h"

#include "mfc/CRect.h"

class CEPGPrintSettings : public CDispatcher {
public:
    static constexpr char kKey[] = "Software\\Vorkel\\Telvio\\EPG\\Print";

    CEPGPrintSettings();
    ~CEPGPrintSettings() override = default;

    // At least 1, whatever the registry holds: a page needs a column.
    int GetColumns() const;
    bool GetIncludeDescription() const { return m_includeDescription; }
    bool GetIncludePictogram() const { return m_includePictogram; }
    bool GetIncludeRating() const { return m_includeRating; }
    // Left, top, right and bottom margin in hundredths of an inch.
    CRect GetIncludeMargins() const { return m_includeMargins; }
    // Hundredths of an inch; changed only in the registry.
    int GetColumnsSpacing() const { return m_columnsSpacing; }

    void SetColumns(int columns);
    void SetIncludePictogram(bool include);
    void SetIncludeDescription(bool include);
    void SetIncludeRating(bool include);
    void SetIncludeMargins(const CRect& margins);

private:
    CRegistryPersistence<int> m_columns;
    CRegistryPersistence<bool> m_includeDescription;
    CRegistryPersistence<bool> m_includePictogram;
    CRegistryPersistence<bool> m_includeRating;
    CRegistryPersistence<CRect> m_includeMargins;
    CRegistryPersistence<int> m_columnsSpacing;
};
