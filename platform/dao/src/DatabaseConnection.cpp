// Connections of the record-set library: one read-only SQLite handle per table.
#include "dao/DatabaseConnection.h"

#include "dao/DatabaseRecordset.h"

#include "win32/file.h"
#include "win32/prefix.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <windows.h>

namespace {

CdbDBEngine* g_engine = nullptr;
CdbWorkspace* g_workspace = nullptr;
CdbDatabase* g_database = nullptr;
void (*g_trace)(const char*, void*) = nullptr;
void* g_traceContext = nullptr;

int TraceStatement(unsigned, void*, void* statement, void*) {
    if (g_trace) {
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql)
            g_trace(sql, g_traceContext);
        sqlite3_free(sql);
    }
    return 0;
}

std::string Upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A file that is there and no folder. Asked of the file system alone: opening the file to ask would take the
// share-mode table's lock twice for every open of the guide, and SQLite's own open reads the database.
bool Readable(const char* windowsPath) {
    const DWORD attributes = GetFileAttributesA(windowsPath);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string QuotedName(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

} // namespace

telvio::dao::OpenFile::~OpenFile() {
    sqlite3_close_v2(db);
}

void SetStatementTraceForTesting(void (*trace)(const char* sql, void* context), void* context) {
    g_trace = trace;
    g_traceContext = context;
}

void SetJet(CdbDBEngine* engine, CdbWorkspace* workspace, CdbDatabase* database) {
    g_engine = engine;
    g_workspace = workspace;
    g_database = database;
}

CdbDBEngine::CdbDBEngine(BOOL bPrivate, BOOL bStart, LPCTSTR pstrIniPath, LPCTSTR pstrDefUser, LPCTSTR, LONG lType)
    : private_(bPrivate != FALSE), type_(lType), iniPath_(pstrIniPath), defaultUser_(pstrDefUser) {
    if (bStart)
        Start();
}

CDatabaseConnection::CDatabaseConnection(const char* table) : table_(table) {}

CDatabaseConnection::~CDatabaseConnection() {
    DisconnectFromDatabase();
}

int CDatabaseConnection::ConnectToDatabase(CString& user, CString& password, CString& systemFile, CString& databaseFile,
                                           CString workspaceName) {
    DisconnectFromDatabase();
    if (!g_engine || !g_engine->IsStarted() || g_engine->GetType() != dbUseJet)
        return kConnectNoEngine;
    // The workgroup has its one built-in account, without a password.
    if (user.CompareNoCase("Admin") != 0 || !password.IsEmpty())
        return kConnectBadLogin;
    std::shared_ptr<telvio::dao::OpenFile> file =
        g_database ? g_database->OpenFileFor(systemFile, databaseFile) : nullptr;
    if (!file) {
        if (systemFile.IsEmpty() || !Readable(systemFile))
            return kConnectNoSystemFile;
        std::string host;
        unsigned error = 0;
        if (databaseFile.IsEmpty() || !telvio::win32::HostPathFromWindows(databaseFile, host, error) ||
            !Readable(databaseFile))
            return kConnectNoDatabase;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(host.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return kConnectNoDatabase;
        }
        file = std::make_shared<telvio::dao::OpenFile>(db);
    }
    // The table's columns come from a statement over it: this fails for a missing table and for a file that is
    // not a database.
    const std::string sql = "SELECT * FROM " + QuotedName(table_) + " LIMIT 0";
    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(file->db, sql.c_str(), -1, &probe, nullptr) != SQLITE_OK) {
        sqlite3_finalize(probe);
        return kConnectNoTable;
    }
    columns_.clear();
    for (int i = 0; i < sqlite3_column_count(probe); ++i) {
        const char* decl = sqlite3_column_decltype(probe, i);
        columns_.push_back({sqlite3_column_name(probe, i), Upper(decl ? decl : "")});
    }
    sqlite3_finalize(probe);
    file_ = std::move(file);
    if (g_trace)
        sqlite3_trace_v2(file_->db, SQLITE_TRACE_STMT, &TraceStatement, nullptr);
    if (g_workspace)
        g_workspace->SetForLibrary(workspaceName, user);
    if (g_database) {
        g_database->SetForLibrary(databaseFile);
        g_database->KeepOpenFile(systemFile, databaseFile, file_);
    }
    return kConnectOk;
}

int CDatabaseConnection::DisconnectFromDatabase() {
    if (file_) {
        if (recordset_)
            recordset_->Close();
        file_.reset();
        columns_.clear();
    }
    return 0;
}

int CDatabaseConnection::ColumnIndex(const std::string& name) const {
    // Every field read looks its column up: compared in place, with no copies made.
    const auto same = [&name](const std::string& column) {
        return column.size() == name.size() &&
               std::equal(column.begin(), column.end(), name.begin(), [](char a, char b) {
                   return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
               });
    };
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (same(columns_[i].name))
            return static_cast<int>(i);
    return -1;
}
