// The library under test, loaded at run time from its shared object.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "loaded_library.h"
#include "readers.h"

namespace {

const char *const kEverySetter[] = {
    "mtSetReadCodabar",      "mtSetReadCode128",     "mtSetReadCode25",   "mtSetReadCode25ni",
    "mtSetReadCode39",       "mtSetReadDatabar",     "mtSetReadDataMatrix", "mtSetReadEAN13",
    "mtSetReadEAN8",         "mtSetReadMicroPDF417", "mtSetReadPatchCodes", "mtSetReadPDF417",
    "mtSetReadQRCode",       "mtSetReadShortCode128", "mtSetReadUPCA",    "mtSetReadUPCE",
    "mtSetReadCode93",       "mtSetReadEAN13Supplemental"};

// The setter of each symbology the corpus draws. A UPC-A is read as UPC-A, as in
// the corpus set-up; the EAN-13 reader is on only when the page holds an EAN-13.
const std::pair<const char *, const char *> kSetterOf[] = {
    {"CODE39", "mtSetReadCode39"},   {"CODE128", "mtSetReadCode128"}, {"CODE25", "mtSetReadCode25"},
    {"CODABAR", "mtSetReadCodabar"}, {"CODE93", "mtSetReadCode93"},   {"EAN13", "mtSetReadEAN13"},
    {"EAN8", "mtSetReadEAN8"},       {"UPCA", "mtSetReadUPCA"},       {"UPCE", "mtSetReadUPCE"},
    {"DATABAR", "mtSetReadDatabar"}, {"PDF417", "mtSetReadPDF417"},   {"DATAMATRIX", "mtSetReadDataMatrix"},
    {"QRCODE", "mtSetReadQRCode"}};

typedef void *(*CreateFn)();
typedef void (*DestroyFn)(void *);
typedef int (*ScanFileFn)(void *, const char *);
typedef int (*ScanRawFn)(void *, int type, int width, int height, int bytesPerRow, int planes, int bitsPerPixel,
                         void *pixels);
typedef const char *(*GetTextFn)(void *, short index);
typedef short (*GetPosFn)(void *, short index, int32_t *left, int32_t *top, int32_t *right, int32_t *bottom);
typedef int32_t (*GetIntFn)(void *, short index);

class LibraryReader : public Reader {
public:
    LibraryReader(const std::string &path, const ReaderSettings &settings) : lib_(path) {
        lib_.get(create_, "mtCreateBarcodeInstance");
        lib_.get(destroy_, "mtDestroyBarcodeInstance");
        lib_.get(scanFile_, "mtScanBarCode");
        lib_.get(scanRaw_, "mtScanBarCodeFromBitmapA");
        lib_.get(value_, "mtGetBarString");
        lib_.get(type_, "mtGetBarStringType");
        lib_.get(pos_, "mtGetBarStringPos");
        lib_.get(direction_, "mtGetBarStringDirection");
        lib_.get(hits_, "mtGetBarCodeConfidence");
        if (create_ && destroy_) instance_ = create_();
        // Values in their printed form, as the peers give them: EAN and UPC with
        // their check digit, UPC-E as its own eight digits. These change no
        // symbology, so every set-up below has them.
        setOption("mtSetShowCheckDigit", 1);
        setOption("mtSetConvertUPCEToEAN13", 0);
        if (settings.twoD) {
            // The 2-D sets: the defaults with the three 2-D symbologies they hold.
            setOption("mtSetReadPDF417", 1);
            setOption("mtSetReadQRCode", 1);
            setOption("mtSetReadDataMatrix", 1);
        } else if (!settings.defaults && !settings.pageSymbologies) {
            // UPC-A as UPC-A.
            setOption("mtSetReadUPCA", 1);
            // Code 93 is off by default; the peers read it.
            setOption("mtSetReadCode93", 1);
            // Two-dimensional symbologies are off by default; the corpus holds PDF417
            // and DataMatrix.
            setOption("mtSetReadPDF417", 1);
            setOption("mtSetReadQRCode", 1);
            setOption("mtSetReadDataMatrix", 1);
            setOption("mtSetReadDatabar", 1);  // off by default; the corpus holds DataBar
        }
        if (settings.conditions) setOption("mtSetReadMicroPDF417", 1);
        if (settings.addOns) setOption("mtSetReadEAN13Supplemental", 1);
        // Every symbology the library reads, as a caller who turns them all on:
        // the case where the two-dimensional readers cost the most.
        if (settings.everySymbology)
            for (const char *setter : kEverySetter) setOption(setter, 1);
        // Each page is read on the calling thread, as the peers read theirs: the
        // timings are the processor time of that thread, and the all-core run
        // reads pages in parallel already.
        setOption("mtSetMaxThreads", 1);
    }
    ~LibraryReader() override {
        if (instance_) destroy_(instance_);
    }
    const char *name() const override { return "this library"; }

    // Every symbology off, then those of the page on: a caller who knows what
    // the page holds.
    void onlyThese(const std::vector<std::string> &symbologies) override {
        for (const char *setter : kEverySetter) setOption(setter, 0);
        for (const std::string &name : symbologies)
            for (const auto &s : kSetterOf)
                if (name == s.first) setOption(s.second, 1);
    }
    bool ready() const override { return instance_ && value_ && type_ && (scanFile_ || scanRaw_); }

    // TIFF, PNG and JPEG files go to the library's own file road, by name, as a
    // caller hands them over; other formats it does not read yet get the
    // decoded pixels.
    bool needsPixels(const std::string &fileName) const override {
        auto endsWith = [&](const char *suffix) {
            size_t n = std::strlen(suffix);
            return fileName.size() >= n && fileName.compare(fileName.size() - n, n, suffix) == 0;
        };
        return !scanFile_ || !(endsWith(".tif") || endsWith(".tiff") || endsWith(".png") || endsWith(".jpg"));
    }

    std::vector<Read> read(const GreyPage &page, const std::string &fileName) override {
        std::vector<Read> out;
        if (!ready()) return out;
        int n = -1;
        if (scanFile_ && !fileName.empty()) n = scanFile_(instance_, fileName.c_str());
        // A format whose file road is not there yet is read from the same pixels.
        if (n < 0 && scanRaw_ && !page.pixels.empty()) {
            int stride = (page.width + 3) & ~3;
            if (stride != page.width) {
                padded_.assign((size_t)stride * page.height, 255);
                for (int y = 0; y < page.height; y++)
                    std::copy(page.pixels.begin() + (size_t)y * page.width,
                              page.pixels.begin() + (size_t)(y + 1) * page.width,
                              padded_.begin() + (size_t)y * stride);
            } else {
                padded_ = page.pixels;
            }
            n = scanRaw_(instance_, 0, page.width, page.height, stride, 1, 8, padded_.data());
        }
        for (int i = 1; i <= n && i <= 32767; i++) {
            const char *v = value_(instance_, static_cast<short>(i));
            const char *t = type_(instance_, static_cast<short>(i));
            Read r{t ? t : "", v ? v : ""};
            if (pos_) r.page = pos_(instance_, static_cast<short>(i), &r.left, &r.top, &r.right, &r.bottom);
            if (direction_) r.direction = direction_(instance_, static_cast<short>(i));
            if (hits_) r.hits = hits_(instance_, static_cast<short>(i));
            out.push_back(r);
        }
        return out;
    }

private:
    void setOption(const char *setter, int value) { lib_.set(instance_, setter, value); }

    LoadedLibrary lib_;
    void *instance_ = nullptr;
    CreateFn create_ = nullptr;
    DestroyFn destroy_ = nullptr;
    ScanFileFn scanFile_ = nullptr;
    ScanRawFn scanRaw_ = nullptr;
    GetTextFn value_ = nullptr;
    GetTextFn type_ = nullptr;
    GetPosFn pos_ = nullptr;
    GetIntFn direction_ = nullptr;
    GetIntFn hits_ = nullptr;
    std::vector<uint8_t> padded_;
};

}  // namespace

std::unique_ptr<Reader> MakeLibraryReader(const std::string &libraryPath, const ReaderSettings &settings) {
    return std::make_unique<LibraryReader>(libraryPath, settings);
}
