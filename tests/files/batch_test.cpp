// Batch jobs over trees of temporary folders, read back as CSV and XML: where
// relative entries are found, folders entered one after the other without the
// process's working folder moving, folders that cannot be entered, every image
// kind a folder entry finds (each file once), files that cannot be read, paths
// too long to hold, the instance after a job, and the failures that must stop a
// job before it writes or scans anything.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zint.h>

#include <string>
#include <thread>
#include <vector>

#include "core/instance.h"
#include "files/results_readers.h"
#include "kavrelbarcode.h"
#include "platform/winlike.h"
#include "support/image_files.h"
#include "support/symbol_page.h"

namespace {

using kbresults::ParseCsv;
using kbresults::ParseXmlResults;
using kbresults::ReadText;
using kbresults::TempTree;
using kbresults::WriteText;
using Row = std::vector<std::string>;

std::vector<std::string> g_messages;
void RecordMessage(const char *, const char *text) { g_messages.push_back(text); }

std::string Cwd() {
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

std::string Real(const std::string &path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? buffer : path;
}

std::string Job(const std::string &body, const std::string &settings = "") {
    return "<xml version='1.0' encoding='iso-8859-1'>\n\t<KavrelBarcode>\n" + settings + "\t\t<process>\n" + body +
           "\t\t</process>\n\t</KavrelBarcode>\n</xml>\n";
}

// The first fields of a row without a barcode, then the nine empty ones.
Row NoBarcode(const std::string &folder, const std::string &file, const std::string &error,
              const std::string &id = "") {
    Row row{folder, file, "0", "1", error, id};
    row.resize(15);
    return row;
}

class BatchJobs : public ::testing::Test {
protected:
    void SetUp() override {
        instance = mtCreateBarcodeInstance();
        ASSERT_NE(instance, nullptr);
        jobs = tree.MakeDir("jobs");
        jobPath = jobs + "/job.xml";
        g_messages.clear();
        _pl_set_message_sink(RecordMessage);
    }
    void TearDown() override {
        _pl_set_message_sink(nullptr);
        mtDestroyBarcodeInstance(instance);
    }

    // A one-page Group 4 TIFF holding a Code 39 symbol of value.
    void Tif(const std::string &path, const std::string &value) {
        ASSERT_TRUE(kbresults::WriteG4(path, {kbresults::SymbolPage(BARCODE_CODE39, value)})) << path;
    }

    // Runs the job text into out; the rows of the CSV (header checked and left out).
    std::vector<Row> RunCsv(const std::string &job, int expected = 1) {
        WriteText(jobPath, job);
        const std::string out = tree.Path("out.csv");
        ::unlink(out.c_str());
        EXPECT_EQ(mtProcessXML(instance, jobPath.c_str(), out.c_str(), 1), expected);
        const kbresults::CsvTable table = ParseCsv(ReadText(out));
        EXPECT_TRUE(table.valid);
        std::vector<Row> rows = table.rows;
        if (!rows.empty()) {
            EXPECT_EQ(rows[0].at(0), "Folder");
            rows.erase(rows.begin());
        }
        for (const Row &r : rows) EXPECT_EQ(r.size(), 15u);
        return rows;
    }

    kbresults::XmlResults RunXml(const std::string &job) {
        WriteText(jobPath, job);
        const std::string out = tree.Path("out.xml");
        EXPECT_EQ(mtProcessXML(instance, jobPath.c_str(), out.c_str(), 1), 1);
        kbresults::XmlResults parsed = ParseXmlResults(ReadText(out));
        EXPECT_TRUE(parsed.wellFormed) << parsed.error;
        return parsed;
    }

    BarcodeInstance *instance = nullptr;
    TempTree tree;
    std::string jobs, jobPath;
};

// Entries that are not found from the working folder are found in the job
// file's folder; id= gives each row its identifier, without the quotes.
TEST_F(BatchJobs, RelativeEntriesThroughTheJobFolderWithIdentifiers) {
    Tif(jobs + "/a.tif", "JOB-A");
    ASSERT_NE(Cwd(), jobs);
    const std::string body = "\t\t\t<file id=\"INV-7\">a.tif</file>\n\t\t\t<File id=plain/>\n"
                             "\t\t\t<FileName>\n\t\t\t\ta.tif\n\t\t\t</FileName>\n";
    const std::vector<Row> rows = RunCsv(Job(body));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], jobs);
    EXPECT_EQ(rows[0][1], "a.tif");
    EXPECT_EQ(rows[0][5], "INV-7");
    EXPECT_EQ(rows[0][6], "JOB-A");
    // A self-closing tag names the empty path: the job folder itself, no image.
    EXPECT_EQ(rows[1][5], "plain");
    EXPECT_EQ(rows[1][4], "-1");
    EXPECT_EQ(rows[1][6], "");
    EXPECT_EQ(rows[2][5], "");
    EXPECT_EQ(rows[2][6], "JOB-A");

    const kbresults::XmlResults xml = RunXml(Job(body));
    ASSERT_EQ(xml.results.size(), 3u);
    EXPECT_EQ(xml.results[0].fields.at("ID"), "INV-7");
    EXPECT_EQ(xml.results[0].barcodes.at(0).at("Value"), "JOB-A");
    EXPECT_EQ(xml.results[2].fields.count("ID"), 0u);
}

// The second relative folder is entered from the first, and a later relative
// file is found in the last folder entered; the process's working folder never
// moves.
TEST_F(BatchJobs, TwoRelativeFoldersLeaveTheWorkingFolderAlone) {
    const std::string one = tree.MakeDir("jobs/one");
    const std::string two = tree.MakeDir("jobs/one/two");
    tree.MakeDir("jobs/two");
    Tif(one + "/b1.tif", "ONE-1");
    Tif(two + "/b2.tif", "TWO-1");
    // Not an image kind folders are searched for, so only the file entry reads it.
    ASSERT_TRUE(kbtest::WritePng(two + "/late.png", kbresults::SymbolPage(BARCODE_CODE39, "LATE-1")));
    Tif(jobs + "/two/decoy.tif", "DECOY-2");
    ASSERT_TRUE(kbtest::WritePng(jobs + "/late.png", kbresults::SymbolPage(BARCODE_CODE39, "DECOY-L")));
    const std::string before = Cwd();
    const std::vector<Row> rows =
        RunCsv(Job("\t\t\t<folder>one</folder>\n\t\t\t<folder>two</folder>\n\t\t\t<file>late.png</file>\n"));
    EXPECT_EQ(Cwd(), before);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Row{Real(one), "b1.tif", "1", "1", "0", "", "ONE-1", "CODE39", rows[0][8], "1", rows[0][10],
                            rows[0][11], rows[0][12], rows[0][13], rows[0][14]}));
    EXPECT_EQ(rows[1][0], Real(two));
    EXPECT_EQ(rows[1][6], "TWO-1");
    EXPECT_EQ(rows[2][0], Real(two));
    EXPECT_EQ(rows[2][1], "late.png");
    EXPECT_EQ(rows[2][6], "LATE-1");
}

// Two jobs at once on two instances, each entering a relative folder of its own
// name: as neither moves the process's working folder, each finds its own files,
// and a scan by a relative name on a third thread still finds its file.
TEST_F(BatchJobs, TwoJobsAtOnceFindTheirOwnFolders) {
    const std::string names[2] = {"LEFT", "RIGHT"};  // Code 39 values are upper case
    std::string jobFiles[2], outputs[2];
    for (int k = 0; k < 2; ++k) {
        const std::string folder = tree.MakeDir(names[k]);
        tree.MakeDir(names[k] + "/in");
        for (int f = 0; f < 3; ++f)
            Tif(folder + "/in/p" + std::to_string(f) + ".tif", names[k] + "-" + std::to_string(f));
        jobFiles[k] = folder + "/job.xml";
        outputs[k] = folder + "/out.csv";
        WriteText(jobFiles[k], Job("\t\t\t<folder>in</folder>\n\t\t\t<folder>in</folder>\n"));
    }
    Tif("kb_batch_cwd_probe.tif", "CWD-1");
    BarcodeInstance *other = mtCreateBarcodeInstance();
    BarcodeInstance *probe = mtCreateBarcodeInstance();
    int results[2] = {0, 0}, probeCount = 0;
    std::string probeValue;
    {
        std::thread a([&] { results[0] = mtProcessXML(instance, jobFiles[0].c_str(), outputs[0].c_str(), 1); });
        std::thread b([&] { results[1] = mtProcessXML(other, jobFiles[1].c_str(), outputs[1].c_str(), 1); });
        std::thread c([&] {
            probeCount = mtScanBarCode(probe, "kb_batch_cwd_probe.tif");
            probeValue = mtGetBarString(probe, 1);
        });
        a.join();
        b.join();
        c.join();
    }
    ::unlink("kb_batch_cwd_probe.tif");
    mtDestroyBarcodeInstance(other);
    mtDestroyBarcodeInstance(probe);
    EXPECT_EQ(probeCount, 1);
    EXPECT_EQ(probeValue, "CWD-1");
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(results[k], 1);
        const kbresults::CsvTable table = ParseCsv(ReadText(outputs[k]));
        // The second "in" is not inside the first, so it is the job folder's again.
        ASSERT_EQ(table.rows.size(), 7u);
        for (int f = 0; f < 6; ++f) {
            EXPECT_EQ(table.rows[1 + f][0], Real(tree.Path(names[k] + "/in")));
            EXPECT_EQ(table.rows[1 + f][6], names[k] + "-" + std::to_string(f % 3));
        }
    }
}

// Folders that cannot be entered give their own block or row with Error -1 and
// the job goes on. A path through a regular file cannot be entered even by root;
// a folder without permissions only by root, so that case is left out for root.
TEST_F(BatchJobs, FolderThatCannotBeEntered) {
    Tif(jobs + "/a.tif", "JOB-A");
    std::vector<std::string> folders = {jobs + "/a.tif/sub", jobs + "/missing"};
    if (::geteuid() != 0) {
        const std::string locked = tree.MakeDir("jobs/locked");
        Tif(locked + "/hidden.tif", "HIDDEN");
        ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
        folders.push_back(locked);
    }
    std::string body;
    for (const std::string &f : folders) body += "\t\t\t<folder>" + f + "</folder>\n";
    body += "\t\t\t<file>a.tif</file>\n";

    const std::vector<Row> rows = RunCsv(Job(body));
    ASSERT_EQ(rows.size(), folders.size() + 1);
    for (size_t i = 0; i < folders.size(); ++i) EXPECT_EQ(rows[i], NoBarcode(folders[i], "", "-1")) << i;
    EXPECT_EQ(rows.back()[6], "JOB-A");

    const kbresults::XmlResults xml = RunXml(Job(body));
    ASSERT_EQ(xml.results.size(), folders.size() + 1);
    for (size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(xml.results[i].fields, (std::map<std::string, std::string>{{"Folder", folders[i]}, {"Error", "-1"}}))
            << i;
        EXPECT_TRUE(xml.results[i].barcodes.empty());
    }
}

// The settings part is read first: a job whose root element is missing fails
// before it scans anything, and the instance keeps the results it had.
TEST_F(BatchJobs, JobWithoutTheRootFailsBeforeAnyScan) {
    Tif(jobs + "/a.tif", "JOB-A");
    Tif(tree.Path("before.tif"), "BEFORE-1");
    ASSERT_EQ(mtScanBarCode(instance, tree.Path("before.tif").c_str()), 1);
    WriteText(jobPath, "<xml>\n<process>\n<file>a.tif</file>\n</process>\n</xml>\n");
    const std::string out = tree.Path("out.csv");
    EXPECT_EQ(mtProcessXML(instance, jobPath.c_str(), out.c_str(), 0), 0);
    EXPECT_EQ(ReadText(out), "");
    EXPECT_FALSE(g_messages.empty());
    EXPECT_STREQ(mtGetBarString(instance, 1), "BEFORE-1");
}

// A folder entry scans TIFF (both spellings), BMP and JPEG files, each once,
// pattern by pattern in name order, and nothing else.
TEST_F(BatchJobs, FolderFindsEveryImageKindOnce) {
    const std::string in = tree.MakeDir("jobs/in");
    Tif(in + "/b.tif", "TIF-B");
    Tif(in + "/a.TIF", "TIF-A");
    Tif(in + "/c.tiff", "TIFF-C");
    ASSERT_TRUE(kbtest::WriteBmp(in + "/d.bmp", kbresults::SymbolPage(BARCODE_CODE39, "BMP-D")));
    kbtest::BmpOptions mono;
    mono.bitsPerPixel = 1;
    ASSERT_TRUE(kbtest::WriteBmp(in + "/d2.Bmp", kbresults::SymbolPage(BARCODE_CODE39, "BMP-D2"), mono));
    ASSERT_TRUE(kbtest::WriteJpeg(in + "/e.JPG", kbresults::SymbolPage(BARCODE_CODE39, "JPG-E")));
    ASSERT_TRUE(kbtest::WriteJpeg(in + "/f.jpeg", kbresults::SymbolPage(BARCODE_CODE39, "JPEG-F")));
    ASSERT_TRUE(kbtest::WritePng(in + "/g.png", kbresults::SymbolPage(BARCODE_CODE39, "PNG-G")));
    tree.MakeDir("jobs/in/x.tif");

    const std::vector<Row> rows = RunCsv(Job("\t\t\t<folder id=F1>in</folder>\n"));
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a.TIF", "TIF-A"}, {"b.tif", "TIF-B"},  {"c.tiff", "TIFF-C"}, {"d.bmp", "BMP-D"},
        {"d2.Bmp", "BMP-D2"}, {"e.JPG", "JPG-E"}, {"f.jpeg", "JPEG-F"}};
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i][0], Real(in));
        EXPECT_EQ(rows[i][1], expected[i].first);
        EXPECT_EQ(rows[i][4], "0");
        EXPECT_EQ(rows[i][5], "F1");
        EXPECT_EQ(rows[i][6], expected[i].second);
    }
}

// A file that cannot be opened after one that was read gives its own row with
// its error, never the barcodes of the file before under its name.
TEST_F(BatchJobs, MissingFileAfterAGoodOne) {
    Tif(jobs + "/a.tif", "JOB-A");
    const std::string body = "\t\t\t<file>a.tif</file>\n\t\t\t<file>gone.tif</file>\n";
    const std::vector<Row> rows = RunCsv(Job(body));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][6], "JOB-A");
    EXPECT_EQ(rows[1], NoBarcode(Cwd(), "gone.tif", "-1"));

    const kbresults::XmlResults xml = RunXml(Job(body));
    ASSERT_EQ(xml.results.size(), 2u);
    EXPECT_EQ(xml.results[1].fields.at("Count"), "0");
    EXPECT_EQ(xml.results[1].fields.at("Error"), "-1");
    EXPECT_TRUE(xml.results[1].barcodes.empty());
}

// The getters after a job read what its last file left, never arrays the job's
// scans freed; the cached settings are those the job loaded.
TEST_F(BatchJobs, GettersAfterTheJob) {
    Tif(jobs + "/a.tif", "JOB-A");
    Tif(jobs + "/b.tif", "JOB-B");
    std::vector<kbtest::Page> two = {kbresults::SymbolPage(BARCODE_CODE39, "FIRST-1"),
                                     kbresults::SymbolPage(BARCODE_CODE39, "FIRST-2")};
    ASSERT_TRUE(kbresults::WriteG4(tree.Path("two.tif"), two));
    ASSERT_EQ(mtScanBarCode(instance, tree.Path("two.tif").c_str()), 2);
    ASSERT_STREQ(mtGetBarString(instance, 2), "FIRST-2");

    const std::string settings = "\t\t<Properties>\n\t\t\t<BitmapResolution>300</BitmapResolution>\n\t\t</Properties>\n";
    const std::vector<Row> rows = RunCsv(Job("\t\t\t<file>a.tif</file>\n\t\t\t<file>b.tif</file>\n", settings));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_STREQ(mtGetBarString(instance, 1), "JOB-B");
    EXPECT_STREQ(mtGetBarStringType(instance, 1), "CODE39");
    EXPECT_STREQ(mtGetBarString(instance, 2), "");
    EXPECT_EQ(mtGetBitmapResolution(instance), 300);
}

// Paths are held in 259 characters. An entry too long for that is refused with
// Error -1; cut to fit, it would name another file, whose barcode must not be
// filed under it.
TEST_F(BatchJobs, PathsThatDoNotFitAreRefusedNeverCut) {
    // A file whose absolute path is exactly 259 characters, and an entry one longer.
    const std::string near = tree.root() + "/";
    const std::string exact = near + std::string(259 - near.size(), 'n');
    Tif(exact, "CUT-1");
    // A file in the job folder whose joined path is 259 characters, and a relative
    // entry that only a cut join would turn into it.
    const std::string joinedName(259 - jobs.size() - 1, 'j');
    Tif(jobs + "/" + joinedName, "CUT-2");
    // An identifier longer than the 259 characters it is read with.
    const std::string longId(400, 'I');
    Tif(jobs + "/a.tif", "JOB-A");

    const std::string body = "\t\t\t<file>" + exact + "x</file>\n\t\t\t<file>" + joinedName + "yy</file>\n" +
                             "\t\t\t<file id=" + longId + ">a.tif</file>\n";
    const std::vector<Row> rows = RunCsv(Job(body));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], NoBarcode(tree.root(), exact.substr(near.size()) + "x", "-1"));
    EXPECT_EQ(rows[1], NoBarcode(Cwd(), joinedName + "yy", "-1"));
    EXPECT_EQ(rows[2][5], longId.substr(0, 259));
    EXPECT_EQ(rows[2][6], "JOB-A");
}

// While a background scan holds the instance its results are not to be read or
// replaced: saves and jobs are refused with 1030 and write nothing.
TEST_F(BatchJobs, RefusedWhileABackgroundScanHoldsTheInstance) {
    Tif(jobs + "/a.tif", "JOB-A");
    WriteText(jobPath, Job("\t\t\t<file>a.tif</file>\n"));
    static char marker;
    instance->hScanThread.store(&marker);
    const std::string saved = tree.Path("saved.xml"), out = tree.Path("busy.csv");
    EXPECT_EQ(mtSaveResults(instance, saved.c_str()), 0);
    EXPECT_EQ(mtGetLastError(instance), 1030);
    instance->nLastError = 0;
    EXPECT_EQ(mtProcessXML(instance, jobPath.c_str(), out.c_str(), 1), 0);
    EXPECT_EQ(mtGetLastError(instance), 1030);
    instance->hScanThread.store(nullptr);
    EXPECT_NE(::access(saved.c_str(), F_OK), 0);
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
}

// The failures that end a job, each with its message unless silent. An output
// that is the job file itself is refused before the job file is emptied.
TEST_F(BatchJobs, FailuresAndTheirMessages) {
    Tif(jobs + "/a.tif", "JOB-A");
    const std::string full = tree.Path("full.csv");
    ASSERT_EQ(::symlink("/dev/full", full.c_str()), 0);
    const std::string fullXml = tree.Path("full.xml");
    ASSERT_EQ(::symlink("/dev/full", fullXml.c_str()), 0);
    const std::string good = Job("\t\t\t<file>a.tif</file>\n");
    struct Case {
        std::string job;  // written to jobPath unless empty
        std::string jobArg, outArg;
        std::string message;  // the start of the message; empty: none
    };
    const Case cases[] = {
        {"", tree.Path("nojob.xml"), tree.Path("o1.csv"), "Cannot open input xml file: " + tree.Path("nojob.xml")},
        {good, jobPath, tree.Path("no/such/o2.csv"), "Cannot open output file: " + tree.Path("no/such/o2.csv")},
        {good, jobPath, jobPath, "The output file is the job file itself"},
        {good, jobPath, jobs + "/./job.xml", "The output file is the job file itself"},
        {"<KavrelBarcode><process><file>a.tif", jobPath, tree.Path("o3.csv"), "Failed to get a value for tag <file>"},
        {good, jobPath, full, ""},
        {good, jobPath, fullXml, ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(i);
        ::unlink(jobPath.c_str());
        if (!c.job.empty()) WriteText(jobPath, c.job);
        for (int silent : {0, 0x100, 1}) {
            g_messages.clear();
            EXPECT_EQ(mtProcessXML(instance, c.jobArg.c_str(), c.outArg.c_str(), silent), 0) << silent;
            if (!c.job.empty()) {
                EXPECT_EQ(ReadText(jobPath), c.job) << "the job file is left as it was";
            }
            if (c.message.empty() || (silent & 0xFF)) {
                EXPECT_TRUE(g_messages.empty()) << silent;
            } else {
                ASSERT_EQ(g_messages.size(), 1u) << silent;
                EXPECT_EQ(g_messages[0].rfind(c.message, 0), 0u) << g_messages[0];
            }
        }
    }
}

}  // namespace

namespace {

// The example program, run as a user runs it (in a folder of its own), with
// what it printed.
struct ExampleRun {
    int status;
    std::string output;
};

ExampleRun RunExample(const TempTree &tree, const std::string &arguments) {
    const std::string out = tree.Path("stdout.txt");
    const std::string command = "cd '" + tree.root() + "' && '" KB_SCAN_FILES_PATH "' " + arguments + " > '" + out +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out)};
}

TEST(ScanFilesExample, HelpSettingsSetAndResults) {
    TempTree tree;
    // A file named like the option: --help prints the usage and scans nothing.
    ASSERT_TRUE(kbresults::WriteG4(tree.Path("--help"), {kbresults::SymbolPage(BARCODE_CODE39, "NOT-READ")}));
    const ExampleRun help = RunExample(tree, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("usage: kb_scan_files [--settings FILE.xml]", 0), 0u) << help.output;
    EXPECT_EQ(help.output.find("NOT-READ"), std::string::npos);

    kbtest::SymbolOptions so;
    const kbtest::Symbol qr = kbtest::RenderSymbol(BARCODE_QRCODE, "QR, \"one\"", 3, so);
    ASSERT_TRUE(qr.ok()) << qr.error;
    kbtest::Page page = kbtest::MakePage(300, 300);
    kbtest::Paste(page, qr, 40, 40);
    page = kbtest::Resize(page, 390, 390);
    ASSERT_TRUE(kbtest::WritePng(tree.Path("qr.png"), page));
    ASSERT_TRUE(kbresults::WriteG4(tree.Path("c39.tif"), {kbresults::SymbolPage(BARCODE_CODE39, "C39-1")}));
    kbresults::WriteText(tree.Path("no39.xml"), "<xml>\n\t<KavrelBarcode>\n\t\t<Properties>\n"
                                                "\t\t\t<ReadCode39>0</ReadCode39>\n\t\t</Properties>\n"
                                                "\t</KavrelBarcode>\n</xml>\n");

    // Properties by name in any case, with and without an accessor of their own.
    const ExampleRun csv = RunExample(tree, "--settings no39.xml --set readqrcode=1 --set MinResyncs=2 --results "
                                     "out.CSV qr.png c39.tif");
    EXPECT_EQ(csv.status, 0) << csv.output;
    const kbresults::CsvTable table = ParseCsv(ReadText(tree.Path("out.CSV")));
    ASSERT_TRUE(table.valid);
    ASSERT_EQ(table.rows.size(), 3u) << csv.output;
    EXPECT_EQ(table.rows[1][6], "QR, \"one\"");
    EXPECT_EQ(table.rows[1][7], "QRCODE");
    EXPECT_EQ(table.rows[2][1], "c39.tif");
    EXPECT_EQ(table.rows[2][2], "0");  // Code 39 is off in the settings file

    const ExampleRun xml = RunExample(tree, "--set ReadQRCode=1 --results out.xml qr.png c39.tif");
    EXPECT_EQ(xml.status, 0) << xml.output;
    const kbresults::XmlResults parsed = ParseXmlResults(ReadText(tree.Path("out.xml")));
    ASSERT_TRUE(parsed.wellFormed) << parsed.error;
    ASSERT_EQ(parsed.results.size(), 2u);
    EXPECT_EQ(parsed.results[0].barcodes.at(0).at("Value"), "QR, \"one\"");
    EXPECT_EQ(parsed.results[1].barcodes.at(0).at("Value"), "C39-1");

    for (const char *bad : {"--set NoSuchProperty=1 c39.tif", "--set MinResyncs=abc c39.tif",
                            "--set ReadQRCode c39.tif", "--settings missing.xml c39.tif", "--results"}) {
        const ExampleRun r = RunExample(tree, bad);
        EXPECT_EQ(r.status, 2) << bad << "\n" << r.output;
        EXPECT_EQ(r.output.find("C39-1"), std::string::npos) << bad;
    }
}

}  // namespace
