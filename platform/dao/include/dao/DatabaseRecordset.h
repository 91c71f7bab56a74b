// The program-guide record-set library: a dynaset over the table of its connection.
//
// Open takes the table's records in the order of the table (a key set fixed at open); positions run from 1 to
// the record count. Finds take a criterion of the form "[Field Name] = value", the value a whole number or a
// text in single quotes (doubled inside); it is bound as a value, never made part of a statement. A record set
// that is not open has no records and finds nothing.
#pragma once

#include "dao/DatabaseConnection.h"

#include "mfc/COleVariant.h"
#include "mfc/CString.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct sqlite3_stmt;

// Modes of FindRecord.
enum : long { kFindFirst = 1, kFindLast = 2, kFindNext = 3 };

class CDatabaseRecordset {
public:
    explicit CDatabaseRecordset(CDatabaseConnection& connection);
    virtual ~CDatabaseRecordset();
    CDatabaseRecordset(const CDatabaseRecordset&) = delete;
    CDatabaseRecordset& operator=(const CDatabaseRecordset&) = delete;

    // Opens the record set over the connected table: all records for an empty filter, else those that match
    // the filter criterion; options -1 is the default dynaset. 0 when open; -1 when not connected, the filter
    // cannot be read or the table cannot be read (the record set then stays closed).
    virtual int Open(const CString& filter, long options);
    // 0; a closed record set stays closed.
    virtual int Close();

    bool IsOpen() const { return open_; }
    // The key set is taken at the first use after Open, so that a lookup that never walks the table does not
    // pay for reading its keys.
    long GetRecordCount() const;
    // The position (above 0) of the record found, which is then current; 0 when none matched (the current record
    // stays); -1 when the mode or the criterion is not understood or the table cannot be read.
    long FindRecord(long mode, const CString& criterion);
    // Non-zero when the record at position 1..count is current.
    int GotoRecord(long position);
    // The named field of the current record: VT_I4 (VT_R8 beyond 32 bits), VT_BSTR, VT_DATE for date fields,
    // VT_BOOL for yes/no fields, VT_NULL for a null or unreadable value; VT_EMPTY without a current record or
    // for a field the table lacks.
    COleVariant GetField(const CString& name);
    // 1-based position of the current record, 0 when none.
    long GetPosition() const { return !LoadKeys() || current_ < 0 ? 0 : static_cast<long>(current_) + 1; }

    // A criterion's field and value; none when the text is not of the criterion form. For tests and the fuzzer.
    struct Criterion {
        std::string field;
        bool isText = false;
        std::int64_t number = 0;
        std::string text;
    };
    static std::optional<Criterion> ParseCriterion(const std::string& text);

private:
    sqlite3_stmt* FindStatement(int column, long mode);
    bool LoadCurrent();
    // The current record's fields from the columns of stmt's row that begin at first.
    void ReadValues(sqlite3_stmt* stmt, int first);
    void ResetStatements();

    CDatabaseConnection& connection_;
    bool open_ = false;
    std::optional<Criterion> filter_;
    int filterColumn_ = -1;
    // Takes the key set when not yet taken; false (and no records) when the table cannot be read.
    bool LoadKeys() const;

    mutable std::vector<std::int64_t> keys_;   // row ids in table order
    mutable sqlite3_stmt* keyQuery_ = nullptr; // made by Open, run by the first use
    mutable bool keysLoaded_ = false;
    mutable long current_ = -1;
    std::map<std::pair<int, long>, sqlite3_stmt*> finds_;
    sqlite3_stmt* rowQuery_ = nullptr;
    long loaded_ = -1;                // key index whose values are in values_
    std::vector<COleVariant> values_; // the current record's fields, in column order
};
