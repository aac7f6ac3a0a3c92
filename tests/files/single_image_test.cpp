// The file dispatch's single-image road: which reader a name or a type text chooses, what
// the reader leaves in the state, its trace, and a load that fails.
#include <gtest/gtest.h>
#include <zint.h>

#include <cstdio>
#include <string>

#include "core/state.h"
#include "core/trace.h"
#include "files/dispatch.h"
#include "support/image_files.h"
#include "support/image_variants.h"
#include "support/symbol_page.h"

namespace {

using kbtest::Bytes;
using kbtest::Page;

// These tests run QVReadBarCodeFromFile on temporary image files that hold one Code 128 symbol,
// and learn which reader ran from the trace it wrote. Each run opens a trace on the session, makes
// the call, closes the trace and only then reads it back as text. The first test covers the choice
// of reader and the state left behind, the second the order of the steps inside one JPEG read.
Page SymbolPage() {
    kbtest::SymbolOptions so;
    so.heightModules = 30;
    return kbtest::PageWithSymbol(kbtest::RenderSymbol(BARCODE_CODE128, "SINGLE 1", 2, so), 40);
}

// Each test gets its own session, and TearDown frees it even when an ASSERT ends the test early.
// Within a test the session carries over from case to case.
class SingleImage : public ::testing::Test {
protected:
    BarcodeState *s = nullptr;
    void SetUp() override { s = _qv_create_session(); }
    void TearDown() override { _qv_free_session(s); }
};

TEST_F(SingleImage, TheNameOrTheTypeChoosesTheReader) {
    const Page page = SymbolPage();
    Bytes jpeg, png, gif;
    ASSERT_TRUE(kbtest::WriteJpeg(jpeg, page));
    ASSERT_TRUE(kbtest::WritePng(png, page));
    ASSERT_TRUE(kbtest::WriteGif(gif, page));
    struct Case {
        const char *name;
        // Null means that no file is written, so the reader is chosen by the name and then finds
        // nothing to open.
        const Bytes *content;
        const char *type;    // null: chosen by the name
        const char *reader;  // the trace line's head, null for the TIFF reader
        int result;
    };
    // The capitals in the names and types show that case doesn't matter. A type outranks the name:
    // named.tif read as "Png" goes to the PNG reader. The content has no say: wrong.gif holds a
    // PNG, still goes to the GIF reader and fails there.
    const Case cases[] = {
        {"photo.JPEG", &jpeg, nullptr, "_QVReadBarCodeFromJPEG: Call _QVLoadJPEGImage ", 1},
        {"photo.jpg", &jpeg, nullptr, "_QVReadBarCodeFromJPEG: Call _QVLoadJPEGImage ", 1},
        {"Pic.Gif", &gif, nullptr, "_QVReadBarCodeFromGIF: Call _QVLoadGIFImage ", 1},
        {"scan.png", &png, nullptr, "_QVReadBarCodeFromPNG: Call _QVLoadPNGImage ", 1},
        {"named.dat", &jpeg, "JPG", "_QVReadBarCodeFromJPEG: Call _QVLoadJPEGImage ", 1},
        {"named.tif", &png, "Png", "_QVReadBarCodeFromPNG: Call _QVLoadPNGImage ", 1},
        {"named.jpg", &jpeg, "jpeg", nullptr, -1},  // "jpeg" is no type of its own: the TIFF reader
        {"wrong.gif", &png, nullptr, "_QVReadBarCodeFromGIF: Call _QVLoadGIFImage ", -1},
        {"x.jpg", nullptr, nullptr, "_QVReadBarCodeFromJPEG: Call _QVLoadJPEGImage ", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.type ? std::string(" as ") + c.type : std::string()));
        const std::string path = kbtest::TempPath(c.name), trace = kbtest::TempPath("single.trace");
        if (c.content) {
            ASSERT_TRUE(kbtest::WriteFile(path, *c.content));
        }
        ASSERT_EQ(_qv_trace_open(s, trace.c_str()), 1);
        // Set to 1 beforehand so that the 0 checked after the call shows that the call itself
        // cleared it, on failing loads too.
        s->bPageMode = 1;
        char **values = nullptr, **types = nullptr;
        const int rc = QVReadBarCodeFromFile(s, path.c_str(), c.type, &values, &types);
        _qv_trace_close(s);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(s->bPageMode, 0);
        Bytes bytes;
        ASSERT_TRUE(kbtest::ReadFile(trace, bytes));
        const std::string text(bytes.begin(), bytes.end());
        if (c.reader) {
            // The path and line end are part of the search, so the trace must name this very file
            // and not just the reader.
            EXPECT_NE(text.find(c.reader + path + "\n"), std::string::npos) << text;
            EXPECT_EQ(s->nPages.load(), 1);
        } else {
            EXPECT_NE(text.find("QVReadBarCodeFromTiff: Start: " + path + "\n"), std::string::npos) << text;
        }
        // A missing file, content of the wrong format and a JPEG given to the TIFF reader all have
        // to leave the same error, -1.
        if (rc < 0) {
            EXPECT_EQ(s->nError, -1);
        } else {
            ASSERT_NE(values, nullptr);
            EXPECT_STREQ(values[0], "SINGLE 1");
        }
        std::remove(path.c_str());
        std::remove(trace.c_str());
    }
}

TEST_F(SingleImage, TheTraceFollowsTheLoadAndTheScan) {
    Bytes jpeg;
    ASSERT_TRUE(kbtest::WriteJpeg(jpeg, SymbolPage()));
    const std::string path = kbtest::TempPath("traced.jpg"), trace = kbtest::TempPath("traced.trace");
    ASSERT_TRUE(kbtest::WriteFile(path, jpeg));
    ASSERT_EQ(_qv_trace_open(s, trace.c_str()), 1);
    char **values = nullptr, **types = nullptr;
    EXPECT_EQ(QVReadBarCodeFromFile(s, path.c_str(), nullptr, &values, &types), 1);
    _qv_trace_close(s);
    Bytes bytes;
    ASSERT_TRUE(kbtest::ReadFile(trace, bytes));
    const std::string text(bytes.begin(), bytes.end());
    // The search for each line starts where the previous match ended, so the lines must come in
    // this order, though others may stand between them.
    size_t at = 0;
    // The first element is already a std::string through the joined path; the others are wrapped
    // because a braced list in a range-for needs a single element type. The order also shows that
    // the bitmap is freed only after the scan.
    for (const std::string &line : {"_QVReadBarCodeFromJPEG: Call _QVLoadJPEGImage " + path + "\n",
                                    std::string("_QVLoadJPEGImage: Start\n"),
                                    std::string("_QVLoadJPEGImage: About to read scanlines\n"),
                                    std::string("_QVLoadJPEGImage: End\n"),
                                    std::string("_QVReadBarCodeFromJPEG: Call _QVReadBarCodeFromBitmap\n"),
                                    std::string("_QVReadBarCodeFromJPEG: Call _QVFreeBitmap\n"),
                                    std::string("_QVReadBarCodeFromJPEG: Call free\n"),
                                    std::string("_QVReadBarCodeFromJPEG: End\n")}) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line;
        at = found + line.size();
    }
    std::remove(path.c_str());
    std::remove(trace.c_str());
}

}  // namespace
