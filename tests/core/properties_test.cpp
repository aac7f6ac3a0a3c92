// The property table and the set/get operations over every id.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/properties.h"
#include "core/state.h"
#include "core/trace.h"

namespace {

// The place check in the numeric test turns on this: once another block is made current, a B value
// reads its default again while an S value stays as set.
enum At { B, S };  // stored in the current block, or in the state
// The width picks the local variable whose address goes to the property calls, which get only an
// id and that address. A 32-bit id marked W16 would let a read write past a two-byte variable.
// WBYTE takes the same 16-bit path as W16 in both helpers and differs only in the expected result:
// 0x0102 reads back as 2, 0x0100 as 0.
enum Width { W16, W32, WBYTE };  // the caller's variable; WBYTE: a 16-bit variable of which the first byte counts

// One row is one independent experiment on a fresh session, so an id may have several rows: 36
// appears with 9, 5 and 0xFFFF, all reading back 5.
struct NumCase {
    uint16_t id;
    At at;
    Width width;
    // Must be the value a new session reads before anything is set, not the value after a clamp.
    uint32_t def;
    // Held as 32 bits for both widths. For a W32 row the same bits are passed as a signed value,
    // so 0xFFFFFFF9 is handed over as -7.
    uint32_t in;
    uint32_t out;  // what reading gives after setting `in`
};

// Every numeric property: default, a value set and what reads back (the clamps among
// them). Values are chosen above 0x7FFF so that a signed store would show.
const NumCase kNumeric[] = {
    {3, B, W32, 1, 0xFFFFFFF9u, 0xFFFFFFF9u},
    {4, B, W16, 2, 0xFFFF, 0xFFFF},
    {5, S, W16, 0, 0xFFFF, 0xFFFF},
    {6, B, W16, 1, 0xFFFF, 0xFFFF},
    {7, S, W16, 0, 0xFFFF, 0xFFFF},
    {8, B, W16, 5, 0xFFFF, 0xFFFF},
    {9, B, W16, 0, 0xFFFF, 0xFFFF},
    {10, B, W16, 0, 0xFFFF, 0xFFFF},
    {11, B, W16, 0, 0xFFFF, 0xFFFF},
    {13, B, W16, 0, 0xFFFF, 0xFFFF},
    {16, B, W16, 1, 0xFFFF, 0xFFFF},
    {17, B, W16, 1, 0xFFFF, 0xFFFF},
    {18, B, W16, 1, 0xFFFF, 0xFFFF},
    {19, B, W16, 0, 0xFFFF, 0xFFFF},
    {20, B, W16, 1, 0xFFFF, 0xFFFF},
    {21, B, W16, 0, 0xFFFF, 0xFFFF},
    {22, B, W16, 1, 0xFFFF, 0xFFFF},
    {23, B, W16, 1, 0xFFFF, 0xFFFF},
    {24, B, W16, 1, 0xFFFF, 0xFFFF},
    {25, B, W16, 0, 0xFFFF, 0xFFFF},
    {27, B, W16, 0, 0xFFFF, 0xFFFF},
    {28, B, W16, 15, 0xFFFF, 0xFFFF},
    {29, B, W16, 0, 0xFFFF, 0xFFFF},
    {31, B, W16, 4, 0xFFFF, 0xFFFF},
    {32, B, W16, 999, 0xFFFF, 0xFFFF},
    {33, S, W16, 0, 0x0103, 0x0103},
    {34, B, W16, 1, 0xFFFF, 0xFFFF},
    {35, B, W16, 1, 0xFFFF, 0xFFFF},
    {36, B, W16, 0, 9, 5},
    {36, B, W16, 0, 5, 5},
    {36, B, W16, 0, 0xFFFF, 5},  // taken unsigned: no negative slips under the clamp
    {37, B, W16, 0, 0xFFFF, 0xFFFF},
    {38, B, W16, 1, 0xFFFF, 0xFFFF},
    {39, B, W16, 0, 0xFFFF, 0xFFFF},
    {40, B, W16, 180, 0xFFFF, 0xFFFF},
    {41, B, W16, 0, 0xFFFF, 0xFFFF},
    {42, B, W16, 0, 0xFFFF, 0xFFFF},
    {43, B, W16, 0, 0xFFFF, 0xFFFF},
    {44, B, W16, 0, 0xFFFF, 0xFFFF},
    {46, B, W16, 0, 0xFFFF, 0xFFFF},
    {47, B, W16, 0, 0xFFFF, 0xFFFF},
    {48, B, W16, 0, 0xFFFF, 0xFFFF},
    {49, B, W16, 5, 0xFFFF, 0xFFFF},
    {50, B, W16, 1, 0xFFFF, 0xFFFF},
    {51, B, W16, 0, 0xFFFF, 0xFFFF},
    {52, B, W16, 3, 0xFFFF, 0xFFFF},
    {53, B, W16, 100, 0xFFFF, 0xFFFF},
    {54, B, W16, 9, 0, 1},
    {54, B, W16, 9, 0xFFFF, 0xFFFF},
    {55, B, W16, 70, 0xFFFF, 0xFFFF},
    {56, B, W16, 0, 0xFFFF, 0xFFFF},
    {57, B, W16, 0, 0xFFFF, 0xFFFF},
    {58, S, W16, 8, 0xFFFF, 0xFFFF},
    {59, S, W16, 300, 0xFFFF, 0xFFFF},
    {60, S, W16, 0, 0xFFFF, 0xFFFF},
    {61, S, W16, 200, 0xFFFF, 0xFFFF},
    {62, B, W16, 2, 0xFFFF, 0xFFFF},
    {63, S, W16, 0, 0xFFFF, 0xFFFF},
    {64, B, W16, 30, 0xFFFF, 0xFFFF},
    {65, B, W16, 0, 0xFFFF, 0xFFFF},
    {66, B, W16, 1, 0xFFFF, 0xFFFF},
    {68, B, W16, 2, 0xFFFF, 0xFFFF},
    {69, B, W16, 0, 0xFFFF, 0xFFFF},
    {70, B, W16, 0, 0xFFFF, 0xFFFF},
    {71, B, W16, 255, 0xFFFF, 0xFFFF},
    {72, B, W16, 1, 0, 1},
    {72, B, W16, 1, 0xFFFF, 0xFFFF},
    {73, B, W16, 3, 0, 1},
    {73, B, W16, 3, 12, 5},
    {73, B, W16, 3, 5, 5},
    {74, S, WBYTE, 1, 0x0102, 2},
    {74, S, WBYTE, 1, 0x0100, 0},
    {75, B, W16, 20, 0xFFFF, 0xFFFF},
    {76, B, W16, 0, 0xFFFF, 0xFFFF},
    {77, S, W16, 1, 0xFFFF, 0xFFFF},
    {78, S, W16, 15, 0xFFFF, 0xFFFF},
    {79, S, W16, 0, 0xFFFF, 0xFFFF},
    {80, S, W16, 0, 0xFFFF, 0xFFFF},
    {81, S, WBYTE, 0, 0x0201, 1},
    {82, S, WBYTE, 0, 0x01FF, 0xFF},
    {83, B, W16, 0, 0xFFFF, 0xFFFF},
    {84, B, W16, 0, 0xFFFF, 0xFFFF},
    {85, B, W16, 1, 0xFFFF, 0xFFFF},
    {86, B, W16, 0, 0xFFFF, 0xFFFF},
    {87, B, W16, 1, 0xFFFF, 0xFFFF},
    {88, B, W16, 2, 0xFFFF, 0xFFFF},
    {89, B, W16, 10, 0xFFFF, 0xFFFF},
    {90, B, W16, 3, 0xFFFF, 0xFFFF},
    {100, B, W16, 1, 0xFFFF, 0xFFFF},
    {101, B, W16, 0, 0xFFFF, 0xFFFF},
    {102, B, W32, 5000, 0x7FFFFFFF, 0x7FFFFFFF},
    {102, B, W32, 5000, 0x80000000u, 0x80000000u},
    {103, B, W16, 1, 0xFFFF, 0xFFFF},
    {105, B, W16, 0, 0xFFFF, 0xFFFF},
    {106, B, W16, 0, 0xFFFF, 0xFFFF},
    {107, B, W16, 1, 0xFFFF, 0xFFFF},
    {108, B, W16, 25, 0xFFFF, 0xFFFF},
    {109, B, W16, 80, 0xFFFF, 0xFFFF},
    {110, B, W16, 0, 0xFFFF, 0xFFFF},
    {111, B, W16, 30, 0xFFFF, 0xFFFF},
    {112, B, W16, 0, 0xFFFF, 0xFFFF},
    {113, B, W16, 5, 0xFFFF, 0xFFFF},
    {114, B, W16, 1, 0xFFFF, 0xFFFF},
    {115, S, W16, 1, 0, 0},
    {115, S, W16, 1, 0x0200, 1},  // any non-zero value sets the bit
    {116, S, W16, 4, 40, 16},
    {116, S, W16, 4, 16, 16},
    {116, S, W16, 4, 0, 0},
    {117, B, W16, 0, 0xFFFF, 0xFFFF},
    {118, S, W16, 128, 0xFFFF, 0xFFFF},
    {119, B, W16, 1, 0xFFFF, 0xFFFF},
    {120, B, W16, 1, 0xFFFF, 0xFFFF},
    {121, B, W16, 0, 0xFFFF, 0xFFFF},
    {122, S, W16, 0, 0xFFFF, 0xFFFF},
    {123, B, W16, 1, 0xFFFF, 0xFFFF},
    {124, B, W16, 6, 0xFFFF, 0xFFFF},
    {125, S, W16, 0, 0xFFFF, 0xFFFF},
    {126, S, W16, 15, 0xFFFF, 0xFFFF},
    {128, S, W16, 2, 0xFFFF, 0xFFFF},
    {129, B, W16, 2, 0xFFFF, 0xFFFF},
    {133, B, W16, 20, 0xFFFF, 0xFFFF},
    {134, B, W16, 25, 0xFFFF, 0xFFFF},
    {135, B, W16, 3, 0xFFFF, 0xFFFF},
    {136, B, W16, 1, 0xFFFF, 0xFFFF},
    {137, B, W16, 0, 0xFFFF, 0xFFFF},
    {138, S, W16, 2, 0xFFFF, 0xFFFF},
    {139, S, W16, 0, 0xFFFF, 0xFFFF},
    {140, S, W16, 30, 0xFFFF, 0xFFFF},
    {141, S, W16, 16, 0xFFFF, 0xFFFF},
    {1001, B, W16, 0, 0xFFFF, 0xFFFF},
    {1002, B, W16, 0, 0xFFFF, 0xFFFF},
};

// Ids covered elsewhere in this file: ratios, texts, heap texts, the rectangle, the
// DataMatrix parameters, TimedOut and the four internal ids that read nothing.
const uint16_t kOtherIds[] = {1, 2, 12, 14, 26, 45, 67, 104, 127, 130, 131, 132, 999, 1003, 1004, 1005};

// Written out by hand rather than taken from the property table, so that the table is checked
// against an independent list. 1 to 141 without 15, 30 and 91 to 99 gives 130 ids; 999 and 1001 to
// 1005 bring it to 136.
std::set<unsigned> expectedAssigned() {
    std::set<unsigned> ids;
    for (unsigned id = 1; id <= 141; ++id)
        if (id != 15 && id != 30 && !(id >= 91 && id <= 99)) ids.insert(id);
    ids.insert(999);
    for (unsigned id = 1001; id <= 1005; ++id) ids.insert(id);
    return ids;
}

// A state with a second options block made current, as a settings file leaves it
// after adding blocks.
BarcodeOptions *addCurrentBlock(BarcodeState *s) {
    // Expects a list of exactly one block: the link after the first is overwritten without being
    // looked at.
    BarcodeOptions *first = s->pOptionsList;
    // A copy, so the new block starts with the values of the first, including its links. That is
    // why both links are set again below.
    auto *second = new BarcodeOptions(*first);
    second->pPrev = first;
    second->pNext = nullptr;
    first->pNext = second;
    // Only the current block moves; pOptionsList still leads to the first block, which is how
    // callers find it again.
    s->pOptions = second;
    return second;
}

// The variable is filled with a pattern before the call. If the property writes nothing, the
// pattern comes back, and since it is no default or expected result in the table, the comparison
// fails instead of passing by luck.
uint32_t readNumber(BarcodeState *s, uint16_t id, Width w) {
    if (w == W32) {
        int32_t v = 0x5A5A5A5A;
        _qv_get_property(s, id, &v);
        // Back to unsigned so that a stored -7 compares equal to 0xFFFFFFF9 in the table.
        return static_cast<uint32_t>(v);
    }
    uint16_t v = 0x5A5A;
    _qv_get_property(s, id, &v);
    return v;
}

// The value goes through a variable of the caller's width, because the property is given an
// address. The 16-bit path keeps the low 16 bits, so table values for those ids must fit in
// 0xFFFF.
void writeNumber(BarcodeState *s, uint16_t id, Width w, uint32_t value) {
    if (w == W32) {
        int32_t v = static_cast<int32_t>(value);
        _qv_set_property(s, id, &v);
    } else {
        uint16_t v = static_cast<uint16_t>(value);
        _qv_set_property(s, id, &v);
    }
}

// Takes raw bytes, padding and pointer values included. That suits comparing one object with
// itself before and after a call, not comparing two objects.
std::vector<unsigned char> bytesOf(const void *p, size_t n) {
    const auto *c = static_cast<const unsigned char *>(p);
    return std::vector<unsigned char>(c, c + n);
}

// Holds the bytes of the state and of its current block. Other blocks and memory reached through
// pointers are not covered, though a changed pointer in either record shows. The current block
// must not be null when one is taken.
struct Snapshot {
    std::vector<unsigned char> state, block;
    explicit Snapshot(BarcodeState *s)
        : state(bytesOf(s, sizeof *s)), block(bytesOf(s->pOptions, sizeof *s->pOptions)) {}
    bool operator==(const Snapshot &o) const { return state == o.state && block == o.block; }
};

std::string tempDir() {
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/kb_props_XXXXXX";
    const char *d = mkdtemp(pattern);
    return d ? std::string(d) : std::string("/tmp");
}

// A file that cannot be opened gives an empty string, just like an empty file. The callers compare
// with non-empty text, so a missing file still fails the test.
std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(Properties, TableHoldsEveryAssignedIdAndNoOther) {
    const std::set<unsigned> assigned = expectedAssigned();
    // Checks the hand-written list itself before the table is judged by it.
    ASSERT_EQ(assigned.size(), 136u);
    EXPECT_EQ(_qv_property_count(), 136u);
    // The counter is wider than an id on purpose: a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (unsigned id = 0; id <= 0xFFFF; ++id)
        ASSERT_EQ(_qv_property_is_assigned(static_cast<uint16_t>(id)), assigned.count(id) == 1) << "id " << id;
    // The cases of this file between them reach every assigned id.
    std::set<unsigned> covered(std::begin(kOtherIds), std::end(kOtherIds));
    // Repeated rows for one id collapse in the set. A new property therefore needs a row in
    // kNumeric or an entry in kOtherIds, besides expectedAssigned, or this comparison fails.
    for (const NumCase &c : kNumeric) covered.insert(c.id);
    EXPECT_EQ(covered, assigned);
    // The listing view walks the same ids, in order, each with a name and a default.
    unsigned last = 0;
    for (size_t i = 0; i < _qv_property_count(); ++i) {
        QvPropertyInfo info;
        ASSERT_TRUE(_qv_property_info(i, &info));
        // Strictly rising from 0 rules out id 0 and duplicates. With 136 entries, each of them
        // assigned, the listing must then hold every id exactly once.
        EXPECT_GT(info.id, last) << i;
        last = info.id;
        EXPECT_EQ(assigned.count(info.id), 1u) << info.id;
        EXPECT_GT(std::strlen(info.name), 0u) << info.id;
        EXPECT_GT(std::strlen(info.defaultText), 0u) << info.id;
    }
    QvPropertyInfo info;
    // The index one past the last entry is refused, which gives callers their end condition.
    EXPECT_FALSE(_qv_property_info(_qv_property_count(), &info));
}

TEST(Properties, ListingNamesAndDefaults) {
    // Defaults are compared as display text. An empty text property is listed as two quote
    // characters, while 67 is listed as the word none.
    struct Case {
        uint16_t id;
        const char *name, *def;
    };
    static const Case cases[] = {
        {1, "UpperRatio", "0.0"},           {3, "LineJump", "1"},
        {12, "DebugTraceFile", "\"\""},      {26, "ScanRect", "-1, -1, -1, -1"},
        {32, "MaxLength", "999"},           {67, "TifSplitValues", "none"},
        {102, "TimeOut", "5000"},           {109, "2DTimeOutPcnt", "80"},
        {115, "QRCodeBWAutoMedianFilter", "1"}, {126, "QRCodeAutoMedianFilter", "15"},
        {127, "DataMatrixParams", "4, 5, 5"}, {132, "PdfPassword", "\"\""},
        {1005, "SplitAfterRead", "1"},
    };
    for (const Case &c : cases) {
        bool found = false;
        // The listing is reached by index and not by id, hence the search. The found flag keeps an
        // id absent from the listing from passing without a single comparison.
        for (size_t i = 0; i < _qv_property_count(); ++i) {
            QvPropertyInfo info;
            _qv_property_info(i, &info);
            if (info.id != c.id) continue;
            found = true;
            EXPECT_STREQ(info.name, c.name) << c.id;
            EXPECT_STREQ(info.defaultText, c.def) << c.id;
        }
        EXPECT_TRUE(found) << c.id;
    }
}

TEST(Properties, EveryNumericIdDefaultSetReadBackClampAndPlace) {
    for (size_t i = 0; i < sizeof kNumeric / sizeof kNumeric[0]; ++i) {
        const NumCase &c = kNumeric[i];
        // A new session for each row, since an earlier set would spoil the default checked next.
        BarcodeState *s = _qv_create_session();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(readNumber(s, c.id, c.width), c.def) << "case " << i << " id " << c.id << ": default";
        BarcodeOptions *first = s->pOptionsList;
        // Comes after the default is read and before the set, so that the first block still holds
        // the default while the second receives the value.
        addCurrentBlock(s);
        writeNumber(s, c.id, c.width, c.in);
        EXPECT_EQ(readNumber(s, c.id, c.width), c.out) << "case " << i << " id " << c.id << ": read back";
        // A block property changes only the current block; a state property is seen
        // whichever block is current.
        s->pOptions = first;
        // Id 8 is set to 0xFFFF in the second block and must read 5 again in the first; id 58
        // lives in the state and must still read 0xFFFF. A row whose result equals its default,
        // such as 72 with 0 raised to 1, cannot tell the two places apart, so 72 has a second row
        // with 0xFFFF.
        EXPECT_EQ(readNumber(s, c.id, c.width), c.at == B ? c.def : c.out) << "case " << i << " id " << c.id
                                                                          << ": stored in the wrong place";
        _qv_free_session(s);
    }
}

TEST(Properties, EveryNumericIdHasAFieldOfItsOwn) {
    // Set every property to a different value, then read them all: two ids that share
    // a field, or a store that spills into a neighbour, show up here.
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    // Collected by id over all rows first. One clamping row rules out the whole id, so 54 is left
    // out although its 0xFFFF row reads back unchanged.
    std::set<unsigned> clamped;
    for (const NumCase &c : kNumeric)
        if (c.in != c.out) clamped.insert(c.id);
    std::vector<const NumCase *> plain;
    std::set<unsigned> seen;
    // The insert into seen stands last and runs only for rows that pass the other conditions. It
    // drops the second row of an id such as 102, which would otherwise be written and read twice.
    for (const NumCase &c : kNumeric) {
        // 115 is a bit of 126 by design; clamped and byte-wide ids cannot hold a distinct value.
        if (c.id == 115 || clamped.count(c.id) || c.width == WBYTE || !seen.insert(c.id).second) continue;
        plain.push_back(&c);
    }
    // All writes finish before the first read; reading after each write would miss a later store
    // landing on an earlier field. The values run from 0x0403 for id 3 to 0x07EA for id 1002: all
    // different, and all above 255 so that a one-byte store would lose part of them.
    for (const NumCase *c : plain) writeNumber(s, c->id, c->width, 0x0400u + c->id);
    for (const NumCase *c : plain) EXPECT_EQ(readNumber(s, c->id, c->width), 0x0400u + c->id) << "id " << c->id;
    _qv_free_session(s);
}

TEST(Properties, UnassignedIdsChangeNothingAndWriteNothing) {
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    const std::set<unsigned> assigned = expectedAssigned();
    // Longer than the largest text field tested in this file, 512 bytes, and filled with a
    // non-zero byte, so that an id wrongly taken for a number or a text would leave a mark.
    unsigned char value[600];
    std::memset(value, 0x37, sizeof value);
    value[sizeof value - 1] = 0;  // readable as a text too
    // Taken once for the whole loop. The assertions stop at the first difference, so the id named
    // in the message is the one that caused it.
    const Snapshot before(s);
    for (unsigned id = 0; id <= 0xFFFF; ++id) {
        if (assigned.count(id)) continue;
        _qv_set_property(s, static_cast<uint16_t>(id), value);
        unsigned char result[64];
        // Refilled for each id, so that every read is judged on a clean pattern.
        std::memset(result, 0xC3, sizeof result);
        _qv_get_property(s, static_cast<uint16_t>(id), result);
        for (unsigned char b : result) ASSERT_EQ(b, 0xC3) << "get of unassigned id " << id << " wrote";
        ASSERT_TRUE(Snapshot(s) == before) << "set of unassigned id " << id << " changed the state";
    }
    _qv_free_session(s);
}

TEST(Properties, IdsThatReadNothingStillStore) {
    struct Case {
        uint16_t id;
        // A member pointer, because the stored value has to be looked at in the state directly:
        // reading these ids through the property call leaves the result untouched.
        uint16_t BarcodeState::*field;
        uint16_t def;
    };
    static const Case cases[] = {
        {130, &BarcodeState::QualityMinHeight, 30},
        {131, &BarcodeState::QualityPrefOccurrencePercent, 20},
        {1004, &BarcodeState::PageLoopActive, 0},
        {1005, &BarcodeState::SplitAfterRead, 1},
    };
    for (const Case &c : cases) {
        BarcodeState *s = _qv_create_session();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->*c.field, c.def) << c.id;
        // Differs from all four defaults, so a set that was ignored would be noticed.
        uint16_t v = 77;
        _qv_set_property(s, c.id, &v);
        EXPECT_EQ(s->*c.field, 77) << c.id;
        uint16_t out = 0xABCD;
        _qv_get_property(s, c.id, &out);
        EXPECT_EQ(out, 0xABCD) << c.id;
        _qv_free_session(s);
    }
}

TEST(Properties, DataMatrixParamsTakeThreeNumbersEachIn1To99) {
    // The expected three values after setting the text on a fresh session, which starts at 4, 5,
    // 5. Each number is judged by itself: in "0,99,100" the 0 and the 100 are refused and keep 4
    // and 5, while 99 is taken. A number too large for any integer type counts as out of range in
    // the same way.
    struct Case {
        const char *text;
        uint16_t a, b, c;
    };
    static const Case cases[] = {
        {"7,150,3", 7, 5, 3},  // the middle one is out of range and keeps its value
        {"7,8", 4, 5, 5},      // two numbers change nothing
        {"10,20,30", 10, 20, 30},
        {"0,99,100", 4, 99, 5},
        {"-1,2,3", 4, 2, 3},
        {" 1,2,3", 1, 2, 3},
        {"a,b,c", 4, 5, 5},
        {"", 4, 5, 5},
        {nullptr, 4, 5, 5},
        {"1;2;3", 4, 5, 5},
        {"99999999999999999999,2,3", 4, 2, 3},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        BarcodeState *s = _qv_create_session();
        ASSERT_NE(s, nullptr);
        // Points into the current block, so the checks after the set see the stored values without
        // another lookup.
        uint16_t *p = s->pOptions->DataMatrixParams;
        EXPECT_EQ(p[0], 4);
        EXPECT_EQ(p[1], 5);
        EXPECT_EQ(p[2], 5);
        _qv_set_property(s, 127, c.text);
        EXPECT_EQ(p[0], c.a) << "case " << i;
        EXPECT_EQ(p[1], c.b) << "case " << i;
        EXPECT_EQ(p[2], c.c) << "case " << i;
        // Three 16-bit values would fill six bytes; the eight here also show a write just past
        // them.
        unsigned char out[8];
        std::memset(out, 0xEE, sizeof out);
        _qv_get_property(s, 127, out);
        for (unsigned char b : out) EXPECT_EQ(b, 0xEE) << "case " << i;
        _qv_free_session(s);
    }
}

TEST(Properties, RotationChoosesOneScanDirectionOfTheCurrentBlock) {
    // Rotations 0 to 3 each select one bit, 1 shifted left by the rotation, so 3 gives 8. Anything
    // from 4 up gives 15, which is all four bits together.
    struct Case {
        uint16_t rotation, direction;
    };
    static const Case cases[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 15}, {7, 15}, {0xFFFF, 15}};
    for (const Case &c : cases) {
        BarcodeState *s = _qv_create_session();
        ASSERT_NE(s, nullptr);
        BarcodeOptions *first = s->pOptionsList;
        BarcodeOptions *second = addCurrentBlock(s);
        _qv_set_property(s, 7, &c.rotation);
        uint16_t r = 0;
        _qv_get_property(s, 7, &r);
        // The rotation reads back as given, even 7 or 0xFFFF; only the direction derived from it
        // is limited.
        EXPECT_EQ(r, c.rotation);
        EXPECT_EQ(second->ScanDirection, c.direction) << "rotation " << c.rotation;
        // The first block keeps its default of 15, which shows that the side effect reaches the
        // current block alone.
        EXPECT_EQ(first->ScanDirection, 15) << "rotation " << c.rotation;
        _qv_free_session(s);
    }
}

TEST(Properties, WideFieldsTakeSixteenBitsUnsignedAndReadTheLowSixteen) {
    struct Case {
        uint16_t id;
        // A function instead of a member pointer, since 36 lives in the block and the other two in
        // the state. Lambdas without captures convert to this plain pointer type. The field of 126
        // has another type, hence the cast.
        int32_t *(*field)(BarcodeState *);
    };
    static const Case cases[] = {
        {36, [](BarcodeState *s) { return &s->pOptions->SkewTolerance; }},
        {125, [](BarcodeState *s) { return &s->Code128DebugMode; }},
        {126, [](BarcodeState *s) { return reinterpret_cast<int32_t *>(&s->QRCodeAutoMedianFilter); }},
    };
    for (const Case &c : cases) {
        BarcodeState *s = _qv_create_session();
        ASSERT_NE(s, nullptr);
        // 36 is clamped at 5, so it gets a value that passes unchanged. The others get 0xFFFF,
        // which would turn into -1 if the store were signed.
        uint16_t v = c.id == 36 ? 4 : 0xFFFF;
        _qv_set_property(s, c.id, &v);
        EXPECT_EQ(*c.field(s), c.id == 36 ? 4 : 65535) << c.id;  // never sign-extended
        *c.field(s) = 0x12345;
        // The field now holds 0x12345, a value that no 16-bit set could produce. Reading gives its
        // low half, 0x2345, for 36 as well, so the clamp at 5 applies when setting and not when
        // reading.
        uint16_t out = 0;
        _qv_get_property(s, c.id, &out);
        EXPECT_EQ(out, 0x2345) << c.id;
        _qv_free_session(s);
    }
}

TEST(Properties, BwMedianFilterIsBitZeroOfTheMedianFilterKinds) {
    // The steps run in order on one session, each starting from the field the last one left: 15
    // loses bit 0 and becomes 14, setting 115 to 7 brings back 15, and 0xFFFF with 115 set to 0
    // ends as 0xFFFE. Reordering them changes the expected values.
    struct Step {
        uint16_t id, value;
        uint32_t field;  // QRCodeAutoMedianFilter afterwards
        uint16_t bw;     // id 115 read back
    };
    static const Step steps[] = {
        {115, 0, 14, 0}, {115, 7, 15, 1}, {126, 0x0E, 0x0E, 0}, {126, 0xFFFF, 0xFFFF, 1}, {115, 0, 0xFFFE, 0},
    };
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->QRCodeAutoMedianFilter, 15u);
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        _qv_set_property(s, steps[i].id, &steps[i].value);
        EXPECT_EQ(s->QRCodeAutoMedianFilter, steps[i].field) << "step " << i;
        // Neither 0 nor 1, so a read that wrote nothing cannot pass for an answer.
        uint16_t bw = 0x55;
        _qv_get_property(s, 115, &bw);
        EXPECT_EQ(bw, steps[i].bw) << "step " << i;
    }
    // Bits above the 16 that 126 can set survive a change of bit 0.
    s->QRCodeAutoMedianFilter = 0x10003;
    const uint16_t zero = 0;
    _qv_set_property(s, 115, &zero);
    EXPECT_EQ(s->QRCodeAutoMedianFilter, 0x10002u);
    _qv_free_session(s);
}

TEST(Properties, TimedOutIsReadOnlyAndOrsBothFlags) {
    struct Case {
        uint16_t line, twoD, expect;
    };
    // The pair 0 and 2 must give 2, not 1: the flags are joined bit by bit and not reduced to true
    // or false.
    static const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {0, 2, 2}, {1, 2, 3}};
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    for (const Case &c : cases) {
        // The flags are written straight into the state because setting 104 has no effect.
        s->bTimedOut = c.line;
        s->b2DTimedOut = c.twoD;
        uint16_t out = 0xFFFF;
        _qv_get_property(s, 104, &out);
        EXPECT_EQ(out, c.expect);
        // Taken after the flags are stored, so that only the set below can make a difference.
        const Snapshot before(s);
        const uint16_t v = 9;
        _qv_set_property(s, 104, &v);
        EXPECT_TRUE(Snapshot(s) == before);
    }
    _qv_free_session(s);
}

TEST(Properties, RatiosReadZeroAndSettingThemChangesNothing) {
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    // The explicit types make the list one of 16-bit ids, the type of the loop variable.
    for (uint16_t id : {uint16_t(1), uint16_t(2)}) {
        const Snapshot before(s);
        const float v = 3.5f;
        _qv_set_property(s, id, &v);
        EXPECT_TRUE(Snapshot(s) == before) << id;
        // Starts away from zero, so the 0.0 checked below must have been written by the read. The
        // bytes are those of a float, not of a 16-bit number.
        float out = 7.5f;
        _qv_get_property(s, id, &out);
        EXPECT_EQ(out, 0.0f) << id;
    }
    _qv_free_session(s);
}

TEST(Properties, ScanRectSetsTheFirstFourValuesOnly) {
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    int32_t out[4] = {0, 0, 0, 0};
    _qv_get_property(s, 26, out);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], -1) << k;
    // Gives each value beyond the rectangle its own mark, 1004 to 1036, so that a copy of more
    // than four numbers would show.
    for (int k = 4; k < 37; ++k) s->ScanRect.v[k] = 1000 + k;
    // Kept to prove that setting the live rectangle does not touch the saved one.
    const BarcodeGeometry saved = s->savedScanRect;
    const int32_t rect[4] = {10, 20, 300, 400};
    _qv_set_property(s, 26, rect);
    _qv_get_property(s, 26, out);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(out[k], rect[k]) << k;
    for (int k = 4; k < 37; ++k) EXPECT_EQ(s->ScanRect.v[k], 1000 + k) << k;
    EXPECT_EQ(std::memcmp(&saved, &s->savedScanRect, sizeof saved), 0);
    _qv_free_session(s);
}

TEST(Properties, TextsAreCopiedCutToTheirFieldAndNeverOverrun) {
    struct Case {
        uint16_t id;
        // Field size in bytes with the terminator included, so the longest text kept is one
        // character shorter.
        size_t capacity;
        At at;
    };
    static const Case cases[] = {{14, 260, S}, {45, 260, B}, {132, 512, S}, {999, 100, S}};
    const std::string longText(2000, 'x');
    for (const Case &c : cases) {
        BarcodeState *s = _qv_create_session();
        ASSERT_NE(s, nullptr);
        // For texts the read hands out an address, so the result is a pointer variable. This first
        // pointer is kept through the whole case, as it leads to the field itself and shows each
        // later change.
        char *text = nullptr;
        _qv_get_property(s, c.id, &text);
        ASSERT_NE(text, nullptr) << c.id;
        EXPECT_STREQ(text, "") << c.id;
        // The text lives in the record the table names.
        const char *base = c.at == B ? reinterpret_cast<const char *>(s->pOptions.get()) : reinterpret_cast<const char *>(s);
        const size_t size = c.at == B ? sizeof *s->pOptions : sizeof *s;
        // The whole field has to lie inside the expected record, not merely its first byte.
        ASSERT_TRUE(text >= base && text + c.capacity <= base + size) << c.id;

        char given[] = "abc";
        _qv_set_property(s, c.id, given);
        char *back = nullptr;
        _qv_get_property(s, c.id, &back);
        EXPECT_EQ(back, text) << c.id;  // the state's own copy, not the caller's text
        EXPECT_STREQ(back, "abc") << c.id;

        // Everything outside the field stays as it was when a too long text is cut.
        std::vector<unsigned char> before = bytesOf(base, size);
        _qv_set_property(s, c.id, longText.c_str());
        std::vector<unsigned char> after = bytesOf(base, size);
        EXPECT_EQ(std::strlen(text), c.capacity - 1) << c.id;
        const size_t at = static_cast<size_t>(text - base);
        for (size_t k = 0; k < size; ++k) {
            if (k >= at && k < at + c.capacity) continue;
            const unsigned char *byte = reinterpret_cast<const unsigned char *>(base) + k;
            // True if the byte at offset k belongs to the given field, from its first byte up to
            // the byte before the next object.
            auto inside = [byte](const auto &field) {
                return byte >= reinterpret_cast<const unsigned char *>(&field) &&
                       byte < reinterpret_cast<const unsigned char *>(&field + 1);
            };
            // For id 14 the state also keeps the length of the text and whether it was cut. Both
            // rightly change here, the length from 3 to 259, so their bytes are exempt.
            if (c.id == 14 && (inside(s->tifSplitPathLength) || inside(s->tifSplitPathCut))) continue;
            ASSERT_EQ(before[k], after[k]) << "id " << c.id << " wrote byte " << k << " outside its field";
        }
        if (c.id == 14) {
            EXPECT_EQ(s->tifSplitPathLength, 259);
            EXPECT_TRUE(s->tifSplitPathCut);
        }

        // A text set from what it read back, or from a part of itself.
        _qv_set_property(s, c.id, "hello");
        _qv_get_property(s, c.id, &back);
        // Source and destination are the same memory here, and two lines further down they overlap
        // with the source two bytes ahead. Clearing the field before copying would lose the text
        // in both cases.
        _qv_set_property(s, c.id, back);
        EXPECT_STREQ(text, "hello") << c.id;
        _qv_set_property(s, c.id, back + 2);
        EXPECT_STREQ(text, "llo") << c.id;
        if (c.id == 14) {
            EXPECT_EQ(s->tifSplitPathLength, 3);
        }
        // A null text empties the field, unlike a numeric property, where a null value changes
        // nothing.
        _qv_set_property(s, c.id, nullptr);
        EXPECT_STREQ(text, "") << c.id;
        _qv_free_session(s);
    }
}

TEST(Properties, HeapTextsAreOwnedCopiesOrAbsent) {
    for (uint16_t id : {uint16_t(67), uint16_t(1003)}) {
        BarcodeState *s = _qv_create_session();
        ASSERT_NE(s, nullptr);
        // Any non-null value would do; it is never followed. It shows that the read really stores
        // null when no text is set.
        char *out = reinterpret_cast<char *>(1);
        _qv_get_property(s, id, &out);
        EXPECT_EQ(out, nullptr) << id;
        char given[] = "1=A;2=B";
        _qv_set_property(s, id, given);
        _qv_get_property(s, id, &out);
        ASSERT_NE(out, nullptr) << id;
        EXPECT_NE(out, given) << id;
        EXPECT_STREQ(out, "1=A;2=B") << id;
        // Alters the caller's buffer after the set. The text read back must not follow, as it is a
        // separate copy.
        given[0] = '9';
        EXPECT_STREQ(out, "1=A;2=B") << id;
        // Setting the text it read back: the old text must not be freed before it is copied.
        _qv_set_property(s, id, out);
        // Fetched again because the set may have replaced the memory the earlier pointer led to.
        _qv_get_property(s, id, &out);
        ASSERT_NE(out, nullptr) << id;
        EXPECT_STREQ(out, "1=A;2=B") << id;
        _qv_set_property(s, id, nullptr);
        _qv_get_property(s, id, &out);
        EXPECT_EQ(out, nullptr) << id;
        _qv_set_property(s, id, "kept until the state is freed");
        _qv_free_session(s);  // the sanitizer build reports a leak if it is not freed
    }
}

TEST(Properties, TraceFileOpensByNameAndEmptyNameClosesIt) {
    const std::string dir = tempDir();
    const std::string name = dir + "/trace.txt";
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    const char *out = nullptr;
    _qv_get_property(s, 12, &out);
    EXPECT_STREQ(out, "");

    _qv_set_property(s, 12, name.c_str());
    ASSERT_NE(s->pTraceFile, nullptr);
    _qv_get_property(s, 12, &out);
    EXPECT_EQ(name, out);
    EXPECT_EQ(access(name.c_str(), F_OK), 0);
    _qv_trace_write(s, "line %d\n", 1);

    // Closing has to come before the file is read: output of the stream may still sit in its
    // buffer until then.
    _qv_set_property(s, 12, "");
    EXPECT_EQ(s->pTraceFile, nullptr);
    _qv_get_property(s, 12, &out);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(fileText(name), "line 1\n");  // closed, so written out

    // An unwritable name leaves tracing off and reads back empty.
    const std::string bad = dir + "/no-such-folder/trace.txt";
    // The folder is never created, so the open fails. The name must not stay behind, or the state
    // would claim a trace it does not have.
    _qv_set_property(s, 12, bad.c_str());
    EXPECT_EQ(s->pTraceFile, nullptr);
    _qv_get_property(s, 12, &out);
    EXPECT_STREQ(out, "");

    // A name too long for the field is cut; the file opened is the one the cut name
    // says, and nothing beyond the field is written.
    const std::string tooLong = dir + "/" + std::string(400, 'n');
    // 259 characters and a terminator fill the field. With a 20-character folder and the slash,
    // 238 of the 400 n remain, which fits the usual 255-byte limit for a file name; the full 400
    // would not open.
    const std::string cut = tooLong.substr(0, 259);
    const std::vector<unsigned char> before = bytesOf(s, sizeof *s);
    _qv_set_property(s, 12, tooLong.c_str());
    EXPECT_NE(s->pTraceFile, nullptr);
    _qv_get_property(s, 12, &out);
    EXPECT_EQ(cut, out);
    EXPECT_EQ(access(cut.c_str(), F_OK), 0);
    const std::vector<unsigned char> after = bytesOf(s, sizeof *s);
    // Only the name field and the stream pointer may differ after the set; these offsets mark the
    // two ranges skipped in the byte comparison.
    const size_t name0 = offsetof(BarcodeState, DebugTraceFile), stream0 = offsetof(BarcodeState, pTraceFile);
    for (size_t k = 0; k < sizeof *s; ++k) {
        if ((k >= name0 && k < name0 + sizeof s->DebugTraceFile) || (k >= stream0 && k < stream0 + sizeof(void *)))
            continue;
        ASSERT_EQ(before[k], after[k]) << k;
    }
    // Closes the cut file before it is removed. Both files must be gone before the folder is, as
    // rmdir takes only an empty one.
    _qv_set_property(s, 12, "");
    std::remove(cut.c_str());

    _qv_free_session(s);
    std::remove(name.c_str());
    rmdir(dir.c_str());
}

TEST(Properties, NewTraceNameLeavesSharedStreamsWriting) {
    const std::string dir = tempDir();
    const std::string first = dir + "/first.txt", second = dir + "/second.txt";
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    _qv_set_property(s, 12, first.c_str());
    ASSERT_NE(s->pTraceFile, nullptr);
    // A worker copy holds the stream it was handed.
    TraceStream *workerStream = _qv_trace_share(s->pTraceFile);
    _qv_set_property(s, 12, second.c_str());
    ASSERT_NE(s->pTraceFile, nullptr);
    EXPECT_NE(s->pTraceFile, workerStream);
    std::fputs("from the worker\n", workerStream->fp);  // still open: the worker's share keeps it
    _qv_trace_write(s, "from the state\n");
    // The last share of the first stream. Releasing it closes the file and writes it out, so it
    // must come before the text is read.
    _qv_trace_release(workerStream);
    EXPECT_EQ(fileText(first), "from the worker\n");
    // A state freed with its trace open lets the file close with its contents.
    _qv_free_session(s);
    // Read only after the session is freed, since that closes the second file. Each file holding
    // just its own line shows that neither writer reached the other's stream.
    EXPECT_EQ(fileText(second), "from the state\n");
    std::remove(first.c_str());
    std::remove(second.c_str());
    rmdir(dir.c_str());
}

TEST(Properties, BlockPropertiesFollowTheCurrentBlockAndNullsAreHarmless) {
    BarcodeState *s = _qv_create_session();
    ASSERT_NE(s, nullptr);
    // No state, no value or no result pointer: nothing happens, nothing crashes.
    const uint16_t v = 3;
    _qv_set_property(nullptr, 31, &v);
    _qv_get_property(nullptr, 31, nullptr);
    _qv_set_property(s, 31, nullptr);
    _qv_get_property(s, 31, nullptr);
    uint16_t out = 0;
    _qv_get_property(s, 31, &out);
    EXPECT_EQ(out, 4);
    // A state between blocks (pOptions null) ignores block properties.
    BarcodeOptions *keep = s->pOptions;
    s->pOptions = nullptr;
    _qv_set_property(s, 31, &v);
    // Must survive the read, since with no current block there is no value to hand out.
    out = 0xAAAA;
    _qv_get_property(s, 31, &out);
    EXPECT_EQ(out, 0xAAAA);
    _qv_set_property(s, 7, &v);  // Rotation is stored in the state, its ScanDirection side effect skipped
    s->pOptions = keep;
    EXPECT_EQ(s->Rotation, 3);
    // Rotation 3 would have made this 8. It is still the default 15, and setting the block again
    // does not apply the rotation afterwards.
    EXPECT_EQ(s->pOptions->ScanDirection, 15);
    _qv_free_session(s);
}
