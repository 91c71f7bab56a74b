// Installable compressors and AVIFile: MJPEG round trips checked by djpeg, the card's two-field frames,
// YUY2 to RGB, and AVI files written through AVIFile read by ffprobe and by AVIFile.
#include "vfw/vfw.h"

#include "testing/Prefix.h"
#include "testing/Probe.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

using telvio::testing::ProbeStream;
using telvio::testing::RunCommand;

namespace {

// Drives the compressor and AVIFile interfaces from outside and has independent tools judge many
// of the results. Compress and Decompress carry a frame through the full sequence of calls, with
// TestPicture as the usual source and Header building the format blocks. Installed drivers are
// tried both as a function and as a module named in the registry. The AVI test writes a file, lets
// go of its references, and only then probes it and reads it back, so its steps depend on their
// order. Lossy round trips are compared within a tolerance, while the greyscale test decodes one
// file twice and wants equal pixels.
BITMAPINFOHEADER Header(LONG w, LONG h, WORD bits, DWORD compression) {
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = w;
    bi.biHeight = h;
    bi.biPlanes = 1;
    bi.biBitCount = bits;
    bi.biCompression = compression;
    // Rows are padded to 32 bits: 4 pixels of 24 bits need 96 bits, so 12 bytes a line. For a
    // compressed frame this is only a starting value, which Decompress replaces with the frame's
    // real size.
    bi.biSizeImage = static_cast<DWORD>(((w * bits + 31) / 32) * 4 * std::abs(h));
    return bi;
}

// A smooth picture with a bright block whose place shows the line order.
std::vector<std::uint8_t> TestPicture(int w, int h) {
    // Rows carry no padding, so this is a valid DIB only for widths whose w * 3 is a multiple of
    // 4, such as 320 or 352.
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 3];
            bool block = x < w / 4 && y < h / 4; // bottom-up DIB: the bottom-left corner
            px[0] = block ? 250 : static_cast<std::uint8_t>(x * 255 / w);
            px[1] = block ? 250 : static_cast<std::uint8_t>(y * 255 / h);
            px[2] = block ? 250 : 128;
        }
    return p;
}

// Mean absolute difference per byte, on a scale of 0 to 255. The sum is divided by a's size, so a
// must not be empty.
double MeanError(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / a.size();
}

std::uint32_t BigEndian(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Returns void because ASSERT_TRUE needs it; a failure here ends this helper but not the test that
// called it.
void WriteHostFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

class Vfw : public telvio::testing::PrefixTest {};

// The calls follow the order a client must keep: format, query, size, begin, compress, end. Checks
// are EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<std::uint8_t> Compress(DWORD handler, const std::vector<std::uint8_t>& rgb, int w, int h) {
    HIC hic = ICOpen(ICTYPE_VIDEO, handler, ICMODE_COMPRESS);
    EXPECT_TRUE(hic);
    BITMAPINFOHEADER in = Header(w, h, 24, BI_RGB);
    BITMAPINFOHEADER out{};
    EXPECT_EQ(ICCompressGetFormat(hic, &in, &out), ICERR_OK);
    EXPECT_EQ(out.biCompression, handler);
    EXPECT_EQ(ICCompressQuery(hic, &in, &out), ICERR_OK);
    // Room for the largest frame; the real length comes back in out.biSizeImage and trims the
    // buffer at the end.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(ICCompressGetSize(hic, &in, &out)));
    EXPECT_EQ(ICCompressBegin(hic, &in, &out), ICERR_OK);
    DWORD flags = 0, ckid = 0;
    EXPECT_EQ(ICCompress(hic, ICCOMPRESS_KEYFRAME, &out, buffer.data(), &in, const_cast<std::uint8_t*>(rgb.data()),
                         &ckid, &flags, 0, 0, 8000, nullptr, nullptr),
              static_cast<DWORD>(ICERR_OK));
    EXPECT_EQ(flags, static_cast<DWORD>(AVIIF_KEYFRAME));
    ICCompressEnd(hic);
    EXPECT_EQ(ICClose(hic), ICERR_OK);
    buffer.resize(out.biSizeImage);
    return buffer;
}

// Finds the decompressor by format alone, since ICLocate gets no handler. Passing result takes
// over the check, so a test can expect an error code; otherwise anything but ICERR_OK fails.
std::vector<std::uint8_t> Decompress(DWORD handler, const std::vector<std::uint8_t>& frame, int w, int h,
                                     LRESULT* result = nullptr) {
    BITMAPINFOHEADER in = Header(w, h, 24, handler);
    in.biSizeImage = static_cast<DWORD>(frame.size());
    BITMAPINFOHEADER out = Header(w, h, 24, BI_RGB);
    HIC hic = ICLocate(ICTYPE_VIDEO, 0, &in, &out, ICMODE_DECOMPRESS);
    EXPECT_TRUE(hic);
    std::vector<std::uint8_t> rgb(out.biSizeImage);
    if (!hic)
        return rgb;
    ICDecompressBegin(hic, &in, &out);
    // The call returns an unsigned DWORD; going through LONG brings back the sign, so that -2 does
    // not become 4294967294 in a 64-bit LRESULT.
    LRESULT r = static_cast<LONG>(ICDecompress(hic, 0, &in, const_cast<std::uint8_t*>(frame.data()), &out, rgb.data()));
    if (result)
        *result = r;
    else
        EXPECT_EQ(r, ICERR_OK);
    ICDecompressEnd(hic);
    ICClose(hic);
    return rgb;
}

} // namespace

TEST_F(Vfw, MjpegRoundTripIsDecodedByDjpeg) {
    const int w = 320, h = 240;
    auto rgb = TestPicture(w, h);
    auto jpeg = Compress(mmioFOURCC('M', 'J', 'P', 'G'), rgb, w, h);
    ASSERT_GT(jpeg.size(), 100u);
    std::string path = HostPath("frame.jpg");
    WriteHostFile(path, jpeg.data(), jpeg.size());
    EXPECT_EQ(RunCommand("djpeg -pnm '" + path + "' | head -c 2"), "P6");
    EXPECT_NE(RunCommand("identify '" + path + "'").find("320x240"), std::string::npos);

    auto back = Decompress(mmioFOURCC('M', 'J', 'P', 'G'), jpeg, w, h);
    // Also catches a vertical flip, which would reverse the green ramp and take the mean error far
    // above 4.
    EXPECT_LT(MeanError(rgb, back), 4.0);
}

// A greyscale JPEG (one component, as cjpeg makes it) decodes to grey BGR rows, each pixel the grey that djpeg
// reads from the same file.
TEST_F(Vfw, GreyscaleMjpegDecodesToTheGreysDjpegReads) {
    const int w = 64, h = 48;
    std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pgm.push_back(static_cast<char>((x * 4 + y * 2) & 0xFF));
    const std::string source = HostPath("grey.pgm"), jpegPath = HostPath("grey.jpg"), back = HostPath("back.pgm");
    WriteHostFile(source, reinterpret_cast<const std::uint8_t*>(pgm.data()), pgm.size());
    RunCommand("cjpeg -grayscale -quality 90 '" + source + "' > '" + jpegPath + "'");
    // The integer transform matches the decoder's JDCT_ISLOW; another one could differ by a level
    // and break the exact comparison below.
    RunCommand("djpeg -pnm -dct int '" + jpegPath + "' > '" + back + "'");
    FILE* f = std::fopen(jpegPath.c_str(), "rb");
    ASSERT_TRUE(f);
    std::vector<std::uint8_t> jpeg(1 << 16);
    jpeg.resize(std::fread(jpeg.data(), 1, jpeg.size(), f));
    std::fclose(f);
    ASSERT_GT(jpeg.size(), 100u);
    const std::string reference = RunCommand("cat '" + back + "'");
    const std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    // A 13-byte header and 3072 pixels make 3085 bytes; the indexing below relies on this.
    ASSERT_EQ(reference.size(), header.size() + w * h) << "djpeg's greyscale output";

    auto rgb = Decompress(mmioFOURCC('M', 'J', 'P', 'G'), jpeg, w, h);
    const std::size_t stride = ((w * 3 + 3) / 4) * 4;
    int wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* px = &rgb[static_cast<std::size_t>(h - 1 - y) * stride + x * 3]; // bottom-up
            const auto grey = static_cast<std::uint8_t>(reference[header.size() + y * w + x]);
            wrong += px[0] != grey || px[1] != grey || px[2] != grey;
        }
    EXPECT_EQ(wrong, 0);
}

// The card's frames: two JPEG fields, each with the APP0 AVI1 record, the second at a 4-byte boundary.
TEST_F(Vfw, Dmb1FramesAreTwoFieldsWithTheAvi1Record) {
    const int w = 352, h = 480;
    auto rgb = TestPicture(w, h);
    auto frame = Compress(mmioFOURCC('d', 'm', 'b', '1'), rgb, w, h);
    // Covers the fixed offsets read below, up to byte 19 of the first field.
    ASSERT_GT(frame.size(), 40u);
    ASSERT_EQ(frame[0], 0xFF);
    ASSERT_EQ(frame[1], 0xD8);
    EXPECT_EQ(frame[2], 0xFF);
    EXPECT_EQ(frame[3], 0xE0);
    // SOI, the marker and the length take six bytes, so the 14-byte record starts at 6: its tag,
    // the field number at 10, and two sizes at 12 and 16.
    EXPECT_EQ(std::memcmp(&frame[6], "AVI1", 4), 0);
    EXPECT_EQ(frame[10], 1);
    std::uint32_t first = BigEndian(&frame[12]);
    EXPECT_EQ(first % 4, 0u);
    EXPECT_EQ(BigEndian(&frame[16]), first);
    // The second field starts where the first one's size says, and its header must lie within the
    // frame before it is read.
    ASSERT_LT(first + 20, frame.size());
    EXPECT_EQ(frame[first], 0xFF);
    EXPECT_EQ(frame[first + 1], 0xD8);
    EXPECT_EQ(frame[first + 10], 2);
    // The second size is counted from its own field, so a first field of 20000 bytes and a second
    // of 19000 must give a 39000-byte frame.
    EXPECT_EQ(first + BigEndian(&frame[first + 12]), frame.size());

    // Each field is a JPEG picture of half the lines that an independent decoder reads.
    std::string path = HostPath("field.jpg");
    WriteHostFile(path, frame.data(), first);
    EXPECT_NE(RunCommand("djpeg -pnm '" + path + "' | identify -").find("352x240"), std::string::npos);

    auto back = Decompress(mmioFOURCC('d', 'm', 'b', '1'), frame, w, h);
    EXPECT_LT(MeanError(rgb, back), 4.0);

    // One field of a small frame fills a frame of twice its lines.
    auto small = TestPicture(w, 240);
    auto single = Compress(mmioFOURCC('d', 'm', 'b', '1'), small, w, 240);
    // 0 marks a frame with a single field, in place of the 1 and 2 above.
    EXPECT_EQ(single[10], 0);
    auto doubled = Decompress(mmioFOURCC('d', 'm', 'b', '1'), single, w, 480);
    EXPECT_NEAR(doubled[0], small[0], 8);
    EXPECT_EQ(doubled.size(), static_cast<std::size_t>(w) * 480 * 3);
}

TEST_F(Vfw, BadFramesAndHandles) {
    std::vector<std::uint8_t> junk(1000, 0x5A);
    LRESULT r = 0;
    Decompress(mmioFOURCC('M', 'J', 'P', 'G'), junk, 64, 48, &r);
    EXPECT_EQ(r, ICERR_BADFORMAT);
    // A JPEG larger than the frame is refused, never written past the buffer.
    auto big = Compress(mmioFOURCC('M', 'J', 'P', 'G'), TestPicture(128, 96), 128, 96);
    Decompress(mmioFOURCC('M', 'J', 'P', 'G'), big, 128, 48, &r);
    EXPECT_EQ(r, ICERR_BADFORMAT);
    // Cut short: decodes what is there.
    big.resize(big.size() / 2);
    Decompress(mmioFOURCC('M', 'J', 'P', 'G'), big, 128, 96, &r);
    EXPECT_EQ(r, ICERR_OK);

    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('X', 'V', 'I', 'D'), ICMODE_DECOMPRESS), nullptr);
    // A valid address that no open returned, so it must be turned down without being used as a
    // compressor.
    EXPECT_EQ(ICClose(reinterpret_cast<HIC>(&junk)), ICERR_BADHANDLE);
    EXPECT_EQ(ICSendMessage(nullptr, ICM_GETINFO, 0, 0), ICERR_BADHANDLE);
    HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('m', 'j', 'p', 'g'), ICMODE_DECOMPRESS);
    ASSERT_TRUE(hic);
    ICINFO info;
    EXPECT_EQ(ICGetInfo(hic, &info, sizeof info), static_cast<LRESULT>(sizeof info));
    EXPECT_EQ(info.fccType, static_cast<DWORD>(ICTYPE_VIDEO));
    BITMAPINFOHEADER yuy2 = Header(64, 48, 16, mmioFOURCC('Y', 'U', 'Y', '2'));
    EXPECT_EQ(ICDecompressQuery(hic, &yuy2, nullptr), ICERR_BADFORMAT);
    ICClose(hic);
}

namespace {
// Global because the driver function gets no pointer of the test's; it is never reset, so the
// check on it uses a lower bound.
int g_calls = 0;
LRESULT CALLBACK CountingDriver(DWORD_PTR id, HDRVR, UINT msg, LPARAM, LPARAM) {
    ++g_calls;
    // The query below accepts only this id, which proves that the answer to DRV_OPEN comes back
    // with later messages.
    if (msg == DRV_OPEN)
        return 42;
    if (msg == ICM_DECOMPRESS_QUERY)
        return id == 42 ? ICERR_OK : ICERR_BADHANDLE;
    return msg == DRV_CLOSE || msg == DRV_LOAD ? 1 : ICERR_UNSUPPORTED;
}
} // namespace

TEST_F(Vfw, InstalledFunctionDriverIsOpenedAndLocated) {
    DWORD fcc = mmioFOURCC('T', 'E', 'S', 'T');
    ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, fcc, reinterpret_cast<LPARAM>(&CountingDriver), nullptr, ICINSTALL_FUNCTION));
    BITMAPINFOHEADER in = Header(16, 16, 24, fcc);
    HIC hic = ICLocate(ICTYPE_VIDEO, 0, &in, nullptr, ICMODE_DECOMPRESS);
    ASSERT_TRUE(hic);
    EXPECT_GE(g_calls, 3);
    EXPECT_EQ(ICClose(hic), ICERR_OK);
    // Keeps the driver from turning up in later tests, and the failed open after it confirms that
    // it is gone.
    EXPECT_TRUE(ICRemove(ICTYPE_VIDEO, fcc, 0));
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, fcc, ICMODE_DECOMPRESS), nullptr);
}

// A compressor installed on the machine (its module named in the registry) is loaded at its first open.
TEST_F(Vfw, CompressorInstalledInTheRegistryIsLoaded) {
    DWORD fcc = mmioFOURCC('I', 'N', 'V', '8');
    // Checked before the registry value exists, which also shows that a failed lookup does not
    // stop the later ICLocate from succeeding.
    EXPECT_EQ(ICOpen(ICTYPE_VIDEO, fcc, ICMODE_DECOMPRESS), nullptr);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The driver module lies in the system folder, where the registry's plain name finds it.
    std::filesystem::create_directories(HostPath("drive_c/WINDOWS/SYSTEM32"));
    std::filesystem::copy_file(VFW_TEST_CODEC_PATH, HostPath("drive_c/WINDOWS/SYSTEM32/invcodec.dll"));
    const char path[] = "invcodec.dll";
    // sizeof counts the terminating null, which a REG_SZ value should include.
    ASSERT_EQ(RegSetValueExA(key, "vidc.INV8", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path),
              ERROR_SUCCESS);
    RegCloseKey(key);
    BITMAPINFOHEADER in = Header(4, 1, 8, fcc);
    // The test module loops over biSizeImage, so it must equal the 4 bytes in data.
    in.biSizeImage = 4;
    BITMAPINFOHEADER out = Header(4, 1, 8, BI_RGB);
    HIC hic = ICLocate(ICTYPE_VIDEO, fcc, &in, &out, ICMODE_DECOMPRESS);
    // Success also shows that the open carried data: the module answers a query with ICERR_OK only
    // for id 7, which it gives to such opens.
    ASSERT_TRUE(hic);
    std::uint8_t data[4] = {0, 10, 200, 255}, result[4] = {};
    EXPECT_EQ(ICDecompress(hic, 0, &in, data, &out, result), static_cast<DWORD>(ICERR_OK));
    EXPECT_EQ(result[1], 245);
    EXPECT_EQ(ICClose(hic), ICERR_OK);
    ICRemove(ICTYPE_VIDEO, fcc, 0);
}

TEST_F(Vfw, Yuy2ToRgb) {
    const int w = 4, h = 2;
    // Top line white then black, second line grey (YUY2 is top-down).
    std::uint8_t yuy2[w * h * 2] = {235, 128, 235, 128, 16, 128, 16, 128, 126, 128, 126, 128, 126, 128, 126, 128};
    BITMAPINFOHEADER in = Header(w, h, 16, mmioFOURCC('Y', 'U', 'Y', '2'));
    BITMAPINFOHEADER out = Header(w, h, 24, BI_RGB);
    HIC hic = ICLocate(ICTYPE_VIDEO, 0, &in, &out, ICMODE_DECOMPRESS);
    ASSERT_TRUE(hic);
    std::vector<std::uint8_t> rgb(out.biSizeImage);
    EXPECT_EQ(ICDecompress(hic, 0, &in, yuy2, &out, rgb.data()), static_cast<DWORD>(ICERR_OK));
    ICClose(hic);
    // Bottom-up: the DIB's first line is the picture's last (grey).
    EXPECT_NEAR(rgb[0], 128, 2);
    // 4 pixels of 24 bits fill 12 bytes, so the second DIB row, the picture's first line, starts
    // at 12.
    std::size_t top = ((w * 24 + 31) / 32) * 4;
    // Video white 235 must reach 255 and video black 16 must reach 0; the black starts at the
    // third pixel.
    EXPECT_EQ(rgb[top], 255);
    EXPECT_EQ(rgb[top + 2 * 3], 0);
}

TEST_F(Vfw, AviFileWritesAndReadsStreams) {
    AVIFileInit();
    const int w = 320, h = 240;
    auto rgb = TestPicture(w, h);
    auto jpeg = Compress(mmioFOURCC('M', 'J', 'P', 'G'), rgb, w, h);
    {
        PAVIFILE file = nullptr;
        ASSERT_EQ(AVIFileOpen(&file, "C:\\rec.avi", OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
        AVISTREAMINFOA vi{};
        vi.fccType = streamtypeVIDEO;
        vi.fccHandler = mmioFOURCC('M', 'J', 'P', 'G');
        // Rate over scale is frames a second: 30000 / 1001, or about 29.97.
        vi.dwScale = 1001;
        vi.dwRate = 30000;
        vi.rcFrame = {0, 0, w, h};
        PAVISTREAM video = nullptr;
        ASSERT_EQ(AVIFileCreateStream(file, &video, &vi), AVIERR_OK);
        BITMAPINFOHEADER fmt = Header(w, h, 24, mmioFOURCC('M', 'J', 'P', 'G'));
        ASSERT_EQ(AVIStreamSetFormat(video, 0, &fmt, sizeof fmt), AVIERR_OK);
        AVISTREAMINFOA ai{};
        ai.fccType = streamtypeAUDIO;
        ai.dwScale = 4;
        // 32000 bytes a second over a scale of 4 bytes gives 8000 samples a second.
        ai.dwRate = 4 * 8000;
        ai.dwSampleSize = 4;
        PAVISTREAM audio = nullptr;
        ASSERT_EQ(AVIFileCreateStream(file, &audio, &ai), AVIERR_OK);
        std::uint8_t wfx[18] = {1, 0, 2, 0, 0x40, 0x1F, 0, 0, 0, 0x7D, 0, 0, 4, 0, 16, 0, 0, 0};
        ASSERT_EQ(AVIStreamSetFormat(audio, 0, wfx, sizeof wfx), AVIERR_OK);
        std::vector<std::uint8_t> pcm(8000 * 4 / 10, 0);
        for (LONG i = 0; i < 15; ++i) {
            LONG samples = 0, bytes = 0;
            ASSERT_EQ(AVIStreamWrite(video, i, 1, jpeg.data(), static_cast<LONG>(jpeg.size()), AVIIF_KEYFRAME, &samples,
                                     &bytes),
                      AVIERR_OK);
            EXPECT_EQ(samples, 1);
            // Frames 0, 3, 6, 9 and 12 each bring one chunk of 800 samples, about as much sound as
            // three frames last, for 4000 samples in all.
            if (i % 3 == 0) {
                ASSERT_EQ(AVIStreamWrite(audio, i / 3 * 800, 800, pcm.data(), static_cast<LONG>(pcm.size()), 0,
                                         &samples, nullptr),
                          AVIERR_OK);
            }
        }
        // Streams are fixed once data is written.
        PAVISTREAM late = nullptr;
        EXPECT_EQ(AVIFileCreateStream(file, &late, &vi), AVIERR_UNSUPPORTED);
        AVIStreamRelease(audio);
        AVIFileRelease(file); // the video stream keeps the file open
        // The last reference goes here, before the block ends, because the checks below need the
        // finished file.
        AVIStreamRelease(video);
    }
    auto v = ProbeStream(HostPath("drive_c/rec.avi"), 0, true);
    EXPECT_EQ(v["codec_tag_string"], "MJPG") << v["error"];
    EXPECT_EQ(v["nb_read_frames"], "15");
    EXPECT_EQ(v["r_frame_rate"], "30000/1001");
    EXPECT_EQ(v["width"], "320");

    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, "C:\\rec.avi", OF_READ, nullptr), AVIERR_OK);
    AVIFILEINFOA fi;
    ASSERT_EQ(AVIFileInfo(file, &fi, sizeof fi), AVIERR_OK);
    EXPECT_EQ(fi.dwStreams, 2u);
    EXPECT_EQ(fi.dwWidth, static_cast<DWORD>(w));
    PAVISTREAM video = nullptr, audio = nullptr, none = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &video, streamtypeVIDEO, 0), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(file, &audio, streamtypeAUDIO, 0), AVIERR_OK);
    EXPECT_EQ(AVIFileGetStream(file, &none, streamtypeVIDEO, 1), AVIERR_NODATA);
    EXPECT_EQ(none, nullptr);
    // The streams keep the file open, so the reads below still work.
    AVIFileRelease(file);
    AVISTREAMINFOA si;
    ASSERT_EQ(AVIStreamInfo(video, &si, sizeof si), AVIERR_OK);
    EXPECT_EQ(si.dwLength, 15u);
    EXPECT_EQ(si.fccHandler, static_cast<DWORD>(mmioFOURCC('M', 'J', 'P', 'G')));
    EXPECT_EQ(si.rcFrame.right, w);
    // 15 * 1001 / 30000 s is 500.5 ms, rounded to 501.
    EXPECT_EQ(AVIStreamSampleToTime(video, 15), 501);
    // 1000 ms is 29.97 frames, cut to 29; the result is not held to the stream's 15 frames.
    EXPECT_EQ(AVIStreamTimeToSample(video, 1000), 29);
    EXPECT_EQ(AVIStreamFindSample(video, 7, FIND_PREV | FIND_KEY), 7);
    EXPECT_TRUE(AVIStreamIsKeyFrame(video, 3));
    LONG cb = 0;
    // A null buffer asks only for the size, here that of a BITMAPINFOHEADER.
    ASSERT_EQ(AVIStreamReadFormat(video, 0, nullptr, &cb), AVIERR_OK);
    EXPECT_EQ(cb, 40);
    LONG bytes = 0, samples = 0;
    ASSERT_EQ(AVIStreamRead(video, 4, 1, nullptr, 0, &bytes, &samples), AVIERR_OK);
    EXPECT_EQ(bytes, static_cast<LONG>(jpeg.size()));
    std::vector<std::uint8_t> buffer(bytes);
    // One byte short must fail. The call may change bytes, so the next read takes its size from
    // the buffer.
    EXPECT_EQ(AVIStreamRead(video, 4, 1, buffer.data(), bytes - 1, &bytes, &samples), AVIERR_BUFFERTOOSMALL);
    ASSERT_EQ(AVIStreamRead(video, 4, 1, buffer.data(), static_cast<LONG>(buffer.size()), &bytes, &samples), AVIERR_OK);
    EXPECT_EQ(buffer, jpeg);
    EXPECT_EQ(AVIStreamRead(video, 15, 1, buffer.data(), static_cast<LONG>(buffer.size()), &bytes, &samples),
              AVIERR_NODATA);
    EXPECT_EQ(AVIStreamLength(audio), 4000);
    ASSERT_EQ(AVIStreamRead(audio, 700, AVISTREAMREAD_CONVENIENT, nullptr, 0, &bytes, &samples), AVIERR_OK);
    EXPECT_EQ(samples, 100); // the rest of the first chunk
    std::vector<std::uint8_t> pcm(4000);
    // 1000 samples are asked for but 2000 bytes hold 500, and these run on into the second chunk.
    ASSERT_EQ(AVIStreamRead(audio, 700, 1000, pcm.data(), 2000, &bytes, &samples), AVIERR_OK);
    EXPECT_EQ(samples, 500);
    EXPECT_EQ(bytes, 2000);
    AVIStreamRelease(video);
    AVIStreamRelease(audio);

    // Bad files.
    EXPECT_EQ(AVIFileOpen(&file, "C:\\missing.avi", OF_READ, nullptr), AVIERR_FILEOPEN);
    // A RIFF header of another form type. The length is given as a number because the text holds
    // zero bytes, where strlen would stop.
    WriteHostFile(HostPath("drive_c/bad.avi"), reinterpret_cast<const std::uint8_t*>("RIFF\4\0\0\0WAVE"), 12);
    EXPECT_EQ(AVIFileOpen(&file, "C:\\bad.avi", OF_READ, nullptr), AVIERR_BADFORMAT);
    EXPECT_EQ(file, nullptr);
    AVIFileExit();
}

namespace {

// A YUY2 picture at video levels (black 16, white 235) compresses to a JPEG whose samples are full range: djpeg
// reads its black as 0 and its white as 255.
TEST_F(Vfw, Yuy2CompressesToFullRangeJpeg) {
    // The edge at 32 falls on a boundary of the 16-pixel coding units that 4:2:2 uses, so each
    // block is flat and no ringing blurs the two levels.
    const int w = 64, h = 32;
    std::vector<std::uint8_t> yuy2(static_cast<std::size_t>(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &yuy2[(static_cast<std::size_t>(y) * w + x) * 2];
            p[0] = x < w / 2 ? 16 : 235;
            p[1] = 128;
        }
    HIC hic = ICOpen(ICTYPE_VIDEO, mmioFOURCC('M', 'J', 'P', 'G'), ICMODE_COMPRESS);
    ASSERT_TRUE(hic);
    BITMAPINFOHEADER in = Header(w, h, 16, mmioFOURCC('Y', 'U', 'Y', '2'));
    BITMAPINFOHEADER out{};
    ASSERT_EQ(ICCompressGetFormat(hic, &in, &out), ICERR_OK);
    ASSERT_EQ(ICCompressQuery(hic, &in, &out), ICERR_OK);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(ICCompressGetSize(hic, &in, &out)));
    ASSERT_EQ(ICCompressBegin(hic, &in, &out), ICERR_OK);
    DWORD flags = 0, ckid = 0;
    ASSERT_EQ(ICCompress(hic, ICCOMPRESS_KEYFRAME, &out, buffer.data(), &in, yuy2.data(), &ckid, &flags, 0, 0, 9000,
                         nullptr, nullptr),
              static_cast<DWORD>(ICERR_OK));
    ICCompressEnd(hic);
    ICClose(hic);
    buffer.resize(out.biSizeImage);
    const std::string path = HostPath("levels.jpg");
    WriteHostFile(path, buffer.data(), buffer.size());
    const std::string levels =
        RunCommand("djpeg -grayscale -pnm '" + path +
                   "' | convert - -format '%[fx:round(minima*255)] %[fx:round(maxima*255)]' info:");
    int black = -1, white = -1;
    ASSERT_EQ(std::sscanf(levels.c_str(), "%d %d", &black, &white), 2) << levels;
    // Without the widening in the encoder these would read about 16 and 235, far outside the
    // tolerance.
    EXPECT_NEAR(black, 0, 2) << levels;
    EXPECT_NEAR(white, 255, 2) << levels;
}

} // namespace
