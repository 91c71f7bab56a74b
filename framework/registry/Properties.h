// The general settings of the main program that have no settings object of their own. Each value is loaded
// at construction (per-user hive, then machine hive, then its default) and written to the per-user hive at
// destruction. A setter assigns, which writes the new value at once.
#pragma once

#include "messaging/Dispatcher.h"
#include "registry/RegistryPersistence.h"

#include <afx.h>

class CProperties : public CDispatcher {
public:
    CProperties();
    ~CProperties() override;

    bool GetShowTooltips() const;
    bool GetSourceAspectRatio() const;
    bool GetTVOut() const;
    bool GetSidePanel() const;
    bool GetAlwaysOnTop() const;
    long GetSlideShowDelay() const;
    CString GetVolumeControl() const;

    void SetShowTooltips(bool show);
    void SetSourceAspectRatio(bool keep);
    void SetTVOut(bool enabled);
    void SetSidePanel(bool open);
    void SetAlwaysOnTop(bool onTop);
    void SetSlideShowDelay(long seconds);
    void SetVolumeControl(const CString& lineName);

private:
    CRegistryPersistence<bool> m_showTooltips;
    CRegistryPersistence<bool> m_sourceAspectRatio;
    CRegistryPersistence<bool> m_tvOut;
    CRegistryPersistence<bool> m_sidePanel;
    CRegistryPersistence<bool> m_alwaysOnTop;
    CRegistryPersistence<long> m_slideShowDelay;
    CRegistryPersistence<CString> m_volumeControl;
};
