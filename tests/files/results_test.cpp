// Results files written from real scans and from values that a naive writer
// breaks: the exact XML and CSV bytes of a two-page TIFF read through the public
// interface, CSV appended to a ".CSV" name, the rows of a bitmap scan and of a
// scan without results, values with quotes, commas, line breaks and control
// bytes read back by expat and an RFC 4180 reader, a folder too long for its
// field, and a full disk.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zint.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/results.h"
#include "core/state.h"
#include "files/results.h"
#include "files/results_readers.h"
#include "kavrelbarcode.h"
#include "support/image_files.h"
#include "support/symbol_page.h"

namespace {

using kbresults::ParseCsv;
using kbresults::ParseXmlResults;
using kbresults::ReadText;
using kbresults::TempTree;

const std::string kHeader =
    "Folder,File Name,Count,Index,Error,ID,Value,Type,Hits,Page,Direction,TopLeftX,TopLeftY,BottomRightX,"
    "BottomRightY\n";

struct Known {
    int symbology;
    const char *data;
    const char *type;
    const char *xmlValue;  // as the XML file spells it
    int page;
};

// Page 1: Code 39; page 2: Code 128 whose value needs three of the entities.
const Known kTwoPages[] = {
    {BARCODE_CODE39, "INV-2027/11", "CODE39", "INV-2027/11", 1},
    {BARCODE_CODE128, "R&D <7>", "CODE128", "R&amp;D &lt;7&gt;", 2},
};

// What the getters say of result i (1-based), checked against where the symbol
// was drawn: the stored rectangle the results files write is the getters' one
// on a page whose rows were not doubled.
struct Read {
    std::string value, type;
    int hits, page, direction;
    int32_t l, t, r, b;
};

class ResultsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        instance = mtCreateBarcodeInstance();
        ASSERT_NE(instance, nullptr);
        mtSetMultipleRead(instance, 1);
    }
    void TearDown() override { mtDestroyBarcodeInstance(instance); }

    // The two-page TIFF; placed receives where each symbol lies on its page.
    std::string WriteTwoPages(std::vector<kbtest::PlacedSymbol> &placed) {
        std::vector<kbtest::Page> pages;
        for (const Known &k : kTwoPages) {
            pages.push_back(kbresults::SymbolPage(k.symbology, k.data, 40 + 30 * k.page, 30 + 20 * k.page));
            placed.push_back(pages.back().symbols.at(0));
        }
        const std::string path = tree.Path("scan one.tif");
        EXPECT_TRUE(kbresults::WriteG4(path, pages));
        return path;
    }

    std::vector<Read> Reads(int n) {
        std::vector<Read> out;
        for (int16_t i = 1; i <= n; ++i) {
            Read r;
            r.value = mtGetBarString(instance, i);
            r.type = mtGetBarStringType(instance, i);
            r.hits = mtGetBarCodeConfidence(instance, i);
            r.page = mtGetBarStringPos(instance, i, &r.l, &r.t, &r.r, &r.b);
            r.direction = mtGetBarStringDirection(instance, i);
            out.push_back(r);
        }
        return out;
    }

    BarcodeInstance *instance = nullptr;
    TempTree tree;
};

TEST_F(ResultsFiles, GoldenXmlAndCsvOfATwoPageTiff) {
    std::vector<kbtest::PlacedSymbol> placed;
    const std::string tif = WriteTwoPages(placed);
    ASSERT_EQ(mtScanBarCode(instance, tif.c_str()), 2);
    const std::vector<Read> reads = Reads(2);
    std::string xml = "<xml version='1.0' encoding='UTF-8'>\n\t<KavrelBarcode>\n\t\t<Result>\n\t\t\t<Folder>" +
                      tree.root() + "</Folder>\n\t\t\t<FileName>scan one.tif</FileName>\n\t\t\t<Count>2</Count>\n" +
                      "\t\t\t<Error>0</Error>\n";
    std::string csv = kHeader;
    for (size_t i = 0; i < 2; ++i) {
        const Known &k = kTwoPages[i];
        const Read &r = reads[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(r.value, k.data);
        EXPECT_EQ(r.type, k.type);
        EXPECT_EQ(r.page, k.page);
        // Inside the symbol as drawn (its white margin included).
        const kbtest::PlacedSymbol &p = placed[i];
        EXPECT_GE(r.l, p.left);
        EXPECT_GE(r.t, p.top);
        EXPECT_LE(r.r, p.right);
        EXPECT_LE(r.b, p.bottom);
        EXPECT_GT(r.r - r.l, p.width() / 2);
        const std::string n = std::to_string(r.hits) + "," + std::to_string(r.page) + "," +
                              std::to_string(r.direction) + "," + std::to_string(r.l) + "," + std::to_string(r.t) +
                              "," + std::to_string(r.r) + "," + std::to_string(r.b) + "\n";
        xml += "\t\t\t<Barcode>\n\t\t\t\t<Value>" + std::string(k.xmlValue) + "</Value>\n\t\t\t\t<Type>" + k.type +
               "</Type>\n\t\t\t\t<Hits>" + std::to_string(r.hits) + "</Hits>\n\t\t\t\t<Page>" +
               std::to_string(r.page) + "</Page>\n\t\t\t\t<Direction>" + std::to_string(r.direction) +
               "</Direction>\n\t\t\t\t<TopLeftX>" + std::to_string(r.l) + "</TopLeftX>\n\t\t\t\t<TopLeftY>" +
               std::to_string(r.t) + "</TopLeftY>\n\t\t\t\t<BottomRightX>" + std::to_string(r.r) +
               "</BottomRightX>\n\t\t\t\t<BottomRightY>" + std::to_string(r.b) + "</BottomRightY>\n\t\t\t</Barcode>\n";
        csv += "\"" + tree.root() + "\",\"scan one.tif\",2," + std::to_string(i + 1) + ",0,,\"" + k.data + "\",\"" +
               k.type + "\"," + n;
    }
    xml += "\t\t</Result>\n\t</KavrelBarcode>\n</xml>\n";

    const std::string xmlPath = tree.Path("out.xml"), csvPath = tree.Path("out.csv");
    ASSERT_EQ(mtSaveResults(instance, xmlPath.c_str()), 1);
    ASSERT_EQ(mtSaveResults(instance, csvPath.c_str()), 1);
    EXPECT_EQ(ReadText(xmlPath), xml);
    EXPECT_EQ(ReadText(csvPath), csv);

    const kbresults::XmlResults parsed = ParseXmlResults(ReadText(xmlPath));
    ASSERT_TRUE(parsed.wellFormed) << parsed.error;
    EXPECT_EQ(parsed.outerAttributes.at("encoding"), "UTF-8");
    EXPECT_EQ(parsed.rootName, "KavrelBarcode");
    ASSERT_EQ(parsed.results.size(), 1u);
    ASSERT_EQ(parsed.results[0].barcodes.size(), 2u);
    EXPECT_EQ(parsed.results[0].barcodes[1].at("Value"), "R&D <7>");
}

// A fax page's rows are doubled by the loader; the getters halve y, the results
// files write the rectangle as stored.
TEST_F(ResultsFiles, FaxPageRectangleIsWrittenAsStored) {
    const kbtest::Page page = kbresults::SymbolPage(BARCODE_CODE39, "FAX-204", 60, 40);
    const std::string tif = tree.Path("fax.tif");
    ASSERT_TRUE(kbtest::WriteFaxTiff(tif, page, 204, 98));
    ASSERT_EQ(mtScanBarCode(instance, tif.c_str()), 1);
    int32_t l, t, r, b;
    mtGetBarStringPos(instance, 1, &l, &t, &r, &b);
    const std::string csvPath = tree.Path("fax.csv");
    ASSERT_EQ(mtSaveResults(instance, csvPath.c_str()), 1);
    const kbresults::CsvTable table = ParseCsv(ReadText(csvPath));
    ASSERT_TRUE(table.valid);
    ASSERT_EQ(table.rows.size(), 2u);
    const std::vector<std::string> &row = table.rows[1];
    ASSERT_EQ(row.size(), 15u);
    EXPECT_EQ(row[6], "FAX-204");
    EXPECT_EQ(std::stoi(row[11]), l);
    EXPECT_EQ(std::stoi(row[13]), r);
    EXPECT_EQ(std::stoi(row[12]) >> 1, t);
    EXPECT_EQ(std::stoi(row[14]) >> 1, b);
    EXPECT_GT(std::stoi(row[14]), b + 10);  // really the doubled rows
}

TEST_F(ResultsFiles, CsvAppendsToAnUpperCaseNameAndXmlKeepsTheLastScan) {
    std::vector<kbtest::PlacedSymbol> placed;
    const std::string tif = WriteTwoPages(placed);
    const std::string blank = tree.Path("blank.tif");
    ASSERT_TRUE(kbresults::WriteG4(blank, {kbtest::MakePage(300, 200)}));
    const std::string csvPath = tree.Path("Batch.CSV"), xmlPath = tree.Path("Batch.xml");

    ASSERT_EQ(mtScanBarCode(instance, tif.c_str()), 2);
    ASSERT_EQ(mtSaveResults(instance, csvPath.c_str()), 1);
    ASSERT_EQ(mtSaveResults(instance, xmlPath.c_str()), 1);
    ASSERT_EQ(mtScanBarCode(instance, blank.c_str()), 0);
    ASSERT_EQ(mtSaveResults(instance, csvPath.c_str()), 1);
    ASSERT_EQ(mtSaveResults(instance, xmlPath.c_str()), 1);

    const std::string text = ReadText(csvPath);
    EXPECT_EQ(text.rfind(kHeader, 0), 0u);
    EXPECT_EQ(text.find("Folder,", 1), std::string::npos) << "one header line";
    const kbresults::CsvTable table = ParseCsv(text);
    ASSERT_TRUE(table.valid);
    ASSERT_EQ(table.rows.size(), 4u);  // header, two barcodes, the blank page's row
    for (const auto &row : table.rows) EXPECT_EQ(row.size(), 15u);
    EXPECT_EQ(table.rows[1][6], "INV-2027/11");
    EXPECT_EQ(table.rows[2][6], "R&D <7>");
    EXPECT_EQ(table.rows[3], (std::vector<std::string>{tree.root(), "blank.tif", "0", "1", "0", "", "", "", "", "",
                                                        "", "", "", "", ""}));

    const kbresults::XmlResults parsed = ParseXmlResults(ReadText(xmlPath));
    ASSERT_TRUE(parsed.wellFormed) << parsed.error;
    ASSERT_EQ(parsed.results.size(), 1u);
    EXPECT_EQ(parsed.results[0].fields.at("FileName"), "blank.tif");
    EXPECT_EQ(parsed.results[0].fields.at("Count"), "0");
    EXPECT_TRUE(parsed.results[0].barcodes.empty());
}

// A bitmap has no name: two empty fields start its rows and the XML block has
// no Folder or FileName. A file that cannot be opened gives its own row with
// Error -1 and none of the barcodes of the scan before it.
TEST_F(ResultsFiles, RowsOfABitmapScanAndOfAFailedScan) {
    const kbtest::Page page = kbresults::SymbolPage(BARCODE_CODE39, "BITMAP-1");
    kbtest::PixelBuffer grey = kbtest::ToGrey8(page);
    ASSERT_EQ(mtScanBarCodeFromBitmapA(instance, 0, grey.width, grey.height, grey.stride, 1, 8, grey.bytes.data()),
              1);
    const std::string csvPath = tree.Path("bitmap.csv"), xmlPath = tree.Path("bitmap.xml");
    ASSERT_EQ(mtSaveResults(instance, csvPath.c_str()), 1);
    ASSERT_EQ(mtSaveResults(instance, xmlPath.c_str()), 1);
    const std::string rows = ReadText(csvPath).substr(kHeader.size());
    EXPECT_EQ(rows.rfind(",,1,1,0,,\"BITMAP-1\",\"CODE39\",", 0), 0u) << rows;
    const kbresults::XmlResults parsed = ParseXmlResults(ReadText(xmlPath));
    ASSERT_TRUE(parsed.wellFormed) << parsed.error;
    ASSERT_EQ(parsed.results.size(), 1u);
    EXPECT_EQ(parsed.results[0].fields.count("Folder"), 0u);
    EXPECT_EQ(parsed.results[0].fields.count("FileName"), 0u);
    EXPECT_EQ(parsed.results[0].barcodes.at(0).at("Value"), "BITMAP-1");

    const std::string gone = tree.Path("gone.tif");
    ASSERT_LT(mtScanBarCode(instance, gone.c_str()), 0);
    const std::string failed = tree.Path("failed.csv");
    ASSERT_EQ(mtSaveResults(instance, failed.c_str()), 1);
    EXPECT_EQ(ReadText(failed), kHeader + "\"" + tree.root() + "\",\"gone.tif\",0,1,-1,,,,,,,,,,\n");
}

// Values and names that hold the characters each format gives a meaning to, and
// bytes XML cannot carry: both files keep every one of them, each in its own
// field, and the readers get the exact bytes back.
TEST(ResultsEscapes, EveryValueComesBackExactly) {
    static const char *const kValues[] = {
        "say \"hi\"",             // quotes
        "a,b,,c",                 // commas
        "line 1\nline 2\r\n3",    // line breaks
        "]C1" "\x1D" "0101\x1D" "21",  // group separators (GS1 data)
        "\x01\x02\x1F\x7F",       // other control bytes
        "R&D <x> 'q' &amp;",      // the five entity characters and an entity's text
        "caf\xC3\xA9 \xE2\x82\xAC",  // well-formed UTF-8
        "\xE9t\xE9 \x81",         // Latin-1 bytes and the unknown mark: not UTF-8
        "\xEE\x80\x9D\xEE\x83\xBF",  // U+E01D, U+E0FF: the characters the byte form uses
        "\xEF\xBF\xBF",           // U+FFFF
    };
    TempTree tree;
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    s->pOptions->Encoding = 3;  // values as given
    s->pOptions->MultipleRead = 1;
    const size_t n = sizeof kValues / sizeof kValues[0];
    for (size_t i = 0; i < n; ++i) {
        BarcodeGeometry g{};
        GEOM_LEFT(g) = 10;
        GEOM_TOP(g) = 100 * int(i);
        GEOM_RIGHT(g) = 90;
        GEOM_BOTTOM(g) = 100 * int(i) + 80;
        ASSERT_GE(_qv_add_2d_bar_code(s, kValues[i], "QRCODE", g, 0, 0, 100), 0) << i;
    }
    const std::string folder = tree.MakeDir("in, \"quoted\" & <odd>");
    const std::string name = folder + "/file\x1D,\"x\".tif";
    _qv_copy_text(s->szFileName, sizeof s->szFileName, name.c_str());

    const std::string csvPath = tree.Path("values.csv"), xmlPath = tree.Path("values.xml");
    ASSERT_EQ(_qv_save_results(s, csvPath.c_str()), 1);
    ASSERT_EQ(_qv_save_results(s, xmlPath.c_str()), 1);

    const kbresults::CsvTable table = ParseCsv(ReadText(csvPath));
    ASSERT_TRUE(table.valid);
    ASSERT_EQ(table.rows.size(), n + 1);
    const std::string xmlText = ReadText(xmlPath);
    EXPECT_EQ(xmlText.find('\x1D'), std::string::npos);
    const kbresults::XmlResults parsed = ParseXmlResults(xmlText);
    ASSERT_TRUE(parsed.wellFormed) << parsed.error;
    ASSERT_EQ(parsed.results.size(), 1u);
    const kbresults::XmlResult &block = parsed.results[0];
    EXPECT_EQ(block.fields.at("Folder"), folder);
    EXPECT_EQ(block.fields.at("FileName"), "file\x1D,\"x\".tif");
    ASSERT_EQ(block.barcodes.size(), n);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const std::vector<std::string> &row = table.rows[i + 1];
        ASSERT_EQ(row.size(), 15u);
        EXPECT_EQ(row[0], folder);
        EXPECT_EQ(row[1], "file\x1D,\"x\".tif");
        EXPECT_EQ(row[6], kValues[i]);
        EXPECT_EQ(row[7], "QRCODE");
        EXPECT_EQ(block.barcodes[i].at("Value"), kValues[i]);
    }
    _qv_free_session(s);
}

// A name without a folder is written with the working folder; one too long
// for its field leaves the CSV field empty (still there) and the XML element out.
TEST_F(ResultsFiles, WorkingFolderTooLongForTheFolderField) {
    std::string deep = tree.root();
    for (int level = 0; level < 3; ++level) {
        deep += "/" + std::string(100, char('a' + level));
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
    }
    ASSERT_TRUE(kbresults::WriteG4(deep + "/deep.tif", {kbresults::SymbolPage(BARCODE_CODE39, "DEEP-1")}));
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(deep.c_str()), 0);
    const int n = mtScanBarCode(instance, "deep.tif");
    const std::string csvPath = tree.Path("deep.csv"), xmlPath = tree.Path("deep.xml");
    const int savedCsv = mtSaveResults(instance, csvPath.c_str());
    const int savedXml = mtSaveResults(instance, xmlPath.c_str());
    ASSERT_EQ(::chdir(saved), 0);
    ASSERT_EQ(n, 1);
    ASSERT_EQ(savedCsv, 1);
    ASSERT_EQ(savedXml, 1);
    const kbresults::CsvTable table = ParseCsv(ReadText(csvPath));
    ASSERT_TRUE(table.valid);
    ASSERT_EQ(table.rows.size(), 2u);
    ASSERT_EQ(table.rows[1].size(), 15u);
    EXPECT_EQ(table.rows[1][0], "");
    EXPECT_EQ(table.rows[1][1], "deep.tif");
    EXPECT_EQ(table.rows[1][6], "DEEP-1");
    const kbresults::XmlResults parsed = ParseXmlResults(ReadText(xmlPath));
    ASSERT_TRUE(parsed.wellFormed) << parsed.error;
    EXPECT_EQ(parsed.results.at(0).fields.count("Folder"), 0u);
    EXPECT_EQ(parsed.results.at(0).fields.at("FileName"), "deep.tif");
}

// A write that does not reach the disk is a failure, for both forms.
TEST_F(ResultsFiles, FullDiskGivesZero) {
    const kbtest::Page page = kbresults::SymbolPage(BARCODE_CODE39, "FULL-1");
    kbtest::PixelBuffer grey = kbtest::ToGrey8(page);
    ASSERT_EQ(mtScanBarCodeFromBitmapA(instance, 0, grey.width, grey.height, grey.stride, 1, 8, grey.bytes.data()),
              1);
    for (const char *name : {"full.xml", "full.csv"}) {
        const std::string link = tree.Path(name);
        ASSERT_EQ(::symlink("/dev/full", link.c_str()), 0);
        EXPECT_EQ(mtSaveResults(instance, link.c_str()), 0) << name;
    }
    EXPECT_EQ(mtSaveResults(instance, tree.Path("no/such/folder.xml").c_str()), 0);
}

}  // namespace
