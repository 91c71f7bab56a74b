// C2PassScale: resizes a picture of tightly packed pixels in two passes, the rows first and the columns of the
// result next, each output pixel a normalised blend of the source pixels the filter reaches. The result is a new
// block owned by the caller (delete[]); null when the progress callback asked to stop.
#pragma once

#include <windows.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

// FilterClass supplies the blend curve: built from a double, it gives its reach with GetWidth and
// a weight for a distance with Filter. DataClass is the accumulator for one pixel: Clear, Add with
// a weight, Store, and the pixel size in kBytesPerPixel.
template <class FilterClass, class DataClass> class C2PassScale {
public:
    // Called with the percentage done; 0 from it stops the scaling.
    typedef int (*ProgressCallback)(int percent);

    // One output position: the first and last source index it takes and their weights.
    struct ContributionType {
        std::vector<double> Weights;
        int Left = 0;
        // With Left 0 and Right -1 an unfilled entry spans no source pixels.
        int Right = -1;
    };
    struct LineContribType {
        std::vector<ContributionType> ContribRow;
        UINT WindowSize = 0;
        UINT LineLength = 0;
    };

    explicit C2PassScale(ProgressCallback callback = nullptr) : m_pCallback(callback) {}
    virtual ~C2PassScale() = default;

    // Going from 100x50 to 40x20, the intermediate picture is 40x50: new width, old height. A null
    // source or a zero dimension also gives null. Clearing the abort flag first lets the object be
    // used again after a stopped run, and the smart pointers free the partly filled blocks on
    // every early return.
    BYTE* ScaleImage(const BYTE* source, UINT srcWidth, UINT srcHeight, UINT dstWidth, UINT dstHeight) {
        m_bAborted = false;
        if (!source || !srcWidth || !srcHeight || !dstWidth || !dstHeight)
            return nullptr;
        std::unique_ptr<BYTE[]> intermediate(new BYTE[Bytes(dstWidth, srcHeight)]);
        ScaleRows(source, srcWidth, srcHeight, intermediate.get(), dstWidth);
        if (m_bAborted)
            return nullptr;
        std::unique_ptr<BYTE[]> result(new BYTE[Bytes(dstWidth, dstHeight)]);
        ScaleColumns(intermediate.get(), dstWidth, srcHeight, result.get(), dstHeight);
        if (m_bAborted)
            return nullptr;
        return result.release();
    }

    // Works out, for each of lineSize output positions, which source indices it blends and with
    // what weights. Scale is output size over source size. The table goes back through
    // FreeContributions.
    LineContribType* BuildContributions(UINT lineSize, UINT srcSize, double scale) {
        FilterClass filter(1.0);
        double width = filter.GetWidth();
        double weightScale = 1.0;
        // When shrinking, the filter is stretched so that every source pixel still counts. At
        // scale 0.5 a reach of 1 becomes 2 source pixels, and distances are halved before the
        // curve is asked.
        if (scale < 1.0) {
            width = width / scale;
            weightScale = scale;
        }
        auto* table = new LineContribType;
        table->WindowSize = 2 * static_cast<UINT>(std::ceil(width)) + 1;
        table->LineLength = lineSize;
        table->ContribRow.resize(lineSize);
        const int last = static_cast<int>(srcSize) - 1;
        for (UINT u = 0; u < lineSize; ++u) {
            // Output 0 is centred on source 0, with no half-pixel shift.
            const double centre = u / scale;
            int left = static_cast<int>(std::floor(centre - width));
            if (left < 0)
                left = 0;
            int right = static_cast<int>(std::ceil(centre + width));
            if (right >= last)
                right = last;
            // Rounding both ends outwards can give one index more than Weights holds. At scale 2
            // with reach 1, the window is 3; output 3 has centre 1.5 and spans 0 to 3, so index 0
            // is dropped. The dropped index lies beyond the filter's reach, and one step is always
            // enough.
            if (right - left + 1 > static_cast<int>(table->WindowSize))
                ++left;
            ContributionType& row = table->ContribRow[u];
            row.Left = left;
            row.Right = right;
            row.Weights.assign(table->WindowSize, 0.0);
            double total = 0.0;
            for (int k = left; k <= right; ++k) {
                const double weight = weightScale * filter.Filter(weightScale * (centre - k));
                row.Weights[static_cast<size_t>(k - left)] = weight;
                total += weight;
            }
            // Weights cut off at the picture's edge would otherwise sum to less and darken it. A
            // total of zero or below is left undivided.
            if (total > 0.0)
                for (int k = left; k <= right; ++k)
                    row.Weights[static_cast<size_t>(k - left)] /= total;
        }
        return table;
    }

    void FreeContributions(LineContribType* table) { delete table; }

    // Source rows of srcWidth pixels into rows of dstWidth pixels.
    void ScaleRows(const BYTE* source, UINT srcWidth, UINT height, BYTE* target, UINT dstWidth) {
        // An unchanged width needs no blending; this path also makes no progress calls.
        if (srcWidth == dstWidth) {
            std::memcpy(target, source, Bytes(srcWidth, height));
            return;
        }
        std::unique_ptr<LineContribType, Deleter> table(
            BuildContributions(dstWidth, srcWidth, static_cast<double>(dstWidth) / srcWidth), Deleter{this});
        for (UINT y = 0; y < height; ++y) {
            // The row pass reports 0 up to 49: row 100 of 200 gives 25. On a stop the target stays
            // partly written, and ScaleImage learns of it only through m_bAborted.
            if (m_pCallback && !m_pCallback(static_cast<int>(static_cast<double>(y) / height * 50))) {
                m_bAborted = true;
                return;
            }
            const BYTE* in = source + Bytes(srcWidth, y);
            BYTE* out = target + Bytes(dstWidth, y);
            for (UINT x = 0; x < dstWidth; ++x) {
                const ContributionType& row = table->ContribRow[x];
                DataClass sum;
                sum.Clear();
                for (int k = row.Left; k <= row.Right; ++k)
                    sum.Add(in + static_cast<size_t>(k) * kPixel, row.Weights[static_cast<size_t>(k - row.Left)]);
                sum.Store(out + static_cast<size_t>(x) * kPixel);
            }
        }
    }

    // Columns of srcHeight pixels (rows of width pixels) into columns of dstHeight pixels.
    void ScaleColumns(const BYTE* source, UINT width, UINT srcHeight, BYTE* target, UINT dstHeight) {
        if (srcHeight == dstHeight) {
            std::memcpy(target, source, Bytes(width, srcHeight));
            return;
        }
        std::unique_ptr<LineContribType, Deleter> table(
            BuildContributions(dstHeight, srcHeight, static_cast<double>(dstHeight) / srcHeight), Deleter{this});
        const size_t stride = Bytes(width, 1);
        for (UINT x = 0; x < width; ++x) {
            // The second half of the scale, 50 up to 99, counted in columns; 100 is never
            // reported.
            if (m_pCallback && !m_pCallback(50 + static_cast<int>(static_cast<double>(x) / width * 50))) {
                m_bAborted = true;
                return;
            }
            for (UINT y = 0; y < dstHeight; ++y) {
                const ContributionType& row = table->ContribRow[y];
                DataClass sum;
                sum.Clear();
                // Weights are stored from index 0 for source row Left, hence the subtraction;
                // successive source pixels of a column lie one stride apart.
                for (int k = row.Left; k <= row.Right; ++k)
                    sum.Add(source + static_cast<size_t>(k) * stride + static_cast<size_t>(x) * kPixel,
                            row.Weights[static_cast<size_t>(k - row.Left)]);
                sum.Store(target + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * kPixel);
            }
        }
    }

private:
    static constexpr size_t kPixel = DataClass::kBytesPerPixel;
    // Rows have no padding. The cast comes first so that the product is formed in size_t, not in
    // UINT.
    static size_t Bytes(UINT width, UINT height) { return static_cast<size_t>(width) * height * kPixel; }
    // Returns the table through its owner, on an aborted pass as well.
    struct Deleter {
        C2PassScale* owner;
        void operator()(LineContribType* table) const { owner->FreeContributions(table); }
    };

    ProgressCallback m_pCallback = nullptr;
    bool m_bAborted = false;
};
