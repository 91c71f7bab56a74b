// A caption set-up request to the controller: 0 toggle shown, 1 show or hide by the value, 2 select the
// service, 3 keyword detection by the second value, 4 export by the second value, 5 teletext state.
#pragma once

#include "messaging/CommandMessage.h"

class CCommandSetupCCMsg : public CCommandMessage {
public:
    enum { kToggle = 0, kShow = 1, kService = 2, kKeywordDetection = 3, kExport = 4, kTeletext = 5 };

    explicit CCommandSetupCCMsg(int command) : m_value(1), m_command(command) {}
    // The service selection; the enumeration numbers of the line-21 services.
    static CCommandSetupCCMsg Service(int service) {
        CCommandSetupCCMsg m(kService);
        m.m_service = service;
        return m;
    }
    CCommandSetupCCMsg(int command, int value) : m_value(value), m_secondValue(value), m_command(command) {}

    int GetValue() const { return m_value; }
    int GetSecondValue() const { return m_secondValue; }
    int GetCommand() const { return m_command; }
    int GetService() const { return m_service; }

private:
    int m_value = 0;
    int m_secondValue = 0;
    int m_command = 0;
    int m_service = 0;
};
