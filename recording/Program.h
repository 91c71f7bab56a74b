// One timer program: fifteen values bound one by one to its subkey under the timer key. The scheduler program
// links the same class and reads the same subkeys, so the value names, types and sizes below are a contract
// between the two programs.
#pragma once

#include "registry/RegistryPersistence.h"

#include "mfc/COleDateTime.h"
#include "mfc/CString.h"

#include <memory>

class CChannel;

class CProgram {
public:
    enum { kOnce = 0, kDaily = 1, kWeekly = 2 };
    enum { kComposite = 0, kSVideo = 1, kTuner = 2 };
    enum { kRecord = 0, kWatch = 1, kSaveCaptions = 2 };

    CProgram(const CString& listKey, const CString& subkeyName, int minChannel, int maxChannel);
    virtual ~CProgram();
    CProgram(const CProgram&) = delete;
    CProgram& operator=(const CProgram&) = delete;

    // Computes the defaults and binds (and so loads) the fifteen values.
    void Initialize();
    // Writes the fifteen values to the per-user hive; the first failed write throws
    // CRegistryPersistenceException and leaves the values after it unwritten.
    void Save();
    // Reads the fifteen values again from the per-user hive alone; the first missing or malformed value throws
    // CRegistryPersistenceException, the values read before it keep what they read.
    void UpdateFromRegistry();
    // Reads again whether it is armed, its date and its missed mark, where this process has not changed them:
    // another process may have moved or disarmed it since.
    void ReadStateFromStore();

    // The setters change memory only: the registry sees the values at the next Save, or those this process changed
    // when the program goes.
    void SetName(const CString& name) { Ref(m_pName) = name; }
    void SetFileName(const CString& name) { Ref(m_pFileName) = name; }
    void SetRecPresetName(const CString& name) { Ref(m_pRecPresetName) = name; }
    void SetOccurence(unsigned int value) { Ref(m_pOccurence) = value; }
    void SetChannel(unsigned int value) { Ref(m_pChannel) = value; }
    void SetProgNum(unsigned int value) { Ref(m_pProgNum) = value; }
    void SetDuration(unsigned int value) { Ref(m_pDuration) = value; }
    void SetInputType(unsigned int value) { Ref(m_pInputType) = value; }
    void SetOrder(unsigned int value) { Ref(m_pOrder) = value; }
    void SetNumber(unsigned int value) { Ref(m_pNumber) = value; }
    void SetAction(unsigned int value) { Ref(m_pAction) = value; }
    void SetDateTime(const COleDateTime& date) { Ref(m_pDate) = date; }
    void SetValid(int value) { Ref(m_pValid) = value; }
    void SetActive(int value) { Ref(m_pActive) = value; }
    void SetDone(int value) { Ref(m_pDone) = value; }
    // Set when the program's time came while another timer program had the tuner, or while nothing ran.
    void SetMissed(int value) { Ref(m_pMissed) = value; }

    CString GetName() const { return Get(m_pName); }
    CString GetFileName() const { return Get(m_pFileName); }
    CString GetRecPresetName() const { return Get(m_pRecPresetName); }
    unsigned int GetOccurence() const { return Get(m_pOccurence); }
    unsigned int GetChannel() const { return Get(m_pChannel); }
    unsigned int GetProgNum() const { return Get(m_pProgNum); }
    unsigned int GetDuration() const { return Get(m_pDuration); }
    unsigned int GetInputType() const { return Get(m_pInputType); }
    unsigned int GetOrder() const { return Get(m_pOrder); }
    unsigned int GetNumber() const { return Get(m_pNumber); }
    unsigned int GetAction() const { return Get(m_pAction); }
    COleDateTime GetDateTime() const { return Get(m_pDate); }
    int GetValid() const { return Get(m_pValid); }
    int IsActive() const { return Get(m_pActive); }
    int GetDone() const { return Get(m_pDone); }
    int GetMissed() const { return Get(m_pMissed); }

    // A daily or weekly program moves on to its next day (true); a single one has none (false, unchanged).
    bool MoveToNextOccurrence();
    // Not earlier than the current local time.
    bool IsDateValid(const COleDateTime& date) const;
    // In the range, and the channel the last channel-info query found is unlocked and tuned.
    bool IsChannelValid(unsigned int channel) const;

    void SetMinChannel(unsigned int channel) { m_nMinChannel = channel; }
    void SetMaxChannel(unsigned int channel) { m_nMaxChannel = channel; }
    unsigned int GetMinChannel() const { return m_nMinChannel; }
    unsigned int GetMaxChannel() const { return m_nMaxChannel; }
    void SetMaxDuration(unsigned int minutes) { m_nMaxDuration = minutes; }
    unsigned int GetMaxDuration() const { return m_nMaxDuration; }
    void SetChannelInfo(CChannel* channel) { m_pChannelInfo = channel; }
    const CString& GetDefaultFileName() const { return m_strDefaultFileName; }
    const CString& GetSubkeyName() const { return m_strSubkeyName; }

private:
    template <class T> static T& Ref(const std::unique_ptr<CRegistryPersistence<T>>& value) { return *value; }
    template <class T> static const T& Get(const std::unique_ptr<CRegistryPersistence<T>>& value) { return *value; }

    std::unique_ptr<CRegistryPersistence<CString>> m_pName;
    std::unique_ptr<CRegistryPersistence<CString>> m_pFileName;
    std::unique_ptr<CRegistryPersistence<CString>> m_pRecPresetName;
    std::unique_ptr<CRegistryPersistence<unsigned int>> m_pOccurence;
    std::unique_ptr<CRegistryPersistence<unsigned int>> m_pChannel;
    std::unique_ptr<CRegistryPersistence<unsigned int>> m_pProgNum;
    std::unique_ptr<CRegistryPersistence<unsigned int>> m_pDuration;
    std::unique_ptr<CRegistryPersistence<unsigned int>> m_pInputType;
    std::unique_ptr<CRegistryPersistence<unsigned int>> m_pOrder;
    std::unique_ptr<CRegistryPersistence<unsigned int>> m_pNumber;
    std::unique_ptr<CRegistryPersistence<unsigned int>> m_pAction;
    std::unique_ptr<CRegistryPersistence<COleDateTime>> m_pDate;
    std::unique_ptr<CRegistryPersistence<int>> m_pValid;
    std::unique_ptr<CRegistryPersistence<int>> m_pActive;
    std::unique_ptr<CRegistryPersistence<int>> m_pDone;
    std::unique_ptr<CRegistryPersistence<int>> m_pMissed;

    CString m_strKey;
    CString m_strSubkeyName;
    CString m_strDefaultFileName;
    unsigned int m_nMaxChannel;
    unsigned int m_nMinChannel;
    unsigned int m_nMaxDuration = 0;
    CChannel* m_pChannelInfo = nullptr;
};
