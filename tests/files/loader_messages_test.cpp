// What libpng and libjpeg say about a damaged file goes to the trace file when
// one is open, and never to standard error: a library in a document pipeline
// writes nothing there unless asked.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/state.h"
#include "core/trace.h"
#include "files/images.h"
#include "kavrelbarcode.h"
#include "support/image_files.h"
#include "support/symbol_page.h"
#include "support/temp_dir.h"

namespace {

using kbtest::Bytes;

// Everything written on file descriptor 2 while it is alive.
class StderrCapture {
public:
    // The redirection works on the descriptor, so it catches text written through stdio and text
    // written straight to descriptor 2. The flush comes first so that anything already buffered
    // goes to the old target and is not counted as captured.
    explicit StderrCapture(const std::string &path) : path_(path) {
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (saved_ >= 0 && fd >= 0) dup2(fd, 2);
        if (fd >= 0) close(fd);
    }
    // Flushes while descriptor 2 still points at the file; later, buffered text would reach the
    // real standard error and be missed. A second call finds saved_ at -1, leaves the descriptors
    // alone and only reads the file again.
    std::string Finish() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
        Bytes text;
        kbtest::ReadFile(path_, text);
        return std::string(text.begin(), text.end());
    }
    // Puts descriptor 2 back when a scope is left before its explicit Finish().
    ~StderrCapture() { Finish(); }

private:
    std::string path_;
    // The duplicate of the original descriptor 2; -1 means there is nothing to restore.
    int saved_ = -1;
};

// Gives the offset of the first match, or data.size() when there is none, which is why callers
// check the result with EXPECT_LT.
size_t Find(const Bytes &data, const std::string &text) {
    const Bytes what(text.begin(), text.end());
    return size_t(std::search(data.begin(), data.end(), what.begin(), what.end()) - data.begin());
}

struct Damaged {
    // Also the file's name on disk; its extension picks the loader in Load().
    const char *name;
    Bytes bytes;
    bool loads;          // the loader still gives the image
    const char *traced;  // what the trace holds of the library's message
};

std::vector<Damaged> DamagedFiles() {
    kbtest::Page page = kbtest::MakePage(40, 30, 255);
    kbtest::FillRect(page, 5, 5, 20, 25, 0);
    std::vector<Damaged> out;

    out.push_back({"text.png", Bytes(64, 'x'), false, "libpng error: Not a PNG file"});
    // An ancillary chunk whose checksum fails is dropped with a warning.
    Bytes png;
    EXPECT_TRUE(kbtest::WritePng(png, page));
    const size_t phys = Find(png, "pHYs");
    EXPECT_LT(phys, png.size());
    // phys is the offset of the four-letter chunk type, so phys + 4 is the first data byte.
    // Changing it leaves the stored checksum wrong while the chunk's length and type stay
    // readable.
    png[phys + 4] ^= 0x55;
    out.push_back({"crc.png", png, true, "libpng warning: pHYs: CRC error"});

    // A stray byte before the quantisation table: libjpeg skips it and warns.
    Bytes jpeg;
    EXPECT_TRUE(kbtest::WriteJpeg(jpeg, page));
    const size_t dqt = Find(jpeg, "\xFF\xDB");
    EXPECT_LT(dqt, jpeg.size());
    // The byte goes in front of the 0xFF, so the marker itself stays whole; one inserted byte
    // gives the count of 1 in the expected message.
    jpeg.insert(jpeg.begin() + long(dqt), 0x00);
    out.push_back({"stray.jpg", jpeg, true, "Corrupt JPEG data: 1 extraneous bytes before marker 0xdb"});
    // The letter x is 0x78, hence the two values in the message.
    out.push_back({"text.jpg", Bytes(64, 'x'), false, "Not a JPEG file: starts with 0x78 0x78"});
    return out;
}

// fromMemory matters for JPEG only; a PNG is read by its path either way.
QVBitmap *Load(BarcodeState *s, const std::string &path, const Damaged &d, bool fromMemory) {
    float resolution = 0;
    uint16_t photometric = 0;
    if (path.find(".png") != std::string::npos) return _QVLoadPNGImage(s, path.c_str(), &resolution, &photometric);
    if (fromMemory) return _QVLoadJPEGImage(s, d.bytes.data(), d.bytes.size(), 1, &resolution, &photometric);
    return _QVLoadJPEGImageFile(s, path.c_str(), &resolution, &photometric);
}

TEST(LoaderMessages, GoToTheTraceAndNeverToStandardError) {
    kbtest::TempDir dir;
    const std::vector<Damaged> files = DamagedFiles();
    for (size_t i = 0; i < files.size(); ++i) {
        const Damaged &d = files[i];
        for (bool fromMemory : {false, true}) {
            // An in-memory round for a PNG would only repeat the file round.
            if (fromMemory && std::string(d.name).find(".jpg") == std::string::npos) continue;
            for (bool traced : {false, true}) {
                SCOPED_TRACE(testing::Message() << "case " << i << " " << d.name << (fromMemory ? " in memory" : "")
                                                << (traced ? " traced" : ""));
                const std::string path = dir.File(d.name);
                ASSERT_TRUE(kbtest::WriteFile(path, d.bytes));
                // A new session each round keeps a trace opened in one round out of the next,
                // untraced one.
                BarcodeState *s = _qv_create_session();
                ASSERT_NE(s, nullptr);
                const std::string trace = dir.File("trace.txt");
                if (traced) {
                    ASSERT_NE(_qv_trace_open(s, trace.c_str()), 0);
                }

                StderrCapture capture(dir.File("stderr.txt"));
                QVBitmap *bitmap = Load(s, path, d, fromMemory);
                // Finish() runs before the other checks, so the capture spans the load alone.
                EXPECT_EQ(capture.Finish(), "");
                EXPECT_EQ(bitmap != nullptr, d.loads);
                if (bitmap) {
                    // The pixels are a separate allocation, reached through the struct, so they go
                    // first.
                    std::free(bitmap->bmBits);
                    std::free(bitmap);
                }
                // The session ends before its trace is read, so the check does not depend on what
                // was written out while it was still open.
                _qv_free_session(s);
                if (traced) {
                    Bytes text;
                    ASSERT_TRUE(kbtest::ReadFile(trace, text));
                    EXPECT_NE(std::string(text.begin(), text.end()).find(d.traced), std::string::npos)
                        << std::string(text.begin(), text.end());
                }
                // Rounds reuse the same file names, so a message left by one must not satisfy the
                // next.
                dir.Clean();
            }
        }
    }
}

// The scan of a file that is not what its name says prints nothing either.
TEST(LoaderMessages, ScansOfDamagedFilesPrintNothing) {
    kbtest::TempDir dir;
    // One instance serves all the files, so scans also follow a failed one.
    BarcodeInstance *inst = mtCreateBarcodeInstance();
    ASSERT_NE(inst, nullptr);
    for (const Damaged &d : DamagedFiles()) {
        SCOPED_TRACE(d.name);
        const std::string path = dir.File(d.name);
        ASSERT_TRUE(kbtest::WriteFile(path, d.bytes));
        StderrCapture capture(dir.File("stderr.txt"));
        // The files that load show only a filled rectangle, so their scan succeeds with 0
        // barcodes; the others give -1.
        EXPECT_EQ(mtScanBarCode(inst, path.c_str()), d.loads ? 0 : -1);
        EXPECT_EQ(capture.Finish(), "");
        dir.Clean();
    }
    mtDestroyBarcodeInstance(inst);
}

}  // namespace
