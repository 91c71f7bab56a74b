// The guide window's one setting: its view (0 all channels at a time, 1 one channel's day, 2 a genre, 3 a title
// search) under "Software\Vorkel\Telvio\EPG", read from the per-user hive, then the machine hive, default 0; a
// change is written to the per-user hive at once. The controller owns it. Threads: the user-interface thread's.
#pragma once

#include "messaging/Dispatcher.h"
#include "registry/RegistryPersistence.h"

class CEPGSettings : public CDispatcher {
public:
    static constexpr char kKey[] = "Software\\Vorkel\\Telvio\\EPG";

    CEPGSettings();
    ~CEPGSettings() override = default;

    int GetView() const { return m_view; }
    void SetView(int view);

private:
    CRegistryPersistence<int> m_view;
};
