// The program-guide record-set library: one read-only statement over the database of a connection, for lookups
// that join the guide's tables and let the database's indexes find the rows.
//
// Values are bound, never written into the statement. Columns come back as the record sets give fields (by the
// declared type of the table column the result column reads).
#pragma once

#include "dao/DatabaseConnection.h"

#include "mfc/COleVariant.h"
#include "mfc/CString.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3_stmt;

class CDatabaseQuery {
public:
    CDatabaseQuery(CDatabaseConnection& connection, std::string sql);
    ~CDatabaseQuery();
    CDatabaseQuery(const CDatabaseQuery&) = delete;
    CDatabaseQuery& operator=(const CDatabaseQuery&) = delete;

    // Ready to run with new values (made on first use); false when the connection is closed or the statement
    // cannot be made over its database (a table or column missing, a damaged schema): Error() says why.
    bool Start();
    void Bind(int index, std::int64_t value);
    void Bind(int index, const std::string& text);
    // 1: a row is there; 0: no more rows; -1: the database could not be read (Error() says why).
    int Step();
    COleVariant Column(int index) const;
    // A text column as code page 1252 text (as Column's string would give it, without the variant); false for a
    // column that holds no text.
    bool Text(int index, CString& text) const;
    // Typed reads for a walk over many rows, without a variant per column. An integer column's value: false for
    // a column that holds no integer and for a yes/no column (Column then says what it holds).
    bool Integer(int index, std::int64_t& value) const;
    // A yes/no column's integer, true when not zero: false for another column or a value that is no integer.
    bool YesNo(int index, bool& value) const;
    // A date column held as date text, as its calendar parts: false where Column would give no date read from
    // text (no date column, another type, a text that is no date).
    bool DateParts(int index, SYSTEMTIME& parts) const;
    const std::string& Error() const { return error_; }
    // Lets the statement go; the connection does so before it closes.
    void Finish();

private:
    int Kind(int index) const; // -1: no such column

    CDatabaseConnection& connection_;
    std::string sql_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string error_;
    std::vector<int> kinds_; // how each result column reads, by its declared type
};
