// The DAO engine, workspace and database objects. The engine runs over SQLite; the workspace and the database
// record what the record-set library opened through them.
#pragma once

#include "mfc/CString.h"

#include <windows.h>

// Engine types.
#define dbUseODBC 1
#define dbUseJet 2

class CdbDBEngine {
public:
    // A shared (not private) engine is the process's one Jet engine. Only a started Jet engine opens databases.
    explicit CdbDBEngine(BOOL bPrivate = FALSE, BOOL bStart = TRUE, LPCTSTR pstrIniPath = nullptr,
                         LPCTSTR pstrDefUser = nullptr, LPCTSTR pstrDefPW = nullptr, LONG lType = dbUseJet);
    void Start() { started_ = true; }
    bool IsStarted() const { return started_; }
    bool IsPrivate() const { return private_; }
    LONG GetType() const { return type_; }
    const CString& GetDefaultUser() const { return defaultUser_; }

private:
    bool private_;
    bool started_ = false;
    LONG type_;
    CString iniPath_;
    CString defaultUser_;
};

class CdbWorkspace {
public:
    CdbWorkspace() = default;
    const CString& GetName() const { return name_; }
    const CString& GetUserName() const { return user_; }
    bool IsOpen() const { return !name_.IsEmpty(); }
    void SetForLibrary(const CString& name, const CString& user) {
        name_ = name;
        user_ = user;
    }

private:
    CString name_;
    CString user_;
};

class CdbDatabase {
public:
    CdbDatabase() = default;
    const CString& GetName() const { return name_; }
    bool IsOpen() const { return !name_.IsEmpty(); }
    void SetForLibrary(const CString& name) { name_ = name; }

private:
    CString name_;
};
