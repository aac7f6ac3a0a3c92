// The settings file: its exact form, round trips of every key, the scanner's
// rules, its messages, and the exports around it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/instance.h"
#include "core/properties.h"
#include "core/state.h"
#include "files/xml_settings.h"
#include "kavrelbarcode.h"
#include "platform/winlike.h"

namespace {

// The tests write settings out of one session, load them into another and compare the two through
// the property getters, so a loss on either side shows as a difference. One table of keys drives
// the round trips and the letter-case test, while tables of small texts with their expected values
// pin the scanner. Most tests own their sessions, folders and message recorder through objects
// that clean up on scope exit, so an assertion that leaves a test early still releases them.
// Messages pass through one process-wide sink into one global list, which is why a test holds one
// recorder at a time. The last group goes through the exported functions, where an instance adds a
// cache, a busy state and its own threads.
const char kMissingRoot[] = "No <KavrelBarcode> element in the xml settings";

// ---- Fixtures ----

struct SessionDeleter {
    // unique_ptr calls this only for a non-null pointer, so a session that could not be created is
    // not handed to the free function.
    void operator()(BarcodeState *s) const { _qv_free_session(s); }
};
using Session = std::unique_ptr<BarcodeState, SessionDeleter>;
Session newSession() { return Session(_qv_create_session()); }

// Owns a fresh folder for one test. rmdir removes only an empty folder, so a file made in it must
// have got its path from file(), or both the file and the folder stay behind.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal.
        char name[] = "/tmp/kb_xml_XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        // The result of remove is ignored because some tests ask for a name that must not come to
        // exist, such as missing.xml or trace.txt.
        for (const std::string &f : files_) std::remove(f.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    // Builds and records the path without creating anything. It returns a copy, so a string taken
    // earlier stays valid when files_ grows.
    std::string file(const std::string &name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Binary mode keeps line ends as they are, so two files can be compared byte for byte. A file that
// cannot be opened gives an empty string, not an error.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream closes when the function returns, so the bytes have reached the file before a test
// asks the library to load it.
void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Records what the library would show the user.
std::vector<std::string> g_messages;
// Clears the list and installs the sink on construction, and takes the sink out on destruction.
// Create it after the setup calls whose messages do not matter, since everything shown from then
// on is recorded. The list has no lock, so the test that runs two threads loads silently and uses
// no recorder.
struct MessageRecorder {
    MessageRecorder() {
        g_messages.clear();
        // The lambda captures nothing, which lets it convert to a plain function pointer; that is
        // why the list is a global. push_back copies the text, so the library's pointer need not
        // outlive the call.
        _pl_set_message_sink([](const char *, const char *text) { g_messages.push_back(text); });
    }
    ~MessageRecorder() { _pl_set_message_sink(nullptr); }
    static std::string all() {
        std::string joined;
        // Messages are joined in order of arrival: "A" then "B" gives "A|B". One comparison with
        // the result therefore checks number, order and wording together, and an empty string
        // means that nothing was shown.
        for (const std::string &m : g_messages) joined += (joined.empty() ? "" : "|") + m;
        return joined;
    }
};

uint16_t get16(BarcodeState *s, uint16_t id) {
    // The starting value stays if the getter writes nothing, so a property that is not read back
    // appears as 48879 and not as a believable 0.
    uint16_t v = 0xBEEF;
    _qv_get_property(s, id, &v);
    return v;
}
// Needed for LineJump and TimeOut, the two keys of kind l, whose values do not fit 16 bits. The
// variable must have the width of the property because the getter writes through its address.
int32_t get32(BarcodeState *s, uint16_t id) {
    int32_t v = 0x0BADBEEF;
    _qv_get_property(s, id, &v);
    return v;
}
// The getter hands back a pointer to text, which is copied here, so the result survives later
// changes to the session. A null pointer gets a text of its own to tell it apart from an empty
// setting.
std::string getText(BarcodeState *s, uint16_t id) {
    char *t = nullptr;
    _qv_get_property(s, id, &t);
    return t ? t : "<null>";
}
// Numbers are passed by the address of a variable. Text settings differ: the tests pass the
// characters themselves, not the address of a pointer.
void set16(BarcodeState *s, uint16_t id, uint16_t v) { _qv_set_property(s, id, &v); }
void set32(BarcodeState *s, uint16_t id, int32_t v) { _qv_set_property(s, id, &v); }

// Follows pNext from the head of the list, so it counts the blocks whichever one is current.
int blockCount(BarcodeState *s) {
    int n = 0;
    for (BarcodeOptions *b = s->pOptionsList; b; b = b->pNext) ++n;
    return n;
}
// Index 0 is the first block, and an index past the end gives null. Callers dereference the
// result, so they check blockCount first.
BarcodeOptions *block(BarcodeState *s, int index) {
    BarcodeOptions *b = s->pOptionsList;
    while (b && index-- > 0) b = b->pNext;
    return b;
}

// The loader accepts a path or the settings text itself through the same argument; this helper is
// for text. Messages are on by default, so a recorder sees them.
int loadText(BarcodeState *s, const std::string &text, int silent = 0) {
    return _qv_load_xml_settings(s, text.c_str(), silent);
}
// The body goes in unchanged, so it may close the block and open another:
// "A</Properties><Properties>B" makes a text of two blocks.
std::string inBlock(const std::string &body) {
    return "<KavrelBarcode><Properties>" + body + "</Properties></KavrelBarcode>";
}

// ---- The keys a settings file reads, as files name them ----
// kind: n 16-bit number, l 32-bit number, t text, d DataMatrixParams ("a,b,c"),
// q a 16-bit setting that the property getter does not read back, b the QR median
// bit. written: the export writes the key under this spelling.
struct Key {
    const char *key;
    // Not unique: several spellings can name one property, as PDF417Debug and Pdf417Debug both
    // name 63. Among the spellings of one id, one at most is marked written.
    uint16_t id;
    char kind;
    bool written;
};
// The order matters. setWrittenKeys numbers the written keys from the top, so a new row shifts the
// values of the rows after it. QRCodeAutoMedianFilter must stay ahead of QRCodeBWAutoMedianFilter,
// because the second changes one bit of the first and setting the whole afterwards would overwrite
// it.
const Key kKeys[] = {
    {"MinLength", 31, 'n', true}, {"LineJump", 3, 'l', true}, {"MultipleRead", 6, 'n', true},
    {"MinOccurrence", 4, 'n', true}, {"PrefOccurrence", 8, 'n', true}, {"Despeckle", 9, 'n', true},
    {"NoiseReduction", 10, 'n', true}, {"QuietZoneSize", 11, 'n', true}, {"PageNo", 13, 'n', true},
    {"Pattern", 45, 't', true}, {"ReadCode39", 16, 'n', true}, {"ReadCode93", 76, 'n', true},
    {"ReadPDF417", 47, 'n', true}, {"ReadDataMatrix", 65, 'n', true}, {"ReadDatabar", 69, 'n', true},
    {"ExtendedCode39", 41, 'n', true}, {"Code128Lenient", 117, 'n', true}, {"Code39Checksum", 42, 'n', true},
    {"Code39MaxRatioPcnt", 121, 'n', true}, {"ReadCodabar", 34, 'n', true}, {"ReadCode128", 23, 'n', true},
    {"ReadEAN13", 17, 'n', true}, {"ReadEAN8", 18, 'n', true}, {"ReadEAN13Supplemental", 137, 'n', true},
    {"ReadPatchCodes", 27, 'n', true}, {"ReadShortCode128", 56, 'n', true}, {"ReadMicroPDF417", 57, 'n', true},
    {"ShortCode128MinLength", 62, 'n', true}, {"ReadUPCA", 19, 'n', true}, {"ReadUPCE", 20, 'n', true},
    {"ConvertUPCEToEAN13", 35, 'n', true}, {"ReadCode25", 24, 'n', true}, {"ReadCode25ni", 37, 'n', true},
    {"ShowCheckDigit", 21, 'n', true}, {"ShowCodabarStartStop", 66, 'n', true},
    {"Code39NeedStartStop", 22, 'n', true}, {"AllowDuplicateValues", 38, 'n', true},
    {"UseOverSampling", 29, 'n', true}, {"ErrorCorrection", 43, 'n', true}, {"ReadNumeric", 44, 'n', true},
    {"MaxLength", 32, 'n', true}, {"MaxThreads", 116, 'n', true}, {"MinSeparation", 40, 'n', true},
    {"MinSpaceBarWidth", 46, 'n', true}, {"MedianFilter", 48, 'n', true}, {"MedianFilterLevel", 85, 'n', true},
    {"MedianFilterBias", 113, 'n', true}, {"ColorChunks", 72, 'n', true}, {"CodabarMaxVariance", 75, 'n', true},
    {"ColorProcessingLevel", 68, 'n', true}, {"UseOldCode128Algorithm", 70, 'n', true},
    {"ColorThreshold", 25, 'n', true}, {"SkewTolerance", 36, 'n', true}, {"ScanDirection", 28, 'n', true},
    {"Code25Checksum", 51, 'n', true}, {"WeightLongerBarcodes", 50, 'n', true},
    {"Code25MinOccurrenceLength", 49, 'n', true}, {"Encoding", 52, 'n', true},
    {"FilePathEncoding", 81, 'n', false}, {"GammaCorrection", 53, 'n', true}, {"SkewLineJump", 54, 'n', true},
    {"MaxRectOverlap", 55, 'n', false}, {"PdfBpp", 58, 'n', true}, {"PdfDpi", 59, 'n', true},
    {"PdfLocking", 128, 'n', true}, {"PdfMaxMem", 118, 'n', true}, {"PdfImageExtractOptions", 78, 'n', true},
    {"PdfImageOnly", 77, 'n', true}, {"PdfImageRasterOptions", 80, 'n', true}, {"Photometric", 60, 'n', true},
    {"BitmapResolution", 61, 'n', true}, {"PDF417Debug", 63, 'n', false}, {"Pdf417Debug", 63, 'n', true},
    {"PatchCodeMinOccurrence", 64, 'n', true}, {"SkewSpeed", 73, 'n', true}, {"UseScaledFaxCoords", 82, 'n', true},
    {"ReadQRCode", 83, 'n', true}, {"UseRunCache", 74, 'n', true}, {"QuotedPrintableCharSet", 84, 'n', true},
    {"QRCodeFinderTolerance", 86, 'n', true}, {"QRCodeAutoUTF8", 100, 'n', true},
    {"PDF417AutoUTF8", 119, 'n', false}, {"Pdf417AutoUTF8", 119, 'n', true},
    {"DataMatrixAutoUTF8", 120, 'n', true}, {"SkewedLinear", 87, 'n', true},
    {"ResyncLinearBarcodes", 87, 'n', false}, {"ResyncChars", 88, 'n', true}, {"ResyncRows", 89, 'n', true},
    {"MinResyncs", 90, 'n', true}, {"ReportUnreadBarcodes", 101, 'n', true}, {"TimeOut", 102, 'l', true},
    {"2DTimeOutPcnt", 109, 'n', false}, {"TwoDTimeOutPcnt", 109, 'n', true}, {"SkewedDataMatrix", 103, 'n', false},
    {"MaxBarcodesPerPage", 105, 'n', true}, {"BarcodesAtTopOfPage", 106, 'n', true},
    {"UseFastScan", 107, 'n', true}, {"FastScanLineJump", 108, 'n', true}, {"PDF417ChannelMode", 110, 'n', false},
    {"Pdf417ChannelMode", 110, 'n', true}, {"PDF417ChannlMode", 110, 'n', false},
    {"MinThresholdDiff", 111, 'n', true}, {"FixedLengthCode25", 112, 'n', true},
    {"PDF417MacroEscapeBackslash", 114, 'n', true}, {"QRCodeAutoMedianFilter", 126, 'n', true},
    {"QRCodeBWAutoMedianFilter", 115, 'b', true}, {"RotateBy45IfNoBarcode", 122, 'n', false},
    {"RotateIfNoBarcode", 122, 'n', true}, {"QRCodeReadInverted", 123, 'n', true},
    {"DataMatrixFinderGapTolerance", 124, 'n', true}, {"Code128DebugMode", 125, 'n', true},
    {"DataMatrixParams", 127, 'd', false}, {"Code128SearchLevel", 129, 'n', true},
    {"DataMatrixRectangleSupport", 136, 'n', true}, {"DataMatrixSearchLevel", 135, 'n', true},
    {"Code25PitchVariation", 133, 'n', true}, {"Code39PitchVariation", 134, 'n', false},
    {"QualityMinHeight", 130, 'q', false}, {"QualityPrefOccurrencePercent", 131, 'q', false},
    {"PdfPassword", 132, 't', false}, {"TifSplitPath", 14, 't', true}, {"TifSplitMode", 33, 'n', true},
    {"DeskewMode", 138, 'n', true}, {"DeskewAfterNormalScan", 139, 'n', true},
    {"Unread1DMinHeight", 140, 'n', false}, {"Unread1DMinBars", 141, 'n', false},
};

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold, hence the step
    // through unsigned char. Digits stay as they are, so a key such as 2DTimeOutPcnt changes only
    // in its letters.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Sets every written key of the current block and of the session. pass 0: a value
// of its own for each key, away from its default; 1: zero and empty texts; 2: the
// largest values; 3: the smallest 32-bit values and the longest escapes.
void setWrittenKeys(BarcodeState *s, int pass) {
    // Counts written keys only, starting at 1. In pass 0 MinLength gets 101, LineJump, the second
    // key, gets -1 by its exception below, and MultipleRead gets 103, so two keys mixed up by the
    // export or the load give a visible mismatch.
    int index = 0;
    for (const Key &k : kKeys) {
        if (!k.written) continue;
        ++index;
        switch (k.kind) {
            case 'n': {
                // The entry is chosen by pass, and in pass 3 a 16-bit key gets 1. A setting may
                // keep less than it is given, as MaxThreads does with 40, so the round trip
                // compares what the getters return and not these numbers.
                const uint16_t v[] = {static_cast<uint16_t>(100 + index), 0, 65535, 1};
                set16(s, k.id, v[pass]);
                break;
            }
            // Two values have to serve four passes. The saved and the loading session, one pass
            // apart, differ in this bit in passes 1 and 3, once in each direction.
            case 'b': set16(s, k.id, pass == 0 || pass == 1 ? 0 : 1); break;
            case 'l': {
                // Both above 65535 and below 0, which a 16-bit value cannot carry.
                const int32_t v[] = {100000 + index, 0, INT32_MAX, INT32_MIN};
                set32(s, k.id, pass == 0 && k.id == 3 ? -1 : v[pass]);
                break;
            }
            case 't': {
                // Pass 0 uses all five characters that need an escape, and the key's name keeps
                // the two texts apart. 259 is the longest text these settings keep. In pass 2 each
                // & becomes five bytes, 1295 in all; in pass 3 each quote becomes six, 1554 in
                // all, the most a value can take.
                const std::string v[] = {std::string("x&<>\"'") + k.key, "", std::string(259, '&'),
                                         std::string(259, k.id == 45 ? '"' : '\'')};
                _qv_set_property(s, k.id, v[pass].c_str());
                break;
            }
            // FAIL() returns from the function, which works only in a function returning void, so
            // this helper cannot give a result. Kinds d and q have no written key and would end
            // here if one were marked written.
            default: FAIL() << "no written key of kind " << k.kind;
        }
    }
}

// The value of a key as the getters give it, for messages and comparisons.
std::string valueOf(BarcodeState *s, const Key &k) {
    switch (k.kind) {
        case 'l': return std::to_string(get32(s, k.id));
        case 't': return getText(s, k.id);
        case 'd': {
            // Read from the current block's field, and joined in the same "a,b,c" form that the
            // file uses, so the text loaded and the text compared are equal.
            const uint16_t *p = s->pOptions->DataMatrixParams;
            return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
        }
        // These two belong to the session, not to a block. Anything other than 130 is taken for
        // 131, so a third key of this kind would need a branch of its own.
        case 'q': return std::to_string(k.id == 130 ? s->QualityMinHeight : s->QualityPrefOccurrencePercent);
        default: return std::to_string(get16(s, k.id));
    }
}

// ---- The file as written ----

TEST(XmlSettings, DefaultSessionExportsTheGoldenFile) {
    TempDir dir;
    Session s = newSession();
    const std::string path = dir.file("default.xml");
    ASSERT_EQ(_qv_export_xml_settings(s.get(), path.c_str()), 1);
    // KB_SOURCE_DIR has to be a string literal from the build, since it is joined to the rest of
    // the path at compile time. A deliberate change to a default, to a written key or to the order
    // of lines needs a new golden file.
    const std::string golden = readFile(KB_SOURCE_DIR "/tests/files/data/default_settings.xml");
    // A missing golden file reads as an empty string; without this check it would match an export
    // that wrote nothing.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(readFile(path), golden);
}

TEST(XmlSettings, TextValuesAndWideNumbersAreWrittenAsTheyMustBeRead) {
    TempDir dir;
    Session s = newSession();
    _qv_set_property(s.get(), 45, "a&b<c>d\"e'f");
    // The %s must arrive in the file as it stands, which shows that the value is written as data
    // and not used as a format.
    _qv_set_property(s.get(), 14, "out/&%s.tif");
    set32(s.get(), 102, 100000);
    set32(s.get(), 3, -1);
    // 6 is 110 in binary, so bit 0 is clear: the export has to write 6 for the whole setting and 0
    // for the bit.
    set16(s.get(), 126, 6);  // the whole QR median setting, and its bit 0 on its own line
    set16(s.get(), 31, 65535);
    const std::string path = dir.file("lines.xml");
    ASSERT_EQ(_qv_export_xml_settings(s.get(), path.c_str()), 1);
    const std::string text = readFile(path);
    // Each expected text includes its tabs and its line end, so the search also fixes the
    // indentation and rules out anything before or after the element on its line.
    for (const char *line : {"\t\t\t<Pattern>a&amp;b&lt;c&gt;d&quot;e&apos;f</Pattern>\n",
                             "\t\t\t<TifSplitPath>out/&amp;%s.tif</TifSplitPath>\n", "\t\t\t<TimeOut>100000</TimeOut>\n",
                             "\t\t\t<LineJump>-1</LineJump>\n", "\t\t\t<QRCodeAutoMedianFilter>6</QRCodeAutoMedianFilter>\n",
                             "\t\t\t<QRCodeBWAutoMedianFilter>0</QRCodeBWAutoMedianFilter>\n",
                             "\t\t\t<MinLength>65535</MinLength>\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing line " << line;
    }
}

// ---- Round trips ----

TEST(XmlSettings, EveryWrittenKeyComesBackFromAFreshLoad) {
    TempDir dir;
    Session defaults = newSession();
    for (int pass = 0; pass < 4; ++pass) {
        Session a = newSession();
        setWrittenKeys(a.get(), pass);
        if (pass == 0) {
            for (const Key &k : kKeys) {
                if (!k.written) continue;
                // Confirms that the setters took the values. A key left at its default here would
                // make the pass 0 comparison say little about it.
                EXPECT_NE(valueOf(a.get(), k), valueOf(defaults.get(), k)) << k.key << " kept its default";
            }
        }
        const std::string path = dir.file("pass" + std::to_string(pass) + ".xml");
        ASSERT_EQ(_qv_export_xml_settings(a.get(), path.c_str()), 1);

        // The loading session starts from other values, so every key must be read.
        Session b = newSession();
        // The loading session has the values of the following pass, and pass 3 wraps round to
        // those of pass 0. Starting from defaults would hide a key that the load skips whenever
        // the saved value equals the default.
        setWrittenKeys(b.get(), (pass + 1) % 4);
        ASSERT_EQ(_qv_load_xml_settings(b.get(), path.c_str(), 0), 1) << "pass " << pass;
        for (const Key &k : kKeys) {
            if (!k.written) continue;
            EXPECT_EQ(valueOf(b.get(), k), valueOf(a.get(), k)) << "pass " << pass << " key " << k.key;
        }
        const std::string again = dir.file("again" + std::to_string(pass) + ".xml");
        ASSERT_EQ(_qv_export_xml_settings(b.get(), again.c_str()), 1);
        // The second export must equal the first byte for byte, which also covers what the getters
        // do not show, such as a changed order or a different escape.
        EXPECT_EQ(readFile(again), readFile(path)) << "pass " << pass;
    }
}

TEST(XmlSettings, TextValuesRoundTrip) {
    struct Case {
        std::string pattern;
        std::string expected;  // as read back
    };
    const Case cases[] = {
        {"^A&B<C>D\"E'F$", "^A&B<C>D\"E'F$"},
        {"&amp;&lt;", "&amp;&lt;"},  // an escape written as text stays text
        {std::string(259, '"'), std::string(259, '"')},  // escaped: 1554 bytes
        {std::string(259, '\''), std::string(259, '\'')},
        {"  two spaces  ", "two spaces"},  // white space around a value is not kept
        {"", ""},
    };
    TempDir dir;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Session a = newSession();
        // The same text goes into a block setting (45, Pattern) and a session setting (14,
        // TifSplitPath), as the two are stored in different places.
        _qv_set_property(a.get(), 45, cases[i].pattern.c_str());
        _qv_set_property(a.get(), 14, cases[i].pattern.c_str());
        const std::string path = dir.file("text" + std::to_string(i) + ".xml");
        ASSERT_EQ(_qv_export_xml_settings(a.get(), path.c_str()), 1);
        Session b = newSession();
        // Gives the empty case something to prove: an empty element has to clear the old text, not
        // leave it alone.
        _qv_set_property(b.get(), 45, "old");
        MessageRecorder messages;
        EXPECT_EQ(_qv_load_xml_settings(b.get(), path.c_str(), 0), 1) << "case " << i;
        EXPECT_EQ(getText(b.get(), 45), cases[i].expected) << "case " << i;
        EXPECT_EQ(getText(b.get(), 14), cases[i].expected) << "case " << i;
        EXPECT_EQ(MessageRecorder::all(), "") << "case " << i;
    }
}


TEST(XmlSettings, ThreeBlocksComeBackAsThreeAndAOneBlockFileLeavesOne) {
    TempDir dir;
    Session a = newSession();
    set16(a.get(), 116, 8);  // MaxThreads: a session setting, written in every block
    _qv_set_property(a.get(), 14, "split&%s.tif");
    for (int k = 0; k < 3; ++k) {
        // The first round uses the block a new session already has. _qv_add_options_set appends
        // one and makes it current, so the setters below fill the new block.
        if (k > 0) {
            ASSERT_EQ(_qv_add_options_set(a.get()), 0);
        }
        set16(a.get(), 13, static_cast<uint16_t>(k + 1));
        set16(a.get(), 31, static_cast<uint16_t>(5 + k));
        // 70000, 140000 and 210000 are all above 65535, so a value cut to 16 bits on the way out
        // or in would not match. The negative LineJump does the same for the sign.
        set32(a.get(), 102, 70000 * (k + 1));
        set32(a.get(), 3, -1 - k);
        _qv_set_property(a.get(), 45, ("^B" + std::to_string(k) + "&'").c_str());
    }
    const std::string path = dir.file("three.xml");
    ASSERT_EQ(_qv_export_xml_settings(a.get(), path.c_str()), 1);
    const std::string text = readFile(path);
    auto count = [&](const std::string &what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("\t\t<Properties>\n"), 3);
    EXPECT_EQ(count("<MaxThreads>8</MaxThreads>"), 3);
    EXPECT_EQ(count("<TifSplitPath>split&amp;%s.tif</TifSplitPath>"), 3);

    Session b = newSession();
    ASSERT_EQ(_qv_load_xml_settings(b.get(), path.c_str(), 0), 1);
    // An assertion and not an expectation, because block() gives null for a missing block and the
    // loop below dereferences it.
    ASSERT_EQ(blockCount(b.get()), 3);
    EXPECT_EQ(b->pOptions.get(), b->pOptionsList);
    for (int k = 0; k < 3; ++k) {
        const BarcodeOptions *o = block(b.get(), k);
        EXPECT_EQ(o->PageNo, k + 1) << "block " << k;
        EXPECT_EQ(o->MinLength, 5 + k) << "block " << k;
        EXPECT_EQ(o->TimeOut, 70000 * (k + 1)) << "block " << k;
        EXPECT_EQ(o->LineJump, -1 - k) << "block " << k;
        EXPECT_STREQ(o->Pattern, ("^B" + std::to_string(k) + "&'").c_str()) << "block " << k;
    }
    EXPECT_EQ(get16(b.get(), 116), 8);
    EXPECT_EQ(getText(b.get(), 14), "split&%s.tif");

    // The second load goes into the session that still has three blocks, so the test shows that
    // blocks left from the earlier load are dropped and not merged.
    Session one = newSession();
    set16(one.get(), 31, 9);
    const std::string onePath = dir.file("one.xml");
    ASSERT_EQ(_qv_export_xml_settings(one.get(), onePath.c_str()), 1);
    ASSERT_EQ(_qv_load_xml_settings(b.get(), onePath.c_str(), 0), 1);
    EXPECT_EQ(blockCount(b.get()), 1);
    EXPECT_EQ(get16(b.get(), 31), 9);
    EXPECT_EQ(get16(b.get(), 13), 0);  // the first block took the file's PageNo too
}

TEST(XmlSettings, FileWithCrLfLineEndsLoadsTheSame) {
    TempDir dir;
    Session a = newSession();
    setWrittenKeys(a.get(), 0);
    const std::string path = dir.file("lf.xml");
    ASSERT_EQ(_qv_export_xml_settings(a.get(), path.c_str()), 1);
    std::string crlf;
    // Both arms have to be strings so that the conditional has one type; a line feed becomes two
    // bytes and any other byte is copied.
    for (char c : readFile(path)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string crlfPath = dir.file("crlf.xml");
    writeFile(crlfPath, crlf);
    Session b = newSession();
    ASSERT_EQ(_qv_load_xml_settings(b.get(), crlfPath.c_str(), 0), 1);
    const std::string again = dir.file("again.xml");
    ASSERT_EQ(_qv_export_xml_settings(b.get(), again.c_str()), 1);
    // The export writes plain line feeds again, so a carriage return kept inside a value would
    // show up here as a difference.
    EXPECT_EQ(readFile(again), readFile(path));
}

// ---- The keys read ----

TEST(XmlSettings, EveryKeySetsItsPropertyInAnyLetterCase) {
    for (size_t i = 0; i < sizeof kKeys / sizeof kKeys[0]; ++i) {
        const Key &k = kKeys[i];
        Session fresh = newSession();
        std::string value, expected;
        switch (k.kind) {
            case 'l': value = expected = "-7"; break;
            case 't': value = "v&amp;1", expected = "v&1"; break;
            case 'd': value = expected = "7,8,9"; break;
            case 'b': value = expected = "0"; break;
            // Picks a small number that differs from the default: MinLength starts at 4 and so
            // gets 5, others get 4. Small values also stay under limits such as the 5 of
            // SkewTolerance, so what is read back is what was written.
            default: value = expected = valueOf(fresh.get(), k) == "4" ? "5" : "4"; break;
        }
        // If the expected value were the default, a key that the load ignored would still pass, so
        // the test stops here.
        ASSERT_NE(valueOf(fresh.get(), k), expected) << k.key;
        const std::string spellings[] = {lower(k.key), upper(k.key)};
        for (const std::string &key : spellings) {
            // Tries the key as a bare list of tags and inside a block, since text without a root
            // element is accepted too. Both forms have to find the same property.
            for (bool flat : {false, true}) {
                Session s = newSession();
                MessageRecorder messages;
                const std::string element = "<" + key + ">" + value + "</" + key + ">";
                EXPECT_EQ(loadText(s.get(), flat ? element : inBlock(element)), 1) << "key " << i << " " << key;
                EXPECT_EQ(valueOf(s.get(), k), expected) << "key " << i << " " << key << (flat ? " flat" : "");
                EXPECT_EQ(MessageRecorder::all(), "") << key;
            }
        }
    }
}

TEST(XmlSettings, SettingsThatAreNotKeysStopTheLoad) {
    TempDir dir;
    // The path of a file that does not exist is used as the value of each refused key. If
    // DebugTraceFile were accepted, the file could appear, and the check after the loop looks for
    // it.
    const std::string trace = dir.file("trace.txt");
    const std::string refused[] = {"Rotation",   "DebugTraceFile", "ScanRect",       "DatabarOptions",
                                   "ShowTifMessages", "SpareText", "TimedOut",       "TifSplitValues",
                                   "UpperRatio", "PdfInput",       "ScanRectMode",   "SpareOption",
                                   "Min Length", "MinLength2",     "?xml version='1.0'?"};
    for (const std::string &key : refused) {
        Session s = newSession();
        MessageRecorder messages;
        EXPECT_EQ(loadText(s.get(), inBlock("<" + key + ">" + trace + "</" + key + ">")), 0) << key;
        // The name is reported as it stood between the brackets, blanks and all. The XML
        // declaration is in the list because it is passed over only ahead of the first block;
        // inside a block it counts as a key.
        EXPECT_EQ(MessageRecorder::all(), "Invalid property name: " + key);
        EXPECT_EQ(get16(s.get(), 7), 0) << key;  // Rotation
    }
    EXPECT_NE(access(trace.c_str(), F_OK), 0) << "a settings file opened a trace file";
}

// ---- The scanner's rules ----

TEST(XmlSettings, LoadEdgeCases) {
    const std::string longTag = "<" + std::string(600, 'x') + ">";
    struct Case {
        std::string text;
        int result;
        // A new session has 4 and 999 here, so a case that expects either number says that its tag
        // was not applied. Both are read from the current block, which is the first one after a
        // load.
        int minLength, maxLength;
        int blocks;
        std::string messages;
    };
    // A failing load keeps what it has already set: with MinLength 8, Bogus, MaxLength 20, the
    // result is 0, MinLength is 8 and MaxLength stays 999. Messages are cut at 511 characters;
    // "Invalid property name: " takes 23 of them, which leaves 488 of the 600 x's. The missing
    // root is a separate message, so it comes after the cut one in full.
    const Case cases[] = {
        // The root in any letter case; the text may end without its end tag.
        {"<kAVRELbarcode><properties><MinLength>7</MinLength></PROPERTIES></KAVRELBARCODE>", 1, 7, 999, 1, ""},
        {"<?xml version='1.0'?><KavrelBarcode><Properties><MinLength>7</MinLength>", 1, 7, 999, 1, ""},
        // Self-closing tags set 0; white space around a number does not count.
        {inBlock("<MinLength/><MaxLength>20</MaxLength>"), 1, 0, 20, 1, ""},
        {inBlock("<MinLength />"), 1, 0, 999, 1, ""},
        {inBlock("<MinLength> \t 7 \r\n </MinLength>"), 1, 7, 999, 1, ""},
        // An XML comment inside a block is an unknown key; nothing set before it is undone.
        {inBlock("<MaxLength>20</MaxLength><!-- note --><MinLength>7</MinLength>"), 0, 4, 20, 1,
         "Invalid property name: !-- note --"},
        {inBlock("<MinLength>8</MinLength><Bogus>1</Bogus><MaxLength>20</MaxLength>"), 0, 8, 999, 1,
         "Invalid property name: Bogus"},
        // Tags before the first block and between blocks are ignored.
        {"<KavrelBarcode><MinLength>9</MinLength><Properties><MaxLength>20</MaxLength></Properties>"
         "<MinLength>8</MinLength><Properties></Properties></KavrelBarcode>",
         1, 4, 20, 2, ""},
        // Nothing after the root's end tag is read.
        {inBlock("<MinLength>7</MinLength>") + "<Properties><Bogus>1</Bogus>", 1, 7, 999, 1, ""},
        {inBlock("<Comment>any & thing</Comment><comment/><MinLength>7</MinLength>"), 1, 7, 999, 1, ""},
        // A value that runs into the end of the text.
        {"<KavrelBarcode><Properties><MinLength>7", 0, 4, 999, 1, "Failed to get a value for tag <MinLength>"},
        // A tag cut off by the end of the text ends the file.
        {"<KavrelBarcode><Properties><MinLength>7</MinLength><MaxLen", 1, 7, 999, 1, ""},
        // A flat list of tags; when it fails, the missing root is reported too.
        {"<MinLength>9</MinLength><MaxLength>30</MaxLength>", 1, 9, 30, 1, ""},
        {"<MinLength>9</MinLength><Bogus>1</Bogus>", 0, 9, 999, 1,
         std::string("Invalid property name: Bogus|") + kMissingRoot},
        {"<Properties><MinLength>9</MinLength></Properties>", 0, 4, 999, 1,
         std::string("Invalid property name: Properties|") + kMissingRoot},
        // An over-long tag is never taken for the end of the file: ignored outside a
        // block, an unknown key inside one.
        {longTag + "<KavrelBarcode>" + longTag + "<Properties><MinLength>7</MinLength></Properties></KavrelBarcode>",
         1, 7, 999, 1, ""},
        {inBlock("<MinLength>7</MinLength>" + longTag + "<MaxLength>20</MaxLength>"), 0, 7, 999, 1,
         ("Invalid property name: " + std::string(600, 'x')).substr(0, 511)},
        {"<MinLength>7</MinLength>" + longTag + "<MaxLength>20</MaxLength>", 0, 7, 999, 1,
         ("Invalid property name: " + std::string(600, 'x')).substr(0, 511) + "|" + kMissingRoot},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        // Silence may change the messages and nothing else, so the result, the values and the
        // blocks are expected to be the same in both runs.
        for (int silent : {0, 1}) {
            const Case &c = cases[i];
            Session s = newSession();
            MessageRecorder messages;
            EXPECT_EQ(loadText(s.get(), c.text, silent), c.result) << "case " << i << ": " << c.text;
            EXPECT_EQ(get16(s.get(), 31), c.minLength) << "case " << i;
            EXPECT_EQ(get16(s.get(), 32), c.maxLength) << "case " << i;
            EXPECT_EQ(blockCount(s.get()), c.blocks) << "case " << i;
            // Holds after failed loads as well: the current block is the first one, whichever
            // block the scanner had reached.
            EXPECT_EQ(s->pOptions.get(), s->pOptionsList) << "case " << i;
            EXPECT_EQ(MessageRecorder::all(), silent ? "" : c.messages) << "case " << i;
        }
    }
}

TEST(XmlSettings, NumbersAreReadWholeWithoutOverflow) {
    struct Case {
        const char *key;
        const char *text;
        const char *expected;
    };
    // A number is first held within signed 32 bits and then fitted to its setting. 70000 becomes
    // 70000 - 65536 = 4464 in a 16-bit setting. 99999999999 is held at 2147483647, whose low 16
    // bits are all ones, giving 65535. A setting's own limit comes last, so SkewTolerance goes
    // from 70000 to 4464 to 5.
    const Case cases[] = {
        {"MinLength", "+12", "12"},
        {"MinLength", "-1", "65535"},
        {"MinLength", "12abc", "12"},
        {"MinLength", "abc", "0"},
        {"MinLength", "- 3", "0"},
        {"MinLength", "70000", "4464"},           // a 16-bit setting keeps its low 16 bits
        {"MinLength", "99999999999", "65535"},    // beyond 32 bits: the largest 32-bit value
        {"SkewTolerance", "70000", "5"},          // 4464, then the setting's own limit
        {"Code128DebugMode", "70000", "4464"},
        {"MaxThreads", "40", "16"},
        // LineJump and TimeOut are whole signed 32-bit numbers.
        {"TimeOut", "100000", "100000"},
        {"TimeOut", "-1", "-1"},
        {"TimeOut", "2147483647", "2147483647"},
        {"TimeOut", "-2147483648", "-2147483648"},
        {"TimeOut", "4294967296", "2147483647"},  // never wraps round to 0, "no time-out"
        {"TimeOut", "-99999999999999999999", "-2147483648"},
        {"LineJump", "-1", "-1"},
        {"LineJump", "65536", "65536"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        const Key *key = nullptr;
        // Looks up the row by its exact spelling, because valueOf needs the kind to choose between
        // the 16-bit and the 32-bit getter.
        for (const Key &k : kKeys)
            if (std::strcmp(k.key, c.key) == 0) key = &k;
        ASSERT_NE(key, nullptr) << c.key;
        Session s = newSession();
        const std::string element = std::string("<") + c.key + ">" + c.text + "</" + c.key + ">";
        EXPECT_EQ(loadText(s.get(), inBlock(element)), 1) << "case " << i;
        EXPECT_EQ(valueOf(s.get(), *key), c.expected) << "case " << i << ": " << element;
    }
}

TEST(XmlSettings, ValueTextHoldsTheLongestEscapedText) {
    struct Case {
        std::string value;
        int result;
        std::string pattern;  // Pattern afterwards
        std::string messages;
    };
    // The limit is 1554 bytes as they stand in the file, that is 259 characters at six bytes each.
    // It applies before escapes are expanded and before white space is trimmed: 2 + 1550 + 2
    // blanks and letters just fit, and so do 1552 blanks and "ab". One byte more fails the load
    // and leaves Pattern unset.
    const Case cases[] = {
        {std::string(1554, 'a'), 1, std::string(259, 'a'), ""},  // the setting keeps its 259 characters
        {std::string(1555, 'a'), 0, "", "Failed to get a value for tag <Pattern>"},
        {"  " + std::string(1550, 'a') + "  ", 1, std::string(259, 'a'), ""},
        {std::string(1552, ' ') + "ab", 1, "ab", ""},
        {[] {
             // Builds the largest legal value: 259 escapes of six bytes fill the 1554 exactly and
             // shrink back to the 259 characters the setting can keep.
             std::string s;
             for (int k = 0; k < 259; ++k) s += "&apos;";
             return s;
         }(),
         1, std::string(259, '\''), ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Session s = newSession();
        MessageRecorder messages;
        EXPECT_EQ(loadText(s.get(), inBlock("<Pattern>" + cases[i].value + "</Pattern>")), cases[i].result)
            << "case " << i;
        EXPECT_EQ(getText(s.get(), 45), cases[i].pattern) << "case " << i;
        EXPECT_EQ(MessageRecorder::all(), cases[i].messages) << "case " << i;
    }
}

TEST(XmlSettings, UnescapeExpandsTheFiveEntitiesOnce) {
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"&quot;&apos;&lt;&gt;&amp;", "\"'<>&"},
        {"&AMP;&Lt;&QuOt;&APOS;&GT;", "&<\"'>"},
        {"&amp;lt;", "&lt;"},  // the result of one replacement is not examined again
        {"&amp;amp;", "&amp;"},
        {"&nbsp; & &amp &#60; &#x3C;", "&nbsp; & &amp &#60; &#x3C;"},
        {"a&", "a&"},
        {"&&lt;", "&<"},
        {"", ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char buffer[64];
        // The function rewrites its argument in place, so each literal is first copied into a
        // writable buffer. An expanded entity is shorter than its escape, so the text does not
        // outgrow the buffer.
        std::snprintf(buffer, sizeof buffer, "%s", cases[i].in);
        _qv_xml_unescape(buffer);
        EXPECT_STREQ(buffer, cases[i].out) << "case " << i;
    }
}

TEST(XmlSettings, LaterBlocksStartAsCopiesAndTheFirstIsCurrentAfterwards) {
    Session s = newSession();
    set16(s.get(), 32, 50);  // kept: the load does not reset the first block
    ASSERT_EQ(_qv_add_options_set(s.get()), 0);
    set16(s.get(), 31, 33);  // in a block the load drops
    ASSERT_EQ(loadText(s.get(), "<KavrelBarcode><Properties><MinLength>7</MinLength></Properties>"
                                "<Properties><MaxLength>20</MaxLength></Properties>"
                                "<Properties><PageNo>3</PageNo></Properties></KavrelBarcode>"),
              1);
    ASSERT_EQ(blockCount(s.get()), 3);
    // Each later block copies the one before it, not the defaults. The second takes 7 from the
    // first and sets its own 20; the third takes both and adds PageNo 3. The 50 was in the first
    // block before the load, and the 33 went with the dropped second block.
    const int expected[3][3] = {{7, 50, 0}, {7, 20, 0}, {7, 20, 3}};  // MinLength, MaxLength, PageNo
    for (int k = 0; k < 3; ++k) {
        const BarcodeOptions *o = block(s.get(), k);
        EXPECT_EQ(o->MinLength, expected[k][0]) << "block " << k;
        EXPECT_EQ(o->MaxLength, expected[k][1]) << "block " << k;
        EXPECT_EQ(o->PageNo, expected[k][2]) << "block " << k;
        // Checks the backward links too, since a block inserted or dropped wrongly could leave
        // pNext right and pPrev stale.
        EXPECT_EQ(o->pPrev, k ? block(s.get(), k - 1) : nullptr) << "block " << k;
    }
    // The setter reaches the first block, which is current again. The second keeps its 7, so the
    // copies share no storage.
    set16(s.get(), 31, 12);
    EXPECT_EQ(block(s.get(), 0)->MinLength, 12);
    EXPECT_EQ(block(s.get(), 1)->MinLength, 7);
}

// ---- Files ----

TEST(XmlSettings, FileThatCannotBeOpenedOrHasNoRootFails) {
    TempDir dir;
    const std::string missing = dir.file("missing.xml");
    const std::string noRoot = dir.file("noroot.xml");
    writeFile(noRoot, "<MinLength>9</MinLength>\n");
    struct Case {
        std::string path;
        std::string messages;
    };
    const Case cases[] = {
        {missing, "Cannot open xml file " + missing},
        {noRoot, kMissingRoot},  // a file is never read as a flat list
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        for (int silent : {0, 1}) {
            Session s = newSession();
            // The extra block makes the two failures distinguishable, because a load that gets as
            // far as reading the file drops it.
            ASSERT_EQ(_qv_add_options_set(s.get()), 0);
            MessageRecorder messages;
            EXPECT_EQ(_qv_load_xml_settings(s.get(), cases[i].path.c_str(), silent), 0) << "case " << i;
            EXPECT_EQ(MessageRecorder::all(), silent ? "" : cases[i].messages) << "case " << i;
            // For the second case, 4 shows that the 9 in the file was not applied, although the
            // same tags passed as text would set it.
            EXPECT_EQ(get16(s.get(), 31), 4) << "case " << i;
            // A file that cannot be opened changes nothing; one that opens drops the later blocks.
            EXPECT_EQ(blockCount(s.get()), i == 0 ? 2 : 1) << "case " << i;
        }
    }
}

TEST(XmlSettings, FileNamesFollowFilePathEncoding) {
    TempDir dir;
    // The bytes C3 A9 are one letter in UTF-8. In the other name E9 stands alone before a plain g,
    // which is not valid UTF-8. The g also ends the hex escape; a letter from a to f there would
    // be read as part of it.
    const std::string utf8 = dir.file("r\xc3\xa9glages.xml");
    const std::string notUtf8 = dir.file("r\xe9glages.xml");
    Session s = newSession();
    // The short form the Java binding loads to turn the encoding on.
    ASSERT_EQ(loadText(s.get(), "<FilePathEncoding>1</>"), 1);
    EXPECT_EQ(get16(s.get(), 81), 1);
    EXPECT_EQ(_qv_export_xml_settings(s.get(), utf8.c_str()), 1);
    // With the encoding at 1 a name that is not valid UTF-8 is refused. At 0, below, the same
    // bytes are accepted as they are.
    EXPECT_EQ(_qv_export_xml_settings(s.get(), notUtf8.c_str()), 0);
    EXPECT_EQ(_qv_load_xml_settings(s.get(), utf8.c_str(), 1), 1);
    set16(s.get(), 81, 0);
    EXPECT_EQ(_qv_export_xml_settings(s.get(), notUtf8.c_str()), 1);
}

// ---- Failures that must not pass for success ----

TEST(XmlSettings, OutOfMemoryForALaterBlockFailsTheLoad) {
    const std::string three =
        "<KavrelBarcode><Properties><MinLength>5</MinLength></Properties>"
        "<Properties><MinLength>6</MinLength></Properties>"
        "<Properties><MinLength>7</MinLength></Properties></KavrelBarcode>";
    struct Case {
        int allocations;  // block allocations that succeed
        std::vector<int> minLengths;
    };
    // With no allocation allowed, the second block fails and only the first, with 5, remains. With
    // one allowed, the second gets its 6 and the third fails. The first block needs no allocation
    // because the session already has it.
    const Case cases[] = {{0, {5}}, {1, {5, 6}}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Session s = newSession();
        _qv_fail_options_allocation_after(cases[i].allocations);
        const int result = loadText(s.get(), three, 1);
        // The counter takes no session, so it would go on affecting later sessions. It is switched
        // off before the checks, since an ASSERT that fails leaves the test at once.
        _qv_fail_options_allocation_after(-1);
        EXPECT_EQ(result, 0) << "case " << i;
        ASSERT_EQ(blockCount(s.get()), static_cast<int>(cases[i].minLengths.size())) << "case " << i;
        for (size_t k = 0; k < cases[i].minLengths.size(); ++k)
            EXPECT_EQ(block(s.get(), static_cast<int>(k))->MinLength, cases[i].minLengths[k])
                << "case " << i << " block " << k;
        EXPECT_EQ(s->pOptions.get(), s->pOptionsList) << "case " << i;
    }
    // The append itself leaves the list as it was.
    Session s = newSession();
    _qv_fail_options_allocation_after(0);
    EXPECT_EQ(_qv_add_options_set(s.get()), -1);
    _qv_fail_options_allocation_after(-1);
    EXPECT_EQ(blockCount(s.get()), 1);
    EXPECT_EQ(s->pOptions.get(), s->pOptionsList);
}

TEST(XmlSettings, ExportThatCannotBeWrittenReturnsZero) {
    Session s = newSession();
    MessageRecorder messages;
    // A full disk shows only when the buffered text reaches it.
    EXPECT_EQ(_qv_export_xml_settings(s.get(), "/dev/full"), 0);
    EXPECT_EQ(_qv_export_xml_settings(s.get(), "/nonexistent-folder/settings.xml"), 0);
    // A failed export reports through its return value alone; unlike a failed load, it shows no
    // message.
    EXPECT_EQ(MessageRecorder::all(), "");
}

// ---- The exports ----

TEST(XmlSettingsExports, LoadRefreshesTheInstanceCacheAndTakesTheSilentFlagsLowByte) {
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(mtLoadXMLSettings(instance,
                                "<PdfDpi>150</PdfDpi><BitmapResolution>300</BitmapResolution>"
                                "<PdfPassword>pw&amp;1</PdfPassword><MinLength>6</MinLength>",
                                0),
              1);
    EXPECT_EQ(mtGetBitmapResolution(instance), 300);
    EXPECT_EQ(mtGetPdfDpi(instance), 150);
    // Reads the cached field itself as well as the getter, so the test sees that the load
    // refreshed the copy held by the instance and not just the session.
    EXPECT_EQ(instance->cachedPdfDpi, 150);
    EXPECT_STREQ(instance->szPdfPasswordCopy, "pw&1");
    EXPECT_EQ(mtGetMinLength(instance), 6);
    {
        MessageRecorder messages;
        // The low byte of 0x100 is 0, so the message is shown, although the whole number is not
        // zero. In 0x101 the low byte is 1 and the load is silent.
        EXPECT_EQ(mtLoadXMLSettings(instance, "/nonexistent-folder/s.xml", 0x100), 0);
        EXPECT_EQ(MessageRecorder::all(), "Cannot open xml file /nonexistent-folder/s.xml");
    }
    {
        MessageRecorder messages;
        EXPECT_EQ(mtLoadXMLSettings(instance, "/nonexistent-folder/s.xml", 0x101), 0);
        EXPECT_EQ(MessageRecorder::all(), "");
    }
    EXPECT_EQ(mtLoadXMLSettings(instance, nullptr, 1), 0);
    EXPECT_EQ(mtDestroyBarcodeInstance(instance), 0);
}

TEST(XmlSettingsExports, RefusedWhileABackgroundScanHoldsTheInstance) {
    TempDir dir;
    const std::string path = dir.file("busy.xml");
    BarcodeInstance *instance = mtCreateBarcodeInstance();
    ASSERT_NE(instance, nullptr);
    // The image does not exist, yet the start succeeds. The instance counts as busy from here
    // until the wait, which makes the refusals below independent of timing.
    ASSERT_EQ(mtScanBarCodeInBackground(instance, (dir.file("none.tif")).c_str()), 0);
    // Held until the wait reports the end, however soon the scan itself ends.
    EXPECT_EQ(mtLoadXMLSettings(instance, "<MinLength>9</MinLength>", 1), 0);
    EXPECT_EQ(mtGetLastError(instance), 1030);
    EXPECT_EQ(mtExportXMLSettings(instance, path.c_str()), 0);
    // A refused export must not create the file, not even an empty one.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(mtScanBarCodeWait(instance, -1), 0);
    // Still the default, so the refused load changed nothing. The same call is repeated next and
    // succeeds, which shows that only the busy state stood in its way.
    EXPECT_EQ(mtGetMinLength(instance), 4);
    EXPECT_EQ(mtLoadXMLSettings(instance, "<MinLength>9</MinLength>", 1), 1);
    EXPECT_EQ(mtGetMinLength(instance), 9);
    EXPECT_EQ(mtExportXMLSettings(instance, path.c_str()), 1);
    EXPECT_EQ(mtDestroyBarcodeInstance(instance), 0);
}

TEST(XmlSettingsExports, ProcessWideInstanceRoundTrip) {
    TempDir dir;
    const std::string saved = dir.file("saved.xml");
    // The instance is shared by the whole process, so its settings are saved first and loaded back
    // at the end; other tests may use the same one.
    ASSERT_EQ(qvExportXMLSettings(saved.c_str()), 1);
    const uint16_t before = qvGetMinLength();
    ASSERT_EQ(qvLoadXMLSettings(inBlock("<MinLength>11</MinLength>").c_str(), 1), 1);
    EXPECT_EQ(qvGetMinLength(), 11);
    ASSERT_EQ(qvLoadXMLSettings(saved.c_str(), 1), 1);
    EXPECT_EQ(qvGetMinLength(), before);
}

TEST(XmlSettingsExports, TwoInstancesLoadAndExportAtOnce) {
    TempDir dir;
    const std::string paths[2] = {dir.file("a.xml"), dir.file("b.xml")};
    BarcodeInstance *instances[2] = {mtCreateBarcodeInstance(), mtCreateBarcodeInstance()};
    ASSERT_NE(instances[0], nullptr);
    ASSERT_NE(instances[1], nullptr);
    int failures[2] = {0, 0};
    // Runs in both threads. Each one uses its own instance, file and failure counter, chosen by k,
    // so the test itself needs no lock and anything shared would have to be inside the library.
    // Failures are counted here and checked after the join.
    auto work = [&](int k) {
        BarcodeState *s = instances[k]->pSession;
        for (int round = 0; round < 20; ++round) {
            // The body closes the first block and opens a second, so the text holds two. In any
            // one round the two threads' MinLength values differ by 10, and the Pattern is a quote
            // followed by k, so a value that crossed between instances is noticed.
            const std::string text = inBlock("<MinLength>" + std::to_string(10 * k + round) + "</MinLength>" +
                                             "</Properties><Properties><Pattern>&quot;" + std::to_string(k) +
                                             "</Pattern>");
            if (mtLoadXMLSettings(instances[k], text.c_str(), 1) != 1) ++failures[k];
            if (mtExportXMLSettings(instances[k], paths[k].c_str()) != 1) ++failures[k];
            // Loads the file just exported straight into the session, so the checks below see
            // values that went through text, export and file.
            if (_qv_load_xml_settings(s, paths[k].c_str(), 1) != 1) ++failures[k];
            if (get16(s, 31) != 10 * k + round || blockCount(s) != 2 ||
                std::string(block(s, 1)->Pattern) != "\"" + std::to_string(k))
                ++failures[k];
        }
    };
    std::thread other(work, 1);
    work(0);
    // The threads use the arrays above by reference, so the join has to come before the counters
    // are read and the instances destroyed.
    other.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    for (BarcodeInstance *instance : instances) mtDestroyBarcodeInstance(instance);
}

}  // namespace
