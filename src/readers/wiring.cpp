// The library's reader table and the driver hooks. A reader that is not built
// yet has a null read function or a null hook: the driver then skips it.
#include "readers/wiring.h"

#include "core/skew.h"
#include "core/trackers.h"
#include "core/workers.h"
#include "files/dispatch.h"
#include "files/pdf_writer.h"
#include "files/tiff_split.h"
#include "linear/codabar.h"
#include "linear/code128.h"
#include "linear/code25.h"
#include "linear/code39.h"
#include "linear/code93.h"
#include "linear/databar.h"
#include "linear/ean.h"
#include "matrix/datamatrix.h"
#include "matrix/pdf417.h"
#include "matrix/qr.h"

namespace {

// ---- Line driver: the linear readers in the order they are offered a start index ----
//
// Wiring one in is filling in its line with an adapter that passes the call on
// with its extra arguments.
const QvLinearReaderEntry kReaders[] = {
    {"Code 39", 0x40, &BarcodeOptions::ReadCode39, nullptr, 0, 1,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_code39(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize, c->symbolRuns);
     }},
    {"EAN-13", 0x400, &BarcodeOptions::ReadEAN13, nullptr, 0, 2,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_upcean(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize, 2);
     }},
    {"EAN-8", 0x800, &BarcodeOptions::ReadEAN8, nullptr, 0, 3,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_upcean(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize, 3);
     }},
    {"UPC-A", 0x400, &BarcodeOptions::ReadUPCA, &BarcodeOptions::ReadEAN13, 0, 4,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_upcean(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize, 4);
     }},
    {"UPC-E", 0x1000, &BarcodeOptions::ReadUPCE, nullptr, 0, 5,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_upcean(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize, 5);
     }},
    {"Code 128", 0x100, &BarcodeOptions::ReadCode128, nullptr, 0, 6,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_code128(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize, c->symbolRuns);
     }},
    {"short Code 128", 0x200, &BarcodeOptions::ReadShortCode128, nullptr, 0, 6,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_short_code128(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize);
     }},
    {"Interleaved 2 of 5", 0x2, &BarcodeOptions::ReadCode25, nullptr, 0, 7,
     [](BarcodeState *s, const QvReaderCall *c) {
         // The Interleaved entry's own reader: its mode argument chooses nothing.
         return _code25_read_interleaved(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize,
                                         c->symbolRuns) > 0 ? 1 : 0;
     }},
    {"2 of 5 four-narrow start", 0x10, &BarcodeOptions::ReadCode25ni, nullptr, 0, 7,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_code2of5(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize);
     }},
    {"Matrix 2 of 5", 0x8, &BarcodeOptions::ReadCode25ni, nullptr, 0, 7,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_code2of5_matrix(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize);
     }},
    {"IATA 2 of 5", 0x2, &BarcodeOptions::ReadCode25ni, nullptr, 0, 7,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_code25_iata(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize, 1, c->symbolRuns);
     }},
    {"Industrial 2 of 5", 0x4, &BarcodeOptions::ReadCode25ni, nullptr, 0, 7,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_code25_industrial(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize, 1,
                                           c->symbolRuns);
     }},
    {"Patch code", 0, &BarcodeOptions::ReadPatchCodes, nullptr, 0, 8,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_patch_code(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize);
     }},
    {"Codabar", 0x20, &BarcodeOptions::ReadCodabar, nullptr, 0, 0,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_codabar(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize, c->symbolRuns);
     }},
    {"PDF417", 0, &BarcodeOptions::ReadPDF417, nullptr, 1, 10,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_pdf417(s, c->row, c->x, c->runs, int(c->index), int(c->runCount), c->quietSize, c->symbolRuns, 0);
     }},
    {"MicroPDF417", 0, &BarcodeOptions::ReadMicroPDF417, nullptr, 1, 10,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_pdf417(s, c->row, c->x, c->runs, int(c->index), int(c->runCount), c->quietSize, c->symbolRuns, 1);
     }},
    {"Code 93", 0x2000, &BarcodeOptions::ReadCode93, nullptr, 0, 11,
     [](BarcodeState *s, const QvReaderCall *c) {
         return _qv_read_code93(s, c->row, c->x, c->runs, c->index, c->runCount);
     }},
};

// ---- Line driver: the other subsystems' entries ----
const QvLineHooks kLineHooks = {
    [](BarcodeState *s, const QvReaderCall *c) {  // databar
        return _qv_read_databar(s, c->row, c->x, c->runs, c->index, c->runCount, c->quietSize, 0);
    },
    _dm_hook_clock_track,      // dmClockTrack
    _qr_scan_row,              // qrScanRow
    _qv_scan_unread_runs,      // scanUnreadRuns
    _dm_hook_scan_edges,       // scanDmEdges
    _qr_reset_page,            // qrResetPage
    _dm_hook_release_regions,  // releaseRegions
    _qv_report_unread,         // reportUnread
    _dm_hook_read_regions,     // readDmEdgeRegions
    _dm_hook_free_tried,       // freeDmTried
    _qv_abort_on_worker_error,  // abortOnWorkerError
};

// ---- Page driver: skew, rotation, worker threads, the QR page decode, the split ----
const QvPageHooks kPageHooks = {
    _qv_estimate_skew,     // estimateSkew
    _qv_rotate_bitmap,     // rotateBitmap
    _qv_unrotate_results,  // unrotateResults
    _qv_use_two_way_threads,  // useTwoWayThreads
    _qv_scan_two_way,         // scanTwoWay
    _qv_use_page_threads,     // usePageThreads
    _qv_read_pages_threaded,  // readPagesThreaded
    _qr_decode_page,  // qrDecodePage
    _qv_split_tif_file,  // splitPages
};

// ---- Page finish: the composite join and the full-ASCII conversion ----
const QvFinishHooks kFinishHooks = {
    _databar_decode_composite,          // decodeComposite
    _code39_convert_extended_in_place,  // convertExtended
};

// ---- Result store: the readers' parallel records ----
const QvStoreHooks kStoreHooks = {
    _qv_pdf417_symbol_record_size,  // pdf417SymbolSize
    _qv_databar_half_record_size,     // databarHalfSize
    _qv_databar_segment_record_size,  // databarSegmentSize
};

// ---- TIFF page loop: page threads and the split ----
const QvTiffPageHooks kTiffPageHooks = {
    _qv_use_page_threads,     // usePageThreads
    _qv_read_pages_threaded,  // readPagesThreaded
    _qv_tifsplit_every_n_pages,  // splitEveryNPages
    _qv_tifsplit_user_value,     // splitUserValue
    _qv_split_tif_file,          // splitFile
};

// ---- Page workers: the file road and the split ----
const QvWorkerHooks kWorkerHooks = {
    QVReadBarCodeFromFile,  // readFile
    _qv_split_tif_file,     // splitFile
};

// ---- TIFF split: the PDF writer of its PDF documents, installed at load ----
struct PdfWriterInstaller {
    PdfWriterInstaller() { _qv_tifsplit_set_pdf_writer(_qv_split_pdf_writer); }
} const kPdfWriterInstaller;

}  // namespace

const QvLinearReaderEntry *_qv_wired_readers(int *count) {
    if (count) *count = int(sizeof(kReaders) / sizeof(kReaders[0]));
    return kReaders;
}
const QvLineHooks *_qv_wired_line_hooks(void) { return &kLineHooks; }
const QvPageHooks *_qv_wired_page_hooks(void) { return &kPageHooks; }
const QvFinishHooks *_qv_wired_finish_hooks(void) { return &kFinishHooks; }
const QvStoreHooks *_qv_wired_store_hooks(void) { return &kStoreHooks; }
const QvTiffPageHooks *_qv_wired_tiff_page_hooks(void) { return &kTiffPageHooks; }
const QvWorkerHooks *_qv_wired_worker_hooks(void) { return &kWorkerHooks; }
