/*
 * Stands in for a PDF library: it fills a PdfBackend table with functions that answer from a
 * FakePdfScript and log each call with its arguments. The constructor installs the table, and the
 * code under test then reaches these functions through it. A library id leads to a Library record,
 * which holds that library's selections, last error and last returned text or bytes. Page and
 * image handles are plain numbers worked out from the page number, so nothing is looked up to
 * decode them. The state sits behind one global pointer and one mutex, which the table functions
 * hold from entry to return.
 */
#include "support/pdf_fake.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "files/pdf_road.h"

namespace kbtest {
namespace {

constexpr int kFile = 7;        // the direct-access handle
constexpr int kDocument = 9;    // the loaded document
// Adding the page to a base keeps the two handle kinds apart. Page 3 has reference 103 and list
// 203; passing 103 where a list is wanted gives page -97, which page() turns into null.
constexpr int kPageRef = 100;   // page reference = kPageRef + page
constexpr int kList = 200;      // image list = kList + page

// State of one library id. In a new library selectedPage and selectedImage are 0, which matches
// nothing because pages and images count from 1.
struct Library {
    bool fileOpen = false;
    bool documentLoaded = false;
    int selectedPage = 0;
    int selectedImage = 0;
    int lastError = 0;
    double renderScale = 1.0;
    // text and bytes own the memory behind the pointers handed to the caller. A pointer lasts
    // until the next call that refills the same buffer, or until ReleaseLibrary; the two result
    // length functions report the current sizes.
    std::string text;
    Bytes bytes;
};

struct FakeState {
    FakePdfScript script;
    PdfBackend table{};
    mutable std::mutex lock;
    std::vector<FakePdfCall> calls;
    // A map keeps its elements in place on insertion, so buffers already handed out by one library
    // survive another instance calling CreateLibrary.
    std::map<int, Library> libraries;
    int nextLibrary = 1;
    // Encoded pages are kept for all libraries. The dpi is not part of the key because the bytes
    // do not depend on it: the content is encoded at its own pixel size.
    std::map<std::pair<int, int>, Bytes> renders;  // (page, options) -> bytes
};

// The table's functions get no context argument and find their state here, so one FakePdf can be
// active at a time.
FakeState *g_fake = nullptr;

// Default stream formatting keeps six significant digits: 300.0 is logged as "300" and 1.0/3 as
// "0.333333". Expected arguments in tests must be written that way.
std::string text(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}
std::string text(int v) { return std::to_string(v); }
// A null argument stays distinguishable from an empty one in the log.
std::string text(const char *v) { return v ? v : "(null)"; }

// Needs the fake's lock, since it appends to the shared log. Arguments are turned into strings at
// once, so the log does not depend on the caller's buffers, and the state of the PDF lock is
// sampled at the moment of the call.
template <typename... A>
void record(const char *name, A... args) {
    FakePdfCall call{name, {text(args)...}, _qv_pdf_lock_held() != 0};
    g_fake->calls.push_back(std::move(call));
}

// Every answer is given under the fake's lock: two instances call at once.
#define FAKE_CALL(...)                                   \
    std::lock_guard<std::mutex> guard(g_fake->lock);    \
    record(__VA_ARGS__)

// This and the other lookup helpers take no lock: their callers already hold it through FAKE_CALL,
// and a std::mutex must not be locked twice by one thread. For the same reason one table function
// must not call another.
Library *library(int lib) {
    auto it = g_fake->libraries.find(lib);
    return it == g_fake->libraries.end() ? nullptr : &it->second;
}

// Pages count from 1. Numbers outside the script, including those from a wrong handle, give null,
// and the callers turn that into their failure value.
const FakePdfPage *page(int number) {
    if (number < 1 || number > int(g_fake->script.pages.size())) return nullptr;
    return &g_fake->script.pages[size_t(number - 1)];
}
const FakePdfPage *pageOfRef(int ref) { return page(ref - kPageRef); }
const FakePdfPage *pageOfList(int list) { return page(list - kList); }

const FakePdfImage *image(const FakePdfPage *p, int index) {
    if (!p || index < 1 || index > int(p->images.size())) return nullptr;
    return &p->images[size_t(index - 1)];
}

// A script without a password accepts anything; otherwise a null password counts as an empty one.
bool passwordFits(const char *given) {
    return g_fake->script.password.empty() || g_fake->script.password == (given ? given : "");
}

// 404 for a wrong or missing password, 1 for any other failure.
bool openFile(Library *l, const char *password) {
    // Checked before the password, so a script with notOpened reports 1 even when the password is
    // wrong too.
    if (g_fake->script.notOpened) {
        l->lastError = 1;
        return false;
    }
    if (!passwordFits(password)) {
        l->lastError = 404;
        return false;
    }
    l->lastError = 0;
    return true;
}

// Encodes the page as Group 4 TIFF for KB_PDF_RENDER_TIFF and as 8-bit BMP for any other options
// value. The result is copied into the library's buffer, so the caller's pointer does not refer to
// the shared cache.
const uint8_t *render(Library *l, int number, int options) {
    // Cleared before the checks, so after a failed render AnsiStringResultLength gives 0 and not
    // the length of an earlier result.
    l->bytes.clear();
    const FakePdfPage *p = page(number);
    if (!p || g_fake->script.renderEmpty) return nullptr;
    Bytes &cached = g_fake->renders[{number, options}];
    if (cached.empty()) {
        if (options == KB_PDF_RENDER_TIFF) {
            TiffPageOptions o;
            o.compression = TiffCompression::Group4;
            WriteTiff(cached, p->content, o);
        } else {
            BmpOptions o;
            o.bitsPerPixel = 8;
            WriteBmp(cached, p->content, o);
        }
    }
    l->bytes = cached;
    // Cuts the library's copy to 1094 bytes; the cached bytes stay whole. In an 8-bit BMP, headers
    // of 54 bytes and a 256-colour palette of 1024 leave 16 bytes of pixels. Shorter results pass
    // unchanged.
    if (g_fake->script.renderCut && l->bytes.size() > 54 + 1024 + 16) l->bytes.resize(54 + 1024 + 16);
    return l->bytes.data();
}

// ---- The library object ----
int CreateLibrary() {
    FAKE_CALL("CreateLibrary");
    if (g_fake->script.createFails) return 0;
    // Ids start at 1 and are not used again after a release, so 0 can mean failure and a stale id
    // finds no library.
    const int id = g_fake->nextLibrary++;
    g_fake->libraries[id] = Library();
    return id;
}
int ReleaseLibrary(int lib) {
    FAKE_CALL("ReleaseLibrary");
    // erase() counts what it removed: a second release of the same id gives 0.
    return g_fake->libraries.erase(lib) ? 1 : 0;
}
int SetPDFiumFileName(int, const char *name) {
    FAKE_CALL("SetPDFiumFileName", name);
    return g_fake->script.pdfiumRefused ? 0 : 1;
}
int SetDPLRFileName(int, const char *name) {
    FAKE_CALL("SetDPLRFileName", name);
    return g_fake->script.rendererRefused ? 0 : 1;
}
int SelectRenderer(int, int renderer) {
    FAKE_CALL("SelectRenderer", renderer);
    return 1;
}
int LastErrorCode(int lib) {
    FAKE_CALL("LastErrorCode");
    Library *l = library(lib);
    // An unknown library gives 0, the same answer as no error.
    return l ? l->lastError : 0;
}
int StringResultLength(int lib) {
    FAKE_CALL("StringResultLength");
    Library *l = library(lib);
    return l ? int(l->text.size()) : 0;
}
int AnsiStringResultLength(int lib) {
    FAKE_CALL("AnsiStringResultLength");
    Library *l = library(lib);
    return l ? int(l->bytes.size()) : 0;
}

// ---- Direct access ----
int DAOpenFileReadOnly(int lib, const char *fileName, const char *password) {
    FAKE_CALL("DAOpenFileReadOnly", fileName, password);
    Library *l = library(lib);
    if (!l || !openFile(l, password)) return 0;
    l->fileOpen = true;
    // The handle is the same for each open. Later direct-access calls log the handle they are
    // given, but their answers do not depend on it.
    return kFile;
}
int DACloseFile(int lib, int file) {
    FAKE_CALL("DACloseFile", file);
    Library *l = library(lib);
    if (l) l->fileOpen = false;
    return 1;
}
int DAGetPageCount(int, int file) {
    FAKE_CALL("DAGetPageCount", file);
    return int(g_fake->script.pages.size());
}
int DAFindPage(int, int file, int number) {
    FAKE_CALL("DAFindPage", file, number);
    return page(number) ? kPageRef + number : 0;
}
const char *DAExtractPageText(int lib, int file, int ref, int options) {
    FAKE_CALL("DAExtractPageText", file, ref, options);
    Library *l = library(lib);
    const FakePdfPage *p = pageOfRef(ref);
    if (!l || !p) return nullptr;
    l->text = p->text;
    return l->text.c_str();
}
int DAGetPageImageList(int, int file, int ref) {
    FAKE_CALL("DAGetPageImageList", file, ref);
    // A page without images still gets a list, with a count of 0; a 0 handle means the script
    // refuses lists or the reference fits no page.
    if (g_fake->script.imageListFails || !pageOfRef(ref)) return 0;
    return kList + (ref - kPageRef);
}
int DAGetImageListCount(int, int file, int list) {
    FAKE_CALL("DAGetImageListCount", file, list);
    const FakePdfPage *p = pageOfList(list);
    return p ? int(p->images.size()) : 0;
}
double DAGetPageWidth(int, int file, int ref) {
    FAKE_CALL("DAGetPageWidth", file, ref);
    const FakePdfPage *p = pageOfRef(ref);
    return p ? p->width : 0;
}
double DAGetPageHeight(int, int file, int ref) {
    FAKE_CALL("DAGetPageHeight", file, ref);
    const FakePdfPage *p = pageOfRef(ref);
    return p ? p->height : 0;
}
// Shared by the direct-access and full-load functions, so both ways of reading a page report the
// same edges.
double imageEdge(const FakePdfImage *im, int property) {
    if (!im) return 0;
    switch (property) {
    case KB_PDF_IMAGE_LEFT: return im->left;
    case KB_PDF_IMAGE_RIGHT: return im->right;
    case KB_PDF_IMAGE_TOP: return im->top;
    case KB_PDF_IMAGE_BOTTOM: return im->bottom;
    default: return 0;
    }
}
int imageInt(const FakePdfImage *im, int index, int property) {
    if (!im) return 0;
    // The id is 300 plus the index, so image 2 has id 302. Ids repeat from page to page and only
    // mean something together with the selected page.
    return property == KB_PDF_IMAGE_KIND ? im->kind : property == KB_PDF_IMAGE_ID ? 300 + index : 0;
}
double DAGetImageDblProperty(int, int file, int list, int index, int property) {
    FAKE_CALL("DAGetImageDblProperty", file, list, index, property);
    return imageEdge(image(pageOfList(list), index), property);
}
int DAGetImageIntProperty(int, int file, int list, int index, int property) {
    FAKE_CALL("DAGetImageIntProperty", file, list, index, property);
    return imageInt(image(pageOfList(list), index), index, property);
}
const uint8_t *DAGetImageDataToString(int lib, int file, int list, int index) {
    FAKE_CALL("DAGetImageDataToString", file, list, index);
    Library *l = library(lib);
    const FakePdfImage *im = image(pageOfList(list), index);
    if (!l) return nullptr;
    l->bytes = im ? im->bytes : Bytes();
    return l->bytes.empty() ? nullptr : l->bytes.data();
}
int DAReleaseImageList(int, int file, int list) {
    FAKE_CALL("DAReleaseImageList", file, list);
    return 1;
}
const uint8_t *DARenderPageToString(int lib, int file, int ref, double dpi, int options) {
    FAKE_CALL("DARenderPageToString", file, ref, dpi, options);
    Library *l = library(lib);
    return l ? render(l, ref - kPageRef, options) : nullptr;
}

// ---- Full load ----
int LoadFromFile(int lib, const char *fileName, const char *password) {
    FAKE_CALL("LoadFromFile", fileName, password);
    Library *l = library(lib);
    // Loading selects no page. In a new library the text, size and image list calls give null or 0
    // until SelectPage succeeds.
    if (!l || !openFile(l, password)) return 0;
    l->documentLoaded = true;
    return 1;
}
int SelectedDocument(int lib) {
    FAKE_CALL("SelectedDocument");
    Library *l = library(lib);
    return l && l->documentLoaded ? kDocument : 0;
}
int PageCount(int) {
    FAKE_CALL("PageCount");
    return int(g_fake->script.pages.size());
}
int RemoveDocument(int lib, int document) {
    FAKE_CALL("RemoveDocument", document);
    Library *l = library(lib);
    if (l) l->documentLoaded = false;
    return 1;
}
int SelectPage(int lib, int number) {
    FAKE_CALL("SelectPage", number);
    Library *l = library(lib);
    if (!l || !page(number)) return 0;
    // The selected image is left as it was, so SelectImage has to follow a change of page before
    // SaveImageToString.
    l->selectedPage = number;
    return 1;
}
const char *GetPageText(int lib, int options) {
    FAKE_CALL("GetPageText", options);
    Library *l = library(lib);
    const FakePdfPage *p = l ? page(l->selectedPage) : nullptr;
    if (!p) return nullptr;
    l->text = p->text;
    return l->text.c_str();
}
int GetPageImageList(int lib, int options) {
    FAKE_CALL("GetPageImageList", options);
    Library *l = library(lib);
    if (g_fake->script.imageListFails || !l || !page(l->selectedPage)) return 0;
    return kList + l->selectedPage;
}
int GetImageListCount(int, int list) {
    FAKE_CALL("GetImageListCount", list);
    const FakePdfPage *p = pageOfList(list);
    return p ? int(p->images.size()) : 0;
}
double GetPageBox(int lib, int box, int dimension) {
    FAKE_CALL("GetPageBox", box, dimension);
    Library *l = library(lib);
    const FakePdfPage *p = l ? page(l->selectedPage) : nullptr;
    if (!p) return 0;
    // Only dimensions 2 (width) and 3 (height) have an answer; the box asked for is logged and
    // does not change it.
    return dimension == 2 ? p->width : dimension == 3 ? p->height : 0;
}
double PageWidth(int lib) {
    FAKE_CALL("PageWidth");
    Library *l = library(lib);
    const FakePdfPage *p = l ? page(l->selectedPage) : nullptr;
    return p ? p->width : 0;
}
double PageHeight(int lib) {
    FAKE_CALL("PageHeight");
    Library *l = library(lib);
    const FakePdfPage *p = l ? page(l->selectedPage) : nullptr;
    return p ? p->height : 0;
}
double GetImageListItemDblProperty(int, int list, int index, int property) {
    FAKE_CALL("GetImageListItemDblProperty", list, index, property);
    return imageEdge(image(pageOfList(list), index), property);
}
int GetImageListItemIntProperty(int, int list, int index, int property) {
    FAKE_CALL("GetImageListItemIntProperty", list, index, property);
    return imageInt(image(pageOfList(list), index), index, property);
}
int SelectImage(int lib, int id) {
    FAKE_CALL("SelectImage", id);
    Library *l = library(lib);
    // Undoes the 300 added by imageInt. The id is not checked here: one that fits no image makes
    // the later SaveImageToString return null.
    if (l) l->selectedImage = id - 300;
    return 1;
}
const uint8_t *SaveImageToString(int lib) {
    FAKE_CALL("SaveImageToString");
    Library *l = library(lib);
    if (!l) return nullptr;
    const FakePdfImage *im = image(page(l->selectedPage), l->selectedImage);
    // A missing image empties the buffer, so the length reported afterwards is 0, in step with the
    // null result.
    l->bytes = im ? im->bytes : Bytes();
    return l->bytes.empty() ? nullptr : l->bytes.data();
}
int ReleaseImageList(int, int list) {
    FAKE_CALL("ReleaseImageList", list);
    return 1;
}
int SetRenderScale(int lib, double scale) {
    FAKE_CALL("SetRenderScale", scale);
    Library *l = library(lib);
    if (l) l->renderScale = scale;
    return 1;
}
const uint8_t *RenderPageToString(int lib, double dpi, int number, int options) {
    FAKE_CALL("RenderPageToString", dpi, number, options);
    Library *l = library(lib);
    // Takes the page number directly and does not look at the selected page.
    return l ? render(l, number, options) : nullptr;
}

// ---- Writing ----
// "a-b" from 1.
bool parseRange(const char *range, int *first, int *last) {
    // "2-5" gives 2 and 5. A single "3" fails because only one number is read, and "0-3" and "5-2"
    // fail the bounds. On failure the outputs may be unset, so callers must return before using
    // them.
    return range && std::sscanf(range, "%d-%d", first, last) == 2 && *first >= 1 && *last >= *first;
}
int RenderAsMultipageTIFFToFile(int, double dpi, const char *range, int colorType, int compression,
                                const char *outputName) {
    FAKE_CALL("RenderAsMultipageTIFFToFile", dpi, range, colorType, compression, outputName);
    int first, last;
    if (g_fake->script.writeFails || !parseRange(range, &first, &last)) return 0;
    std::vector<TiffPageEntry> entries;
    // Stops at the first page the script lacks: with three pages, "2-9" writes pages 2 and 3, and
    // "4-5" writes nothing and returns 0.
    for (int p = first; p <= last && page(p); ++p) {
        TiffPageEntry e;
        // Points into the script, which outlives the WriteTiff call below.
        e.page = &page(p)->content;
        e.options.compression = TiffCompression::Group4;
        entries.push_back(e);
    }
    return !entries.empty() && WriteTiff(std::string(outputName), entries) ? 1 : 0;
}
int ExtractFilePages(int, const char *sourceName, const char *password, const char *outputName,
                     const char *range) {
    FAKE_CALL("ExtractFilePages", sourceName, password, outputName, range);
    int first, last;
    if (g_fake->script.writeFails || !parseRange(range, &first, &last)) return 0;
    // The range is written into the body, so a test can read back from the file which pages were
    // asked for. The source file is not opened.
    const std::string body = "%PDF-1.4\n% pages " + std::string(range) + "\n%%EOF\n";
    return WriteFile(outputName, Bytes(body.begin(), body.end())) ? 1 : 0;
}

// ---- The second renderer ----
int DrawPage(const char *fileName, const char *password, int xDpi, int yDpi, int bitsPerPixel, int number,
             PdfPixels *out) {
    FAKE_CALL("DrawPage", fileName, password, xDpi, yDpi, bitsPerPixel, number);
    *out = PdfPixels{};
    const FakePdfPage *p = page(number);
    if (!p || g_fake->script.drawFails || !passwordFits(password)) return 0;
    const Page &c = p->content;
    // Any depth other than 1 or 24 becomes 8.
    const int bpp = bitsPerPixel == 1 || bitsPerPixel == 24 ? bitsPerPixel : 8;
    // Bytes per row, rounded up to a multiple of 4. A width of 101 gives 13, then 16 bytes at 1
    // bit; 101, then 104 at 8 bits; 303, then 304 at 24 bits.
    const int stride = ((c.width * bpp + 7) / 8 + 3) / 4 * 4;
    // The caller owns this buffer until it passes the struct to FreePixels. The trailing () zeroes
    // it, which the 1-bit case needs: it only sets white bits, and black pixels and padding stay
    // 0.
    auto *pixels = new uint8_t[size_t(stride) * size_t(c.height)]();
    for (int y = 0; y < c.height; ++y) {
        uint8_t *row = pixels + size_t(y) * size_t(stride);
        for (int x = 0; x < c.width; ++x) {
            const uint8_t g = c.at(x, y);
            if (bpp == 1) {
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Grey 127
                // stays black, 128 becomes white.
                if (g >= 128) row[x >> 3] |= uint8_t(0x80 >> (x & 7));  // a set bit is white
            } else if (bpp == 8) {
                row[x] = g;
            } else {
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g;
            }
        }
    }
    *out = PdfPixels{c.width, c.height, bpp, stride, xDpi, yDpi, pixels};
    return 1;
}
void FreePixels(PdfPixels *pixels) {
    FAKE_CALL("FreePixels");
    if (!pixels) return;
    delete[] pixels->pixels;
    // Cleared so that a second call with the same struct deletes null, which does nothing.
    pixels->pixels = nullptr;
}

#undef FAKE_CALL

}  // namespace

FakePdf::FakePdf(FakePdfScript script) {
    auto *f = new FakeState();
    f->script = std::move(script);
    PdfBackend &t = f->table;
    t.version = KB_PDF_BACKEND_VERSION;
    t.size = sizeof(PdfBackend);
    t.CreateLibrary = CreateLibrary;
    t.ReleaseLibrary = ReleaseLibrary;
    t.SetPDFiumFileName = SetPDFiumFileName;
    t.SetDPLRFileName = SetDPLRFileName;
    t.SelectRenderer = SelectRenderer;
    t.LastErrorCode = LastErrorCode;
    t.StringResultLength = StringResultLength;
    t.AnsiStringResultLength = AnsiStringResultLength;
    t.DAOpenFileReadOnly = DAOpenFileReadOnly;
    t.DACloseFile = DACloseFile;
    // A null entry lets a test offer a table that is incomplete.
    t.DAGetPageCount = f->script.missingEntry ? nullptr : DAGetPageCount;
    t.DAFindPage = DAFindPage;
    t.DAExtractPageText = DAExtractPageText;
    t.DAGetPageImageList = DAGetPageImageList;
    t.DAGetImageListCount = DAGetImageListCount;
    t.DAGetPageWidth = DAGetPageWidth;
    t.DAGetPageHeight = DAGetPageHeight;
    t.DAGetImageDblProperty = DAGetImageDblProperty;
    t.DAGetImageIntProperty = DAGetImageIntProperty;
    t.DAGetImageDataToString = DAGetImageDataToString;
    t.DAReleaseImageList = DAReleaseImageList;
    t.DARenderPageToString = DARenderPageToString;
    t.LoadFromFile = LoadFromFile;
    t.SelectedDocument = SelectedDocument;
    t.PageCount = PageCount;
    t.RemoveDocument = RemoveDocument;
    t.SelectPage = SelectPage;
    t.GetPageText = GetPageText;
    t.GetPageImageList = GetPageImageList;
    t.GetImageListCount = GetImageListCount;
    t.GetPageBox = GetPageBox;
    t.PageWidth = PageWidth;
    t.PageHeight = PageHeight;
    t.GetImageListItemDblProperty = GetImageListItemDblProperty;
    t.GetImageListItemIntProperty = GetImageListItemIntProperty;
    t.SelectImage = SelectImage;
    t.SaveImageToString = SaveImageToString;
    t.ReleaseImageList = ReleaseImageList;
    t.SetRenderScale = SetRenderScale;
    t.RenderPageToString = RenderPageToString;
    t.RenderAsMultipageTIFFToFile = RenderAsMultipageTIFFToFile;
    t.ExtractFilePages = ExtractFilePages;
    t.DrawPage = DrawPage;
    t.FreePixels = FreePixels;
    // Set before the backend is installed, because the table's functions use g_fake as soon as
    // they can be called.
    g_fake = f;
    _qv_pdf_set_test_backend(&f->table);
}

FakePdf::~FakePdf() {
    // The table lives inside the state, so it is withdrawn before the state is deleted.
    _qv_pdf_set_test_backend(nullptr);
    delete g_fake;
    g_fake = nullptr;
}

const PdfBackend *FakePdf::Table() const { return &g_fake->table; }

// Returns a copy made under the lock, so a test can walk it while other threads go on calling.
std::vector<FakePdfCall> FakePdf::Calls() const {
    std::lock_guard<std::mutex> guard(g_fake->lock);
    return g_fake->calls;
}

std::string FakePdf::Names() const {
    std::string out;
    // Calls() does the locking; taking the lock here as well would block on the same mutex.
    for (const FakePdfCall &c : Calls()) out += (out.empty() ? "" : " ") + c.name;
    return out;
}

std::vector<FakePdfCall> FakePdf::CallsOf(const std::string &name) const {
    std::vector<FakePdfCall> out;
    for (const FakePdfCall &c : Calls())
        if (c.name == name) out.push_back(c);
    return out;
}

void FakePdf::Clear() {
    std::lock_guard<std::mutex> guard(g_fake->lock);
    // Empties only the log. Libraries, their ids and the encoded pages stay.
    g_fake->calls.clear();
}

int FakePdf::OpenLibraries() const {
    std::lock_guard<std::mutex> guard(g_fake->lock);
    return int(g_fake->libraries.size());
}

// Builds a page with at most one image: empty bytes leave the list empty, and kind is then
// ignored. Members not set here keep their defaults.
FakePdfPage FakePage(const Page &content, const Bytes &image, int kind) {
    FakePdfPage p;
    p.content = content;
    if (!image.empty()) {
        FakePdfImage im;
        im.bytes = image;
        im.kind = kind;
        p.images.push_back(im);
    }
    return p;
}

}  // namespace kbtest
