// Dynasets of the record-set library over SQLite: a key set of row ids in table order, finds as bound queries.
#include "dao/DatabaseRecordset.h"

#include "FieldVariant.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace {

// Makes a name usable as an SQL identifier whatever it contains: a quote inside is doubled, so a"b
// becomes "a""b".
std::string QuotedName(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

void SkipBlanks(const std::string& s, std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
}

// UTF-8 (as SQLite keeps text) to a BSTR; a malformed sequence becomes U+FFFD.
BSTR BstrFromUtf8(const unsigned char* text, int bytes) {
    std::u16string out;
    for (int i = 0; i < bytes;) {
        const unsigned c = text[i];
        int extra;
        unsigned cp;
        if (c < 0x80) {
            extra = 0;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            out += u'\xFFFD';
            ++i;
            continue;
        }
        // The whole sequence must fit in the input before its tail is read. Each tail byte adds
        // six bits: E2 82 AC starts as 0x02, becomes 0x82, then 0x20AC.
        bool good = i + extra < bytes;
        for (int k = 1; good && k <= extra; ++k) {
            const unsigned n = text[i + k];
            good = (n & 0xC0) == 0x80;
            cp = (cp << 6) | (n & 0x3F);
        }
        // Only the lead byte is skipped, so the bytes after it are tried again on their own: a
        // text cut off after E2 82 yields two U+FFFD.
        if (!good || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += u'\xFFFD';
            ++i;
            continue;
        }
        // Code points above the 16-bit range need a surrogate pair: U+1F600 less 0x10000 is
        // 0xF600, which gives D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += extra + 1;
    }
    // The length is passed explicitly, so zero characters inside the text survive. The caller owns
    // the string.
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(out.data()), static_cast<UINT>(out.size()));
}

} // namespace

namespace telvio::dao {

// Accepts a date alone (10 bytes), with hours and minutes (16) or with seconds too (19). On
// failure the caller's parts are left untouched.
bool ParseDate(const unsigned char* text, int bytes, SYSTEMTIME& parts) {
    if (!text || (bytes != 10 && bytes != 16 && bytes != 19))
        return false;
    const char* pattern = "dddd-dd-dd dd:dd:dd";
    // The three lengths are prefixes of one pattern, so a single loop checks them all. Position 10
    // may hold a T instead of the blank.
    for (int i = 0; i < bytes; ++i) {
        const char want = pattern[i];
        const char have = static_cast<char>(text[i]);
        if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(have)) : !(have == want || (i == 10 && have == 'T')))
            return false;
    }
    const auto number = [&](int at, int digits) {
        int n = 0;
        for (int i = 0; i < digits; ++i)
            n = n * 10 + (text[at + i] - '0');
        return n;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const int hour = bytes >= 16 ? number(11, 2) : 0;
    const int minute = bytes >= 16 ? number(14, 2) : 0;
    const int second = bytes == 19 ? number(17, 2) : 0;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked before it indexes kDays, so this order matters. The leap test adds one
    // day to February only: 2000-02-29 passes and 1900-02-29 does not.
    if (year < 100 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap) ||
        hour > 23 || minute > 59 || second > 59)
        return false;
    parts = SYSTEMTIME{};
    parts.wYear = static_cast<WORD>(year);
    parts.wMonth = static_cast<WORD>(month);
    parts.wDay = static_cast<WORD>(day);
    parts.wHour = static_cast<WORD>(hour);
    parts.wMinute = static_cast<WORD>(minute);
    parts.wSecond = static_cast<WORD>(second);
    return true;
}

// Expects upper case. Dates match on any part of the type, so DATETIME and TIMESTAMP count, while
// a flag must match exactly: BIT(1) is FieldKind::other.
FieldKind KindOf(const std::string& decl) {
    if (decl.find("DATE") != std::string::npos || decl.find("TIME") != std::string::npos)
        return FieldKind::date;
    if (decl == "BOOLEAN" || decl == "BIT" || decl == "YESNO")
        return FieldKind::flag;
    return FieldKind::other;
}

COleVariant FieldVariant(sqlite3_stmt* stmt, int column, const std::string& decl) {
    return FieldVariant(stmt, column, KindOf(decl));
}

// SQLite types each value, not the column, so the stored type picks the branch and the declared
// kind only refines it. An integer in a date column therefore comes out as a plain number.
COleVariant FieldVariant(sqlite3_stmt* stmt, int column, FieldKind kind) {
    COleVariant v;
    const bool isDate = kind == FieldKind::date;
    const bool isFlag = kind == FieldKind::flag;
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: {
        const sqlite3_int64 n = sqlite3_column_int64(stmt, column);
        if (isFlag)
            v = COleVariant(static_cast<SHORT>(n ? VARIANT_TRUE : VARIANT_FALSE), VT_BOOL);
        else if (n >= INT32_MIN && n <= INT32_MAX)
            v = COleVariant(static_cast<LONG>(n), VT_I4);
        else
            v = COleVariant(static_cast<double>(n));
        break;
    }
    case SQLITE_FLOAT:
        // A real number in a date column is taken as it is for an OLE date, which counts days.
        v = COleVariant(sqlite3_column_double(stmt, column), isDate ? VT_DATE : VT_R8);
        break;
    case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_column_text(stmt, column);
        const int bytes = sqlite3_column_bytes(stmt, column);
        if (isDate) {
            SYSTEMTIME parts;
            // Date text that does not parse becomes null rather than a string, so callers never
            // get a BSTR from a date column.
            if (ParseDate(text, bytes, parts))
                v = COleVariant(COleDateTime(parts));
            else
                v.vt = VT_NULL;
        } else {
            v.vt = VT_BSTR;
            v.bstrVal = BstrFromUtf8(text, text ? bytes : 0);
        }
        break;
    }
    // Both NULL and blobs end here.
    default:
        v.vt = VT_NULL;
        break;
    }
    return v;
}

} // namespace telvio::dao

// Reads exactly one comparison, [field] = 'text' or [field] = integer, with blanks allowed between
// the parts. Anything else gives nullopt, and the value is later bound, not pasted into SQL.
std::optional<CDatabaseRecordset::Criterion> CDatabaseRecordset::ParseCriterion(const std::string& text) {
    std::size_t i = 0;
    SkipBlanks(text, i);
    if (i >= text.size() || text[i] != '[')
        return std::nullopt;
    const std::size_t close = text.find(']', i + 1);
    if (close == std::string::npos || close == i + 1)
        return std::nullopt;
    Criterion c;
    c.field = text.substr(i + 1, close - i - 1);
    i = close + 1;
    SkipBlanks(text, i);
    if (i >= text.size() || text[i] != '=')
        return std::nullopt;
    ++i;
    SkipBlanks(text, i);
    if (i >= text.size())
        return std::nullopt;
    if (text[i] == '\'') {
        c.isText = true;
        for (++i;; ++i) {
            if (i >= text.size())
                return std::nullopt;
            if (text[i] == '\'') {
                // A doubled quote stands for one quote inside the text, so 'O''Brien' gives
                // O'Brien; a single one ends it. Text that runs out first is refused.
                if (i + 1 < text.size() && text[i + 1] == '\'') {
                    c.text += '\'';
                    ++i;
                    continue;
                }
                ++i;
                break;
            }
            c.text += text[i];
        }
    } else {
        const std::size_t start = i;
        if (text[i] == '-' || text[i] == '+')
            ++i;
        const std::size_t digits = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        // A sign needs at least one digit after it. Eighteen digits always fit in 64 bits, so
        // strtoll cannot overflow.
        if (i == digits || i - digits > 18)
            return std::nullopt;
        c.number = std::strtoll(text.substr(start, i - start).c_str(), nullptr, 10);
    }
    SkipBlanks(text, i);
    // Whatever follows the value, such as a second condition, makes the whole criterion invalid
    // instead of being ignored.
    if (i != text.size())
        return std::nullopt;
    return c;
}

CDatabaseRecordset::CDatabaseRecordset(CDatabaseConnection& connection) : connection_(connection) {
    // The connection uses this pointer to close the record set before it lets go of its handle.
    // The destructor writes to it again, so the connection must outlive the record set.
    connection_.recordset_ = this;
}

CDatabaseRecordset::~CDatabaseRecordset() {
    Close();
    connection_.recordset_ = nullptr;
}

void CDatabaseRecordset::ResetStatements() {
    for (auto& [key, stmt] : finds_)
        sqlite3_finalize(stmt);
    finds_.clear();
    sqlite3_finalize(rowQuery_);
    rowQuery_ = nullptr;
    sqlite3_finalize(keyQuery_);
    keyQuery_ = nullptr;
    keysLoaded_ = false;
}

// Returns to the unopened state. It may be called repeatedly, since finalizing null does nothing;
// Open() starts with it, and so does a disconnect.
int CDatabaseRecordset::Close() {
    ResetStatements();
    keys_.clear();
    values_.clear();
    filter_.reset();
    filterColumn_ = -1;
    current_ = -1;
    loaded_ = -1;
    open_ = false;
    return 0;
}

static void Bind(sqlite3_stmt* stmt, int index, const CDatabaseRecordset::Criterion& c) {
    if (c.isText)
        sqlite3_bind_text(stmt, index, c.text.c_str(), static_cast<int>(c.text.size()), SQLITE_TRANSIENT);
    else
        sqlite3_bind_int64(stmt, index, c.number);
}

// Returns 0 on success, also for an empty result, and -1 on failure. The second argument is not
// used.
int CDatabaseRecordset::Open(const CString& filter, long) {
    Close();
    sqlite3* db = connection_.Handle();
    if (!db)
        return -1;
    std::string sql = "SELECT rowid FROM " + QuotedName(connection_.TableName());
    if (!filter.IsEmpty()) {
        filter_ = ParseCriterion(static_cast<LPCTSTR>(filter));
        if (!filter_ || (filterColumn_ = connection_.ColumnIndex(filter_->field)) < 0) {
            filter_.reset();
            return -1;
        }
        // The name comes from the connection's column list, not from the caller's spelling;
        // ColumnIndex() matched it without regard to case.
        sql += " WHERE " + QuotedName(connection_.Columns()[filterColumn_].name) + " = ?1";
    }
    // Ascending order is a rule for keys_: FindRecord() searches it by halves.
    sql += " ORDER BY rowid";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        Close();
        return -1;
    }
    if (filter_)
        Bind(stmt, 1, *filter_);
    // The first key is read now: a table whose first page cannot be read does not open.
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        sqlite3_finalize(stmt);
        Close();
        return -1;
    }
    open_ = true;
    if (rc == SQLITE_ROW) {
        keys_.push_back(sqlite3_column_int64(stmt, 0));
        // The statement stays open after its first row, and LoadKeys() steps on from there when
        // the full key set is needed.
        keyQuery_ = stmt;
    } else {
        sqlite3_finalize(stmt);
        keysLoaded_ = true;
    }
    current_ = keys_.empty() ? -1 : 0;
    return 0;
}

// Reads the rest of the keys on first need, so opening a large table stays cheap. Being const, it
// lets GetRecordCount() trigger the read.
bool CDatabaseRecordset::LoadKeys() const {
    if (!open_)
        return false;
    if (keysLoaded_)
        return true;
    // Set before reading, so a failed read is not tried again: later calls return true with an
    // empty key set, and callers must still check for a current record.
    keysLoaded_ = true;
    int rc = SQLITE_DONE;
    while (keyQuery_ && (rc = sqlite3_step(keyQuery_)) == SQLITE_ROW)
        keys_.push_back(sqlite3_column_int64(keyQuery_, 0));
    sqlite3_finalize(keyQuery_);
    keyQuery_ = nullptr;
    if (rc != SQLITE_DONE) {
        // A table that cannot be read to its end has no records.
        keys_.clear();
        current_ = -1;
        return false;
    }
    return true;
}

long CDatabaseRecordset::GetRecordCount() const {
    return LoadKeys() ? static_cast<long>(keys_.size()) : 0;
}

// Statements are cached by column and mode. The filter needs no place in the key, because it stays
// fixed while the set is open and Close() drops the cache.
sqlite3_stmt* CDatabaseRecordset::FindStatement(int column, long mode) {
    const auto key = std::make_pair(column, mode);
    if (auto it = finds_.find(key); it != finds_.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    // ?1 the value sought, ?2 the filter's value, ?3 the current row id for the next match. The record found
    // comes with it, so that reading its fields costs no second query.
    std::string sql = "SELECT rowid, * FROM " + QuotedName(connection_.TableName()) + " WHERE " +
                      QuotedName(connection_.Columns()[column].name) + " = ?1";
    if (filter_)
        sql += " AND " + QuotedName(connection_.Columns()[filterColumn_].name) + " = ?2";
    if (mode == kFindNext)
        sql += " AND rowid > ?3";
    sql += mode == kFindLast ? " ORDER BY rowid DESC LIMIT 1" : " ORDER BY rowid LIMIT 1";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(connection_.Handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    finds_[key] = stmt;
    return stmt;
}

// Returns the position of the match counted from 1, 0 when nothing matches or the set is closed,
// and -1 for a bad mode, criterion or column or an SQL error. Without a match the current record
// stays.
long CDatabaseRecordset::FindRecord(long mode, const CString& criterion) {
    if (mode != kFindFirst && mode != kFindLast && mode != kFindNext)
        return -1;
    const auto c = ParseCriterion(static_cast<LPCTSTR>(criterion));
    if (!c)
        return -1;
    if (!open_)
        return 0;
    const int column = connection_.ColumnIndex(c->field);
    if (column < 0)
        return -1;
    // The complete key set is needed to turn a row id into a position, and a find-next needs a
    // record to start after.
    if (!LoadKeys() || keys_.empty() || (mode == kFindNext && current_ < 0))
        return 0;
    sqlite3_stmt* stmt = FindStatement(column, mode);
    if (!stmt)
        return -1;
    Bind(stmt, 1, *c);
    if (filter_)
        Bind(stmt, 2, *filter_);
    if (mode == kFindNext)
        sqlite3_bind_int64(stmt, 3, keys_[static_cast<std::size_t>(current_)]);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE)
        return 0;
    if (rc != SQLITE_ROW)
        return -1;
    const std::int64_t rowid = sqlite3_column_int64(stmt, 0);
    // A record added after the key set was taken is not part of this record set.
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), rowid);
    if (it == keys_.end() || *it != rowid) {
        sqlite3_reset(stmt);
        return 0;
    }
    current_ = static_cast<long>(it - keys_.begin());
    // Column 0 is the extra row id, so the fields start at 1. They must be copied before the
    // reset, which ends access to the row.
    ReadValues(stmt, 1);
    // Marks the values as belonging to this position, so LoadCurrent() runs no query for it.
    loaded_ = current_;
    sqlite3_reset(stmt);
    return current_ + 1;
}

// Positions count from 1, current_ from 0. Only the position moves; the fields are read when
// GetField() asks. Checking the range loads all keys.
int CDatabaseRecordset::GotoRecord(long position) {
    if (!open_ || position < 1 || position > GetRecordCount())
        return 0;
    current_ = position - 1;
    return 1;
}

void CDatabaseRecordset::ReadValues(sqlite3_stmt* stmt, int first) {
    values_.assign(connection_.Columns().size(), COleVariant());
    // The smaller count wins, so a statement with more or fewer columns than the connection
    // recorded stays within bounds; fields without a column stay VT_EMPTY.
    const int count = std::min<int>(sqlite3_column_count(stmt) - first, static_cast<int>(values_.size()));
    for (int i = 0; i < count; ++i)
        values_[static_cast<std::size_t>(i)] =
            telvio::dao::FieldVariant(stmt, first + i, connection_.Columns()[static_cast<std::size_t>(i)].declaredType);
}

bool CDatabaseRecordset::LoadCurrent() {
    if (!LoadKeys() || current_ < 0)
        return false;
    if (loaded_ == current_)
        return true;
    // Prepared once and kept until Close(); later records only bind another row id.
    if (!rowQuery_) {
        const std::string sql = "SELECT * FROM " + QuotedName(connection_.TableName()) + " WHERE rowid = ?1";
        if (sqlite3_prepare_v2(connection_.Handle(), sql.c_str(), -1, &rowQuery_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(rowQuery_);
            rowQuery_ = nullptr;
            return false;
        }
    }
    sqlite3_reset(rowQuery_);
    sqlite3_bind_int64(rowQuery_, 1, keys_[static_cast<std::size_t>(current_)]);
    const int rc = sqlite3_step(rowQuery_);
    if (rc == SQLITE_ROW)
        ReadValues(rowQuery_, 0);
    // The reset comes after the values are copied and ends the read, so no lock is held between
    // calls.
    sqlite3_reset(rowQuery_);
    if (rc != SQLITE_ROW) {
        values_.clear();
        return false;
    }
    loaded_ = current_;
    return true;
}

// An unknown name or no readable record gives VT_EMPTY, while a stored NULL gives VT_NULL, so a
// caller can tell them apart.
COleVariant CDatabaseRecordset::GetField(const CString& name) {
    const int column = connection_.ColumnIndex(static_cast<LPCTSTR>(name));
    if (column < 0 || !LoadCurrent())
        return COleVariant();
    return values_[static_cast<std::size_t>(column)];
}
