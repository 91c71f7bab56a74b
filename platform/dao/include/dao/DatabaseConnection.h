// The program-guide record-set library: a connection to one table of the guide database.
//
// A connection opens the database file read-only through SQLite, or takes the handle the library's database
// object (SetJet) already has open on the same files, and checks that its table is there; the library's DAO
// objects must name a started Jet engine. Texts are code page 1252 (CString).
#pragma once

#include "dao/dbdao.h"

#include "mfc/CString.h"

#include <memory>
#include <string>
#include <vector>

struct sqlite3;
class CDatabaseRecordset;

// The three DAO objects the library works through; kept (not owned) until SetJet is called again.
void SetJet(CdbDBEngine* engine, CdbWorkspace* workspace, CdbDatabase* database);

// Hands every statement the connections made from now on run to trace (its SQL with the bound values filled
// in), for measuring the library against other clients; null stops it.
void SetStatementTraceForTesting(void (*trace)(const char* sql, void* context), void* context);

// Results of ConnectToDatabase below 0.
enum DatabaseConnectResult : int {
    kConnectOk = 0,
    kConnectNoEngine = -1,     // SetJet not called, or not with a started Jet engine
    kConnectBadLogin = -2,     // not a user of the workgroup (only "Admin", with no password)
    kConnectNoSystemFile = -3, // the workgroup (system) file cannot be read
    kConnectNoDatabase = -4,   // the database file cannot be opened
    kConnectNoTable = -5,      // the table is missing or the file holds no readable database
};

class CDatabaseConnection {
public:
    explicit CDatabaseConnection(const char* table);
    virtual ~CDatabaseConnection();
    CDatabaseConnection(const CDatabaseConnection&) = delete;
    CDatabaseConnection& operator=(const CDatabaseConnection&) = delete;

    // 0 when connected (a connected object first disconnects), else one of the results above.
    int ConnectToDatabase(CString& user, CString& password, CString& systemFile, CString& databaseFile,
                          CString workspaceName);
    // 0; nothing happens when not connected.
    int DisconnectFromDatabase();
    bool IsConnected() const { return file_ != nullptr; }

    const std::string& TableName() const { return table_; }

protected:
    friend class CDatabaseRecordset;
    friend class CDatabaseQuery;
    struct Column {
        std::string name;
        std::string declaredType; // upper case
    };
    sqlite3* Handle() const { return file_ ? file_->db : nullptr; }
    const std::vector<Column>& Columns() const { return columns_; }
    // Index of the column of that name (case-insensitive), -1 when the table has none.
    int ColumnIndex(const std::string& name) const;

private:
    std::string table_;
    std::shared_ptr<telvio::dao::OpenFile> file_;
    std::vector<Column> columns_;
    CDatabaseRecordset* recordset_ = nullptr; // closed before the handle goes
};
