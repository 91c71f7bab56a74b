/*
 * Checks the binary form of CArchive in both directions, against bytes written by hand and by
 * round trips through memory and a file. Small serializable classes supply the objects, and
 * helpers build byte strings and turn a thrown archive exception into its cause. Classes and
 * objects share one run of indexes in the stream, starting at 1, and the expected bytes depend on
 * that numbering. An archive that stores must be closed or destroyed before its file is read, so
 * the storing parts stand in scopes of their own.
 */
#include "mfc/CArchive.h"
#include "mfc/CFile.h"
#include "mfc/CMemFile.h"
#include "mfc/CObList.h"
#include "mfc/COleDateTime.h"

#include "testing/Prefix.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class CShape : public CObject {
    DECLARE_SERIAL(CShape)
public:
    CShape() = default;
    CShape(LONG x, LPCTSTR name) : m_x(x), m_name(name) {}
    // Loading must read the fields in the order they were stored, as the stream has no field
    // names. An object with an empty name takes five bytes: four for m_x and one for the length.
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring())
            ar << m_x << m_name;
        else
            ar >> m_x >> m_name;
    }
    LONG m_x = 0;
    CString m_name;
};
// The 1 is the schema number, written after the new-class tag as 0x01, 0x00 in the fixtures.
IMPLEMENT_SERIAL(CShape, CObject, 1)

class CCircle : public CShape {
    DECLARE_SERIAL(CCircle)
public:
    void Serialize(CArchive& ar) override {
        // The base part comes first, so an empty circle is the shape's five bytes and then two for
        // the radius, seven zeros in all.
        CShape::Serialize(ar);
        if (ar.IsStoring())
            ar << m_radius;
        else
            ar >> m_radius;
    }
    WORD m_radius = 0;
};
IMPLEMENT_SERIAL(CCircle, CShape, 1)

// Refers to another object, so that a graph with a cycle can be stored.
class CLink : public CObject {
    DECLARE_SERIAL(CLink)
public:
    void Serialize(CArchive& ar) override {
        // The pointer is stored as an object or as a reference back to one. A cycle can end
        // because an object has its index before its own Serialize runs.
        if (ar.IsStoring())
            ar << m_pOther;
        else
            ar >> m_pOther;
    }
    CObject* m_pOther = nullptr;
};
IMPLEMENT_SERIAL(CLink, CObject, 1)

// Reads the data of older schemas too.
class CVersioned : public CObject {
    DECLARE_SERIAL(CVersioned)
public:
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar << m_a << m_b;
            return;
        }
        // Kept in a member because the archive knows the schema only while it loads the object;
        // afterwards it answers -1, as the test below checks.
        m_schema = ar.GetObjectSchema();
        ar >> m_a;
        // Data of schema 1 ends after m_a, so m_b keeps its 0.
        if (m_schema >= 2)
            ar >> m_b;
    }
    WORD m_a = 0, m_b = 0;
    UINT m_schema = 0;
};
// The flag makes the archive hand older schemas to Serialize. Without it another number is refused
// with badSchema, as for CShape.
IMPLEMENT_SERIAL(CVersioned, CObject, VERSIONABLE_SCHEMA | 2)

class CPlain : public CObject {
    // Can be created by its runtime class but has no schema, which makes it the case for refused
    // storing and loading.
    DECLARE_DYNCREATE(CPlain)
};
IMPLEMENT_DYNCREATE(CPlain, CObject)

using Bytes = std::vector<BYTE>;

Bytes Contents(CMemFile& file) {
    Bytes bytes(static_cast<size_t>(file.GetLength()));
    // Rewinds before reading and leaves the position at the end, so a test that loads from the
    // same file afterwards must rewind it again.
    file.SeekToBegin();
    file.Read(bytes.data(), static_cast<UINT>(bytes.size()));
    return bytes;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The archive cause that loading the bytes with the function throws, or -1.
template <typename F> int LoadCause(Bytes bytes, F load) {
    // The file works on the vector's own buffer, which is why the bytes are taken by value and
    // live as long as the archive.
    CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
    CArchive ar(&file, CArchive::load);
    try {
        load(ar);
        return -1;
    } catch (CArchiveException* e) {
        // Read before Delete, which frees the exception.
        const int cause = e->m_cause;
        e->Delete();
        return cause;
    }
}

TEST(CRuntimeClassTest, KindsNamesAndCreation) {
    CCircle circle;
    EXPECT_TRUE(circle.IsKindOf(RUNTIME_CLASS(CShape)));
    EXPECT_TRUE(circle.IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_FALSE(CShape().IsKindOf(RUNTIME_CLASS(CCircle)));
    EXPECT_STREQ(circle.GetRuntimeClass()->m_lpszClassName, "CCircle");
    EXPECT_TRUE(circle.IsSerializable());
    EXPECT_FALSE(CPlain().IsSerializable());
    EXPECT_EQ(CRuntimeClass::FromName("CCircle"), RUNTIME_CLASS(CCircle));
    EXPECT_EQ(CRuntimeClass::FromName("CNoSuchClass"), nullptr);
    std::unique_ptr<CObject> made(RUNTIME_CLASS(CPlain)->CreateObject());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CPlain)));
    // CException declares no dynamic creation, so CreateObject has nothing to call and gives null.
    EXPECT_EQ(RUNTIME_CLASS(CException)->CreateObject(), nullptr);
}

// The layout, written by hand: objects with class tags and back references, then scalars, a count and a
// date.
const Bytes kFixture = Cat({
    {0xFF, 0xFF, 0x01, 0x00, 0x06, 0x00},
    Text("CShape"), // new class (1), schema 1
    {0x07, 0x00, 0x00, 0x00, 0x02},
    Text("ab"),                                                               // object 2
    {0x01, 0x80, 0xF8, 0xFF, 0xFF, 0xFF, 0x00},                               // class 1 again: object 3, x = -8, ""
    {0x02, 0x00},                                                             // object 2 again
    {0x00, 0x00},                                                             // null
    {0x12, 0x56, 0x34, 0xEF, 0xCD, 0xAB, 0x89},                               // BYTE, WORD, DWORD
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F},                         // 1.5
    {0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00},                                     // count 70000
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x40}, // valid, 2.5
});

TEST(CArchiveTest, ReadsAHandWrittenFixtureAndWritesItByteForByte) {
    // CMemFile wants a buffer it may write to, so the constant is copied.
    Bytes fixture = kFixture;
    CMemFile in(fixture.data(), static_cast<UINT>(fixture.size()));
    CArchive load(&in, CArchive::load);
    EXPECT_TRUE(load.IsLoading());
    CShape* first = nullptr;
    CShape* second = nullptr;
    CShape* again = nullptr;
    load >> first >> second >> again;
    // Only two owners for three pointers: again is the first object once more, and a third owner
    // would delete it twice.
    std::unique_ptr<CShape> own1(first), own2(second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->m_x, 7);
    EXPECT_EQ(first->m_name, "ab");
    EXPECT_EQ(second->m_x, -8);
    EXPECT_EQ(again, first);
    // Starts as a pointer that is not null, to show that the null tag really overwrites it.
    CObject* none = reinterpret_cast<CObject*>(1);
    load >> none;
    EXPECT_EQ(none, nullptr);
    BYTE b = 0;
    WORD w = 0;
    DWORD dw = 0;
    double d = 0;
    COleDateTime date;
    load >> b >> w >> dw >> d;
    EXPECT_EQ(b, 0x12);
    EXPECT_EQ(w, 0x3456);
    EXPECT_EQ(dw, 0x89ABCDEFu);
    EXPECT_EQ(d, 1.5);
    // 70000 is 0x00011170, too large for a WORD, so the stream has 0xFFFF and then the four bytes
    // 70 11 01 00.
    EXPECT_EQ(load.ReadCount(), 70000u);
    load >> date;
    EXPECT_EQ(date.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(date.m_dt, 2.5);
    // Nothing is left, so the reads above took the whole fixture.
    EXPECT_EQ(load.Read(&b, 1), 0u);

    CMemFile out;
    {
        // The destructor flushes the buffer into the file at the end of this scope, before
        // Contents looks at it.
        CArchive store(&out, CArchive::store);
        CShape s1(7, "ab"), s2(-8, "");
        // CShape takes index 1, s1 index 2 and s2 index 3. The second s1 is therefore only the
        // WORD 2, and the null pointer the WORD 0.
        store << &s1 << &s2 << &s1 << static_cast<CObject*>(nullptr);
        store << static_cast<BYTE>(0x12) << static_cast<WORD>(0x3456) << static_cast<DWORD>(0x89ABCDEF) << 1.5;
        store.WriteCount(70000);
        store << COleDateTime(2.5);
    }
    EXPECT_EQ(Contents(out), kFixture);
}

TEST(CArchiveTest, StringsOfEachLengthClass) {
    // The prefix grows with the length: one byte up to 254, then 0xFF and a WORD, then 0xFF,
    // 0xFFFF and a DWORD. 65534 already needs the longest form, because 0xFFFE in the WORD's place
    // marks UTF-16 text.
    struct Case {
        int length;
        Bytes prefix;
    };
    const Case cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {65535, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        std::string text(static_cast<size_t>(c.length), 'x');
        if (c.length)
            text.back() = '\xE9'; // a code page 1252 letter stays one byte
        CMemFile file;
        {
            CArchive ar(&file, CArchive::store);
            // The byte after the string shows that loading stops exactly at its end.
            ar << CString(text.c_str()) << static_cast<BYTE>(0x5A);
        }
        const Bytes bytes = Contents(file);
        ASSERT_EQ(bytes.size(), c.prefix.size() + text.size() + 1) << c.length;
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(c.prefix.size())), c.prefix) << c.length;
        file.SeekToBegin();
        CArchive ar(&file, CArchive::load);
        CString back;
        BYTE after = 0;
        ar >> back >> after;
        EXPECT_EQ(std::string(back), text) << c.length;
        EXPECT_EQ(after, 0x5A) << c.length;
    }

    // UTF-16 text from another writer is taken in code page 1252.
    Bytes wide = {0xFF, 0xFE, 0xFF, 0x03, 'h', 0x00, 0xAC, 0x20, 0x3A, 0x04};
    CMemFile file(wide.data(), static_cast<UINT>(wide.size()));
    CArchive ar(&file, CArchive::load);
    CString text;
    ar >> text;
    // The length 3 counts UTF-16 units. U+20AC is 0x80 in the code page, and U+043A has no place
    // in it and becomes a question mark.
    EXPECT_EQ(std::string(text), "h\x80?");
}

TEST(CArchiveTest, ObjectGraphsKeepIdentityAndCycles) {
    CMemFile file;
    {
        CLink a, b;
        a.m_pOther = &b;
        b.m_pOther = &a;
        CObList list;
        list.AddTail(&a);
        list.AddTail(&b);
        CCircle circle;
        circle.m_radius = 9;
        list.AddTail(&circle);
        // Declared after the objects and the list, so it is destroyed first and flushes while they
        // still exist.
        CArchive ar(&file, CArchive::store);
        // Storing the list reaches a, through it b, and from b only a reference back to a. When
        // the list comes to b itself, that is a reference too.
        ar << &list;
    }
    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    CObList* list = nullptr;
    ar >> list;
    ASSERT_NE(list, nullptr);
    std::unique_ptr<CObList> ownList(list);
    ASSERT_EQ(list->GetCount(), 3);
    // The list does not delete its elements, so they get owners here.
    std::vector<std::unique_ptr<CObject>> owned;
    for (POSITION pos = list->GetHeadPosition(); pos;)
        owned.emplace_back(list->GetNext(pos));
    auto* a = static_cast<CLink*>(owned[0].get());
    auto* b = static_cast<CLink*>(owned[1].get());
    EXPECT_EQ(a->m_pOther, b);
    EXPECT_EQ(b->m_pOther, a);
    ASSERT_TRUE(owned[2]->IsKindOf(RUNTIME_CLASS(CCircle)));
    EXPECT_EQ(static_cast<CCircle*>(owned[2].get())->m_radius, 9);
}

TEST(CArchiveTest, BigIndexesUseTheLongForms) {
    // The stored objects must all stay alive until the archive is done: it knows them by address,
    // and a reused address would be taken for an object already written.
    std::vector<std::unique_ptr<CShape>> shapes;
    CMemFile file;
    CCircle c1, c2;
    {
        CArchive ar(&file, CArchive::store);
        // Class 1, objects 2 to 0x8000.
        for (int i = 0; i < 0x7FFF; ++i) {
            shapes.push_back(std::make_unique<CShape>(i, ""));
            ar << shapes.back().get();
        }
        // Indexes that do not fit the short tag follow 0x7FFF as a DWORD. For c2 the class
        // reference is 0x80008001, the top bit marking a class; the last shape is object 0x8000
        // and has no such bit.
        ar << &c1 << &c2 << shapes.back().get(); // class 0x8001, object 0x8002, then the long class reference
    }
    const Bytes bytes = Contents(file);
    const Bytes tail = Cat({
        {0xFF, 0xFF, 0x01, 0x00, 0x07, 0x00},
        Text("CCircle"),
        {0, 0, 0, 0, 0, 0, 0},
        {0xFF, 0x7F, 0x01, 0x80, 0x00, 0x80},
        {0, 0, 0, 0, 0, 0, 0},                // class 0x8001
        {0xFF, 0x7F, 0x00, 0x80, 0x00, 0x00}, // object 0x8000
    });
    ASSERT_GT(bytes.size(), tail.size());
    // Only the end is compared, as the shapes before it use the short forms.
    EXPECT_EQ(Bytes(bytes.end() - static_cast<long>(tail.size()), bytes.end()), tail);

    file.SeekToBegin();
    CArchive ar(&file, CArchive::load);
    std::vector<std::unique_ptr<CObject>> loaded;
    // All the shapes and the two circles. The last shape is at 0x7FFE counted from 0, and its m_x
    // was set to the same number.
    for (int i = 0; i < 0x7FFF + 2; ++i)
        loaded.emplace_back(ar.ReadObject(RUNTIME_CLASS(CShape)));
    // A null class accepts whatever comes. The long reference must lead to the object already
    // loaded, not to a new one.
    EXPECT_EQ(ar.ReadObject(nullptr), loaded[0x7FFE].get());
    EXPECT_EQ(static_cast<CShape*>(loaded[0x7FFE].get())->m_x, 0x7FFE);
    EXPECT_TRUE(loaded.back()->IsKindOf(RUNTIME_CLASS(CCircle)));
}

TEST(CArchiveTest, RefusesWrongSchemasClassesIndexesAndShortData) {
    // The same bytes as shape below but for the schema, 2 instead of 1, so only the number can be
    // the cause.
    const Bytes schema2 = Cat({{0xFF, 0xFF, 0x02, 0x00, 0x06, 0x00}, Text("CShape"), {0, 0, 0, 0, 0}});
    EXPECT_EQ(LoadCause(schema2, [](CArchive& ar) { delete ar.ReadObject(nullptr); }), CArchiveException::badSchema);

    const Bytes shape = Cat({{0xFF, 0xFF, 0x01, 0x00, 0x06, 0x00}, Text("CShape"), {0, 0, 0, 0, 0}});
    EXPECT_EQ(LoadCause(shape, [](CArchive& ar) { delete ar.ReadObject(RUNTIME_CLASS(CShape)); }), -1);
    // The data is good, but a CShape is not a CCircle, and the requested class is checked on
    // loading.
    EXPECT_EQ(LoadCause(shape, [](CArchive& ar) { delete ar.ReadObject(RUNTIME_CLASS(CCircle)); }),
              CArchiveException::badClass);

    const Bytes unknown = Cat({{0xFF, 0xFF, 0x01, 0x00, 0x05, 0x00}, Text("CNope")});
    EXPECT_EQ(LoadCause(unknown, [](CArchive& ar) { delete ar.ReadObject(nullptr); }), CArchiveException::badClass);
    const Bytes notSerial = Cat({{0xFF, 0xFF, 0x01, 0x00, 0x06, 0x00}, Text("CPlain")});
    EXPECT_EQ(LoadCause(notSerial, [](CArchive& ar) { delete ar.ReadObject(nullptr); }), CArchiveException::badClass);

    // Nothing has been read yet, so neither object 5 nor class 1 (0x8001, top bit set) can be
    // known.
    EXPECT_EQ(LoadCause({0x05, 0x00}, [](CArchive& ar) { ar.ReadObject(nullptr); }), CArchiveException::badIndex);
    EXPECT_EQ(LoadCause({0x01, 0x80}, [](CArchive& ar) { ar.ReadObject(nullptr); }), CArchiveException::badIndex);

    // Takes two of the five bytes of the body, so the data ends inside m_x.
    const Bytes cut(shape.begin(), shape.end() - 2);
    EXPECT_EQ(LoadCause(cut, [](CArchive& ar) { delete ar.ReadObject(nullptr); }), CArchiveException::endOfFile);
    // 0xFF announces a WORD for the length, but only one byte of it follows.
    EXPECT_EQ(LoadCause({0xFF, 0x10},
                        [](CArchive& ar) {
                            CString s;
                            ar >> s;
                        }),
              CArchiveException::endOfFile);

    CMemFile file;
    CArchive store(&file, CArchive::store);
    CPlain plain;
    try {
        store << &plain;
        ADD_FAILURE() << "stored an object of a class without a schema";
    } catch (CArchiveException* e) {
        EXPECT_EQ(e->m_cause, CArchiveException::badClass);
        e->Delete();
    }
    DWORD dw = 0;
    try {
        // The direction is fixed when the archive is made, and a read from a storing one fails
        // before it touches dw.
        store >> dw;
        ADD_FAILURE() << "read from a storing archive";
    } catch (CArchiveException* e) {
        EXPECT_EQ(e->m_cause, CArchiveException::writeOnly);
        e->Delete();
    }
}

TEST(CArchiveTest, VersionableClassesSeeTheStoredSchema) {
    // Schema 1 and a name of ten letters (0x0A), followed by m_a alone. A Serialize that read m_b
    // as well would run past the end.
    Bytes old = Cat({{0xFF, 0xFF, 0x01, 0x00, 0x0A, 0x00}, Text("CVersioned"), {0x05, 0x00}});
    CMemFile in(old.data(), static_cast<UINT>(old.size()));
    CArchive load(&in, CArchive::load);
    std::unique_ptr<CObject> object(load.ReadObject(RUNTIME_CLASS(CVersioned)));
    auto* versioned = static_cast<CVersioned*>(object.get());
    EXPECT_EQ(versioned->m_schema, 1u);
    EXPECT_EQ(versioned->m_a, 5);
    EXPECT_EQ(load.GetObjectSchema(), static_cast<UINT>(-1));

    CMemFile out;
    {
        CArchive store(&out, CArchive::store);
        store << versioned;
    }
    const Bytes stored = Contents(out);
    // Bytes 0 and 1 are the new-class tag, so the schema is in bytes 2 and 3.
    EXPECT_EQ(stored[2], 0x02); // written with the current schema, without the versionable flag
    EXPECT_EQ(stored[3], 0x00);
}

class CArchiveFileTest : public telvio::testing::PrefixTest {};

TEST_F(CArchiveFileTest, RoundTripThroughAFileInThePrefix) {
    {
        CFile file("C:\\Store.dat", CFile::modeCreate | CFile::modeWrite);
        CArchive ar(&file, CArchive::store);
        EXPECT_TRUE(ar.IsStoring());
        CShape shape(42, "forty-two");
        // Scalars carry no type in the stream, so the reading side below must use the same types
        // in the same order.
        ar << &shape << static_cast<SHORT>(-2) << static_cast<LONGLONG>(7) << 2.25f << true << 'q';
        ar.WriteString("line\r\n");
        // Writes out what is still buffered while the file is open; both objects go at the end of
        // the scope.
        ar.Close();
    }
    CFile file("C:\\Store.dat", CFile::modeRead);
    CArchive ar(&file, CArchive::load);
    CShape* shape = nullptr;
    SHORT s = 0;
    LONGLONG ll = 0;
    float f = 0;
    bool flag = false;
    char c = 0;
    CString line;
    ar >> shape >> s >> ll >> f >> flag >> c;
    std::unique_ptr<CShape> own(shape);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape->m_name, "forty-two");
    EXPECT_EQ(s, -2);
    EXPECT_EQ(ll, 7);
    EXPECT_EQ(f, 2.25f);
    EXPECT_TRUE(flag);
    EXPECT_EQ(c, 'q');
    // WriteString stored the characters without a length, so the line is found by its end, which
    // ReadString takes away.
    EXPECT_TRUE(ar.ReadString(line));
    EXPECT_EQ(line, "line");
    // At the end of the data there is no further line, which is a FALSE and not an exception.
    EXPECT_FALSE(ar.ReadString(line));
}

} // namespace
