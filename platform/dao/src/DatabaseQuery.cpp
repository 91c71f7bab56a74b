// One prepared statement over a connection's database, made again when the connection was made again.
#include "dao/DatabaseQuery.h"

#include "FieldVariant.h"

#include <sqlite3.h>

#include <cctype>

// Only the SQL and a reference are stored; nothing is prepared before Start(), so a query may be
// built before its connection is made, and the connection must outlive it.
CDatabaseQuery::CDatabaseQuery(CDatabaseConnection& connection, std::string sql)
    : connection_(connection), sql_(std::move(sql)) {}

CDatabaseQuery::~CDatabaseQuery() {
    Finish();
}

// Finalizing null does nothing and the pointer is cleared at once, so this may run any number of
// times, and the next Start() prepares afresh.
void CDatabaseQuery::Finish() {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
}

bool CDatabaseQuery::Start() {
    sqlite3* db = connection_.Handle();
    // After a reconnect the statement may still belong to the former handle. sqlite3_close_v2
    // keeps that handle allocated until its last statement is finalized, so asking for it here is
    // valid.
    if (stmt_ && sqlite3_db_handle(stmt_) != db)
        Finish();
    if (!db) {
        error_ = "not connected";
        return false;
    }
    if (!stmt_) {
        if (sqlite3_prepare_v2(db, sql_.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
            error_ = sqlite3_errmsg(db);
            Finish();
            return false;
        }
        // Kinds are worked out once per prepare, not per row. An expression column has no declared
        // type and ends up as FieldKind::other.
        kinds_.clear();
        for (int i = 0; i < sqlite3_column_count(stmt_); ++i) {
            const char* decl = sqlite3_column_decltype(stmt_, i);
            std::string upper = decl ? decl : "";
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            kinds_.push_back(static_cast<int>(telvio::dao::KindOf(upper)));
        }
        return true;
    }
    // A reset alone keeps the old values, so the bindings are cleared too: a parameter not bound
    // again reads as NULL.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return true;
}

void CDatabaseQuery::Bind(int index, std::int64_t value) {
    if (stmt_)
        sqlite3_bind_int64(stmt_, index, value);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go before Step().
// Parameters count from 1, columns from 0.
void CDatabaseQuery::Bind(int index, const std::string& text) {
    if (stmt_)
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Gives 1 for a row, 0 at the end, and -1 for an error or when no statement is prepared.
int CDatabaseQuery::Step() {
    if (!stmt_)
        return -1;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return 1;
    if (rc == SQLITE_DONE)
        return 0;
    error_ = sqlite3_errmsg(sqlite3_db_handle(stmt_));
    sqlite3_reset(stmt_);
    return -1;
}

int CDatabaseQuery::Kind(int index) const {
    return stmt_ && index >= 0 && index < static_cast<int>(kinds_.size()) ? kinds_[static_cast<std::size_t>(index)]
                                                                          : -1;
}

COleVariant CDatabaseQuery::Column(int index) const {
    const int kind = Kind(index);
    if (kind < 0)
        return COleVariant();
    return telvio::dao::FieldVariant(stmt_, index, static_cast<telvio::dao::FieldKind>(kind));
}

bool CDatabaseQuery::Integer(int index, std::int64_t& value) const {
    const int kind = Kind(index);
    // A yes/no column is refused here although it holds integers; YesNo() reads those.
    if (kind < 0 || kind == static_cast<int>(telvio::dao::FieldKind::flag) ||
        sqlite3_column_type(stmt_, index) != SQLITE_INTEGER)
        return false;
    value = sqlite3_column_int64(stmt_, index);
    return true;
}

bool CDatabaseQuery::YesNo(int index, bool& value) const {
    if (Kind(index) != static_cast<int>(telvio::dao::FieldKind::flag) ||
        sqlite3_column_type(stmt_, index) != SQLITE_INTEGER)
        return false;
    // Any non-zero value is yes, so 1 and -1 both count.
    value = sqlite3_column_int64(stmt_, index) != 0;
    return true;
}

bool CDatabaseQuery::DateParts(int index, SYSTEMTIME& parts) const {
    if (Kind(index) != static_cast<int>(telvio::dao::FieldKind::date) ||
        sqlite3_column_type(stmt_, index) != SQLITE_TEXT)
        return false;
    const auto* text = sqlite3_column_text(stmt_, index);
    return telvio::dao::ParseDate(text, sqlite3_column_bytes(stmt_, index), parts);
}

bool CDatabaseQuery::Text(int index, CString& text) const {
    if (Kind(index) < 0 || sqlite3_column_type(stmt_, index) != SQLITE_TEXT)
        return false;
    const auto* bytes = sqlite3_column_text(stmt_, index);
    const int length = sqlite3_column_bytes(stmt_, index);
    bool ascii = true;
    for (int i = 0; i < length && ascii; ++i)
        ascii = bytes[i] < 0x80;
    if (ascii) {
        // Most guide text: the same bytes in both.
        text = CString(reinterpret_cast<const char*>(bytes), length);
        return true;
    }
    text = Column(index).GetString();
    return true;
}
