// The DAO engine, workspace and database objects. The engine runs over SQLite; the workspace and the database
// record what the record-set library opened through them.
#pragma once

#include "mfc/CString.h"

#include <windows.h>

#include <memory>
#include <string>

struct sqlite3;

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

namespace telvio::dao {
// An open SQLite file, closed when the last connection using it lets go.
struct OpenFile {
    explicit OpenFile(sqlite3* db_) : db(db_) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    sqlite3* db;
};
} // namespace telvio::dao

// The database the record-set library opened: the connections made through it to the same files share one
// handle (the schema read once), so they belong to the thread that makes them.
class CdbDatabase {
public:
    CdbDatabase() = default;
    const CString& GetName() const { return name_; }
    bool IsOpen() const { return !name_.IsEmpty(); }
    void SetForLibrary(const CString& name) { name_ = name; }

    // The handle open on these workgroup and database files while a connection holds it; null otherwise.
    std::shared_ptr<telvio::dao::OpenFile> OpenFileFor(const CString& systemFile, const CString& databaseFile) const {
        if (systemFile != systemFile_ || databaseFile != databaseFile_)
            return nullptr;
        return file_.lock();
    }
    void KeepOpenFile(const CString& systemFile, const CString& databaseFile,
                      const std::shared_ptr<telvio::dao::OpenFile>& file) {
        systemFile_ = systemFile;
        databaseFile_ = databaseFile;
        file_ = file;
    }

private:
    CString name_;
    CString systemFile_, databaseFile_;
    std::weak_ptr<telvio::dao::OpenFile> file_;
};
