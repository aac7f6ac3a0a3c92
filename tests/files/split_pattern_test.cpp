// A split name pattern too long to be kept names no document: its end (the
// folder, the value, the number) would be lost and the documents written
// somewhere else under names the caller never asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zint.h>

#include <dirent.h>

#include <set>
#include <vector>
#include <string>

#include "files/tiff_split.h"
#include "kavrelbarcode.h"
#include "support/image_files.h"
#include "support/symbol_page.h"
#include "support/temp_dir.h"

namespace {

// Every file under folder (recursively), by its path below it.
void FilesUnder(const std::string &folder, const std::string &prefix, std::set<std::string> *out) {
    DIR *d = opendir(folder.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        const std::string path = folder + "/" + name;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            FilesUnder(path, prefix + name + "/", out);
        } else {
            out->insert(prefix + name);
        }
    }
    closedir(d);
}

// Removes everything below folder (the folder itself stays).
void RemoveUnder(const std::string &folder) {
    DIR *d = opendir(folder.c_str());
    if (!d) return;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            RemoveUnder(path);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
    closedir(d);
}

// Folders (each name at most 150 characters) whose path, after base and '/' and
// before tail, makes total characters; and the folders' own paths, outermost first.
std::string FoldersFor(const std::string &base, const std::string &tail, size_t total, std::vector<std::string> *made) {
    size_t need = total - base.size() - 1 - tail.size();
    std::string folders;
    for (char c = 'a'; need > 0; ++c) {
        const size_t k = need > 200 ? 150 : need;
        folders += std::string(k, c);
        made->push_back(base + "/" + folders);
        need -= k;
        if (need > 0) folders += '/', --need;
    }
    return folders;
}

TEST(SplitPattern, APatternTooLongToKeepWritesNothing) {
    const std::string tail = "/%s.tif";
    struct Case {
        size_t length;  // of the pattern as given
        bool written;
    } const cases[] = {
        {258, true},
        {259, true},  // exactly what the field keeps
        {260, false},
        {300, false},
        {600, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ", length " << c.length);
        kbtest::TempDir dir;
        std::vector<std::string> made;
        const std::string folders = FoldersFor(dir.path(), tail, c.length, &made);
        const std::string pattern = dir.path() + "/" + folders + tail;
        ASSERT_EQ(pattern.size(), c.length);
        // The folders the whole pattern names exist: a kept pattern writes there.
        for (const std::string &f : made) ASSERT_EQ(mkdir(f.c_str(), 0700), 0) << f;

        kbtest::SymbolOptions so;
        so.heightModules = 30;
        kbtest::Page page = kbtest::MakePage(420, 150, 255);
        kbtest::Paste(page, kbtest::RenderSymbol(BARCODE_CODE39, "DOC-A", 2, so), 30, 20);
        kbtest::TiffPageOptions o;
        o.compression = kbtest::TiffCompression::Group4;
        const std::string source = dir.File("scan.tif");
        ASSERT_TRUE(kbtest::WriteTiff(source, page, o));

        BarcodeInstance *inst = mtCreateBarcodeInstance();
        ASSERT_NE(inst, nullptr);
        mtSetReadCode39(inst, 1);
        mtSetTifSplitPath(inst, pattern.c_str());
        mtSetTifSplitMode(inst, 3);
        const int n = mtScanBarCode(inst, source.c_str());
        const int error = mtGetLastError(inst);
        mtDestroyBarcodeInstance(inst);

        std::set<std::string> files;
        FilesUnder(dir.path(), "", &files);
        if (c.written) {
            EXPECT_EQ(n, 1);
            EXPECT_EQ(error, 0);
            EXPECT_EQ(files, (std::set<std::string>{"scan.tif", folders + "/DOC-A.tif"}));
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(error, QV_ERR_SPLIT_DOCUMENT);
            EXPECT_EQ(files, (std::set<std::string>{"scan.tif"}));
        }
        RemoveUnder(dir.path());
    }
}

}  // namespace
