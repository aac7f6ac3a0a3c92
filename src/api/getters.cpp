// The result getters: what the last scan of an instance found, one barcode at a
// time, by an index from 1.
//
// Two counts bound the index. The value and type getters read the hand-out
// arrays, which hold one entry per found result of the scan the instance last
// stored a count for (nResults), as many as the last hand-out filled (a hand-out
// that ran out of memory leaves the shorter arrays of the page before); the
// rectangle, direction, confidence and quality getters read the state's found
// list (nFound). Both ends of a range are tested before anything is looked at.
//
// Every index is out of range after a failed scan (negative nResults), and while a
// background scan holds the instance: only the background-scan controls may run
// then, since its thread replaces, frees and reorders the records the getters
// read. The results of the scan are there once a wait has reported its end.
//
// Copies into a caller's buffer never write more than the size given: a value
// too long is cut (at a character boundary for UTF-8 text) and terminated.
#include <cstring>
#include <string>

#include "core/instance.h"
#include "core/encoders.h"
#include "core/properties.h"
#include "core/results.h"
#include "core/state.h"
#include "kavrelbarcode.h"
#include "kavrelbarcode_scan.h"

namespace {

// The id of PageNo in the property table.
constexpr uint16_t kPropPageNo = 13;

BarcodeInstance *globalInstance() { return _qv_global_instance(); }

const char *emptyResult() {
    static const char kEmpty[1] = "";
    return g_barcodeGlobals ? g_barcodeGlobals->szEmptyResult : kEmpty;
}

// Whether the results of the last scan may be read at all.
bool resultsReadable(const BarcodeInstance *instance) {
    return instance && instance->pSession && instance->hScanThread.load() == nullptr && instance->nResults >= 0;
}

int foundCount(const BarcodeInstance *instance) { return instance->pSession->nFound.load(std::memory_order_relaxed); }

enum class HandOut { Values, Types };

// The hand-out entry of a value index, or null outside the ranges. The arrays are
// looked at only once the results may be read.
const char *handOutEntry(const BarcodeInstance *instance, int16_t index, HandOut which) {
    if (!resultsReadable(instance) || index < 1 || index > instance->nResults || index > foundCount(instance) ||
        index > instance->pSession->nHandedOut)
        return nullptr;
    char **array = which == HandOut::Values ? instance->ppValues : instance->ppTypes;
    return array ? array[index - 1] : nullptr;
}

bool inFoundList(const BarcodeInstance *instance, int16_t index) {
    return resultsReadable(instance) && index >= 1 && index <= foundCount(instance);
}

// Copies length bytes of text, cut to fit size bytes with the terminator.
// utf8: never cut inside a multi-byte character.
int32_t copyCut(const char *text, size_t length, char *buffer, int32_t size, bool utf8) {
    size_t n = length;
    const size_t room = static_cast<size_t>(size) - 1;
    if (n > room) {
        n = room;
        if (utf8)
            while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<int32_t>(n);
}

int32_t corner(BarcodeInstance *instance, int16_t index, int which) {
    int32_t v[4] = {-1, -1, -1, -1};
    mtGetBarStringPos(instance, index, &v[0], &v[1], &v[2], &v[3]);
    return v[which];
}

}  // namespace

extern "C" {

QV_API const char *mtGetBarString(BarcodeInstance *instance, int16_t index) {
    const char *value = handOutEntry(instance, index, HandOut::Values);
    return value ? value : emptyResult();
}
QV_API const char *qvGetBarString(int16_t index) { return mtGetBarString(globalInstance(), index); }

QV_API const char *mtGetBarStringType(BarcodeInstance *instance, int16_t index) {
    const char *type = handOutEntry(instance, index, HandOut::Types);
    return type ? type : emptyResult();
}
QV_API const char *qvGetBarStringType(int16_t index) { return mtGetBarStringType(globalInstance(), index); }

QV_API int32_t mtGetBarStringA(BarcodeInstance *instance, int16_t index, char *buffer, int32_t bufferSize) {
    const char *value = handOutEntry(instance, index, HandOut::Values);
    if (!value || !buffer || bufferSize < 1) return -1;
    return copyCut(value, std::strlen(value), buffer, bufferSize, true);
}
QV_API int32_t qvGetBarStringA(int16_t index, char *buffer, int32_t bufferSize) {
    return mtGetBarStringA(globalInstance(), index, buffer, bufferSize);
}

QV_API int32_t mtGetRawBarString(BarcodeInstance *instance, int16_t index, char *buffer, int32_t bufferSize) {
    const char *value = handOutEntry(instance, index, HandOut::Values);
    if (!value || !buffer || bufferSize < 1) return -1;
    // Converted before it is cut, so a value whose single bytes fit the buffer
    // comes out whole even when its UTF-8 form would not.
    std::string bytes(value);
    const int n = _qv_utf8_to_bytes(&bytes[0]);
    return copyCut(bytes.data(), static_cast<size_t>(n), buffer, bufferSize, false);
}

QV_API int16_t mtGetBarStringPos(BarcodeInstance *instance, int16_t index, int32_t *left, int32_t *top,
                                 int32_t *right, int32_t *bottom) {
    if (!instance || !instance->pSession) return -1;
    BarcodeState *state = instance->pSession;
    int page = -1;
    if (inFoundList(instance, index)) {
        int32_t l = 0, t = 0, r = 0, b = 0;
        page = _qv_get_result_rect(state, index - 1, &l, &t, &r, &b);
        if (page != -1) {
            if (left) *left = l;
            if (top) *top = t;
            if (right) *right = r;
            if (bottom) *bottom = b;
        }
    }
    // A scan restricted to one page reports that page.
    uint16_t pageNo = 0;
    _qv_get_property(state, kPropPageNo, &pageNo);
    return static_cast<int16_t>(pageNo != 0 ? pageNo : page);
}
QV_API int16_t qvGetBarStringPos(int16_t index, int32_t *left, int32_t *top, int32_t *right, int32_t *bottom) {
    return mtGetBarStringPos(globalInstance(), index, left, top, right, bottom);
}

QV_API int32_t mtGetBarStringPage(BarcodeInstance *instance, int16_t index) {
    int32_t l, t, r, b;
    return mtGetBarStringPos(instance, index, &l, &t, &r, &b);
}
QV_API int32_t mtGetBarStringTlx(BarcodeInstance *instance, int16_t index) { return corner(instance, index, 0); }
QV_API int32_t mtGetBarStringTly(BarcodeInstance *instance, int16_t index) { return corner(instance, index, 1); }
QV_API int32_t mtGetBarStringBrx(BarcodeInstance *instance, int16_t index) { return corner(instance, index, 2); }
QV_API int32_t mtGetBarStringBry(BarcodeInstance *instance, int16_t index) { return corner(instance, index, 3); }

QV_API int32_t mtGetBarStringDirection(BarcodeInstance *instance, int16_t index) {
    return inFoundList(instance, index) ? _qv_get_result_direction(instance->pSession, index - 1) : -1;
}
QV_API int32_t qvGetBarStringDirection(int16_t index) { return mtGetBarStringDirection(globalInstance(), index); }

QV_API int32_t mtGetBarCodeConfidence(BarcodeInstance *instance, int16_t index) {
    return inFoundList(instance, index) ? _qv_get_occurrence_count(instance->pSession, index - 1) : -1;
}
QV_API int32_t qvGetBarCodeConfidence(int16_t index) { return mtGetBarCodeConfidence(globalInstance(), index); }

QV_API int32_t mtGetBarStringQualityScore(BarcodeInstance *instance, int16_t index) {
    return inFoundList(instance, index) ? _qv_quality_score(instance->pSession, index - 1) : -1;
}
QV_API int32_t qvGetBarStringQualityScore(int16_t index) {
    return mtGetBarStringQualityScore(globalInstance(), index);
}

}  // extern "C"
