// The memory stream: reading and writing at a position, seeking, size, clones and copies.
#include "com/oleidl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Owns one stream and checks the HRESULT in every helper, so the tests read as plain positions and
// strings.
struct Stream {
    // With a null handle the stream allocates its own memory, and TRUE has it freed with the last
    // reference.
    Stream() { EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK); }
    ~Stream() {
        // Null when a test has already released the stream itself, as the one about clones does.
        if (s)
            s->Release();
    }
    ULONGLONG Seek(LONGLONG move, DWORD origin, HRESULT expected = S_OK) {
        LARGE_INTEGER m;
        m.QuadPart = move;
        ULARGE_INTEGER pos{};
        EXPECT_EQ(s->Seek(m, origin, &pos), expected);
        return pos.QuadPart;
    }
    std::string Read(ULONG count, HRESULT expected = S_OK) {
        std::string buffer(count, '\0');
        // Starts out wrong on purpose: a Read that fails to store its count would return 12345
        // bytes and not match.
        ULONG got = 12345;
        EXPECT_EQ(s->Read(buffer.data(), count, &got), expected);
        buffer.resize(got);
        return buffer;
    }
    void Write(const std::string& text) {
        ULONG written = 0;
        EXPECT_EQ(s->Write(text.data(), static_cast<ULONG>(text.size()), &written), S_OK);
        EXPECT_EQ(written, text.size());
    }
    ULONGLONG Size() {
        STATSTG stat{};
        EXPECT_EQ(s->Stat(&stat, STATFLAG_NONAME), S_OK);
        EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
        return stat.cbSize.QuadPart;
    }
    IStream* s = nullptr;
};

TEST(MemoryStream, WrittenBytesReadBackFromAnyPosition) {
    Stream st;
    st.Write("hello world");
    EXPECT_EQ(st.Size(), 11u);
    EXPECT_EQ(st.Seek(0, STREAM_SEEK_CUR), 11u);
    EXPECT_EQ(st.Seek(0, STREAM_SEEK_SET), 0u);
    EXPECT_EQ(st.Read(5), "hello");
    // Five back from the end of 11 bytes is 6, the start of "world".
    EXPECT_EQ(st.Seek(-5, STREAM_SEEK_END), 6u);
    // A read past the end gives what there is, and S_FALSE.
    EXPECT_EQ(st.Read(20, S_FALSE), "world");
    EXPECT_EQ(st.Read(4, S_FALSE), "");

    // Overwriting in the middle keeps the rest; writing past the end fills the gap with zeros.
    st.Seek(0, STREAM_SEEK_SET);
    st.Write("J");
    // Seeking past the end is allowed and does not change the size. Writing one byte at 13 makes
    // it 14, with zeros at 11 and 12.
    st.Seek(13, STREAM_SEEK_SET);
    st.Write("!");
    EXPECT_EQ(st.Size(), 14u);
    st.Seek(0, STREAM_SEEK_SET);
    // The length is given because the text has zeros in it, where a plain literal would stop.
    EXPECT_EQ(st.Read(14), std::string("Jello world\0\0!", 14));

    // A seek before the start fails and leaves the position.
    st.Seek(3, STREAM_SEEK_SET);
    // 3 - 4 would be -1.
    st.Seek(-4, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION);
    EXPECT_EQ(st.Seek(0, STREAM_SEEK_CUR), 3u);
    // 7 is none of the three origins.
    st.Seek(0, 7, STG_E_INVALIDFUNCTION);

    ULARGE_INTEGER size;
    size.QuadPart = 4;
    EXPECT_EQ(st.s->SetSize(size), S_OK);
    st.Seek(0, STREAM_SEEK_SET);
    // SetSize cut the 14 bytes to 4, so asking for 10 gives four and S_FALSE.
    EXPECT_EQ(st.Read(10, S_FALSE), "Jell");
}

TEST(MemoryStream, ClonesShareTheBytesAndKeepTheirOwnPosition) {
    Stream st;
    st.Write("abcdef");
    st.Seek(2, STREAM_SEEK_SET);
    IStream* clone = nullptr;
    ASSERT_EQ(st.s->Clone(&clone), S_OK);
    char c[2] = {};
    ULONG got = 0;
    EXPECT_EQ(clone->Read(c, 1, &got), S_OK);
    EXPECT_EQ(c[0], 'c'); // from the position the original had
    // The clone stands at 3 after its read, so X replaces the d. The original, still at 2, then
    // reads c, X and e.
    EXPECT_EQ(clone->Write("X", 1, nullptr), S_OK);
    EXPECT_EQ(st.Read(3), "cXe");
    st.s->Release();
    st.s = nullptr;
    // The bytes stay as long as a clone holds them.
    LARGE_INTEGER zero{};
    clone->Seek(zero, STREAM_SEEK_SET, nullptr);
    char all[7] = {};
    EXPECT_EQ(clone->Read(all, 6, &got), S_OK);
    EXPECT_STREQ(all, "abcXef");
    clone->Release();
}

TEST(MemoryStream, CopyToMovesBytesBetweenStreams) {
    Stream from, to;
    from.Write("0123456789");
    from.Seek(2, STREAM_SEEK_SET);
    to.Write(">");
    ULARGE_INTEGER count, read{}, written{};
    count.QuadPart = 5;
    // Copies from the current position of one stream to that of the other and moves both on: 2 to
    // 7 in the source, 1 to 6 in the target.
    EXPECT_EQ(from.s->CopyTo(to.s, count, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 5u);
    EXPECT_EQ(written.QuadPart, 5u);
    EXPECT_EQ(from.Seek(0, STREAM_SEEK_CUR), 7u);
    to.Seek(0, STREAM_SEEK_SET);
    EXPECT_EQ(to.Read(6), ">23456");
}

TEST(MemoryStream, RefusesWhatItCannotDo) {
    IStream* s = nullptr;
    int block = 0;
    // Existing memory is not accepted as the stream's storage, only a null handle.
    EXPECT_EQ(CreateStreamOnHGlobal(reinterpret_cast<HGLOBAL>(&block), TRUE, &s), E_INVALIDARG);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
    Stream st;
    ULARGE_INTEGER a{}, b{};
    EXPECT_EQ(st.s->LockRegion(a, b, 0), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(st.s->Read(nullptr, 4, nullptr), STG_E_INVALIDPOINTER);
    EXPECT_EQ(st.s->Stat(nullptr, STATFLAG_DEFAULT), STG_E_INVALIDPOINTER);
    void* itf = nullptr;
    // The reference from QueryInterface is separate from the one that Stream holds and is released
    // on its own.
    EXPECT_EQ(st.s->QueryInterface(IID_ISequentialStream, &itf), S_OK);
    static_cast<IUnknown*>(itf)->Release();
}

} // namespace
