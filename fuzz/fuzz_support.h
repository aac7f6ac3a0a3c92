// What the fuzz targets share: a session set up to read every symbology quickly,
// and a private temporary file for the loaders that only take a file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/state.h"

namespace kbfuzz {

// Every symbology on, one thread, and a short time-out so that one input stays
// far below libFuzzer's hang limit even on a page the size of the loaders' limit.
inline void ReadEverything(BarcodeState *s, int timeOutMs = 200) {
    BarcodeOptions *o = s->pOptions;
    o->ReadCode39 = o->ReadCode93 = o->ReadPDF417 = o->ReadDataMatrix = o->ReadQRCode = 1;
    o->ReadDatabar = o->ReadMicroPDF417 = o->ReadCodabar = o->ReadCode128 = 1;
    o->ReadEAN13 = o->ReadEAN8 = o->ReadPatchCodes = o->ReadUPCA = o->ReadUPCE = 1;
    o->ReadCode25 = o->ReadCode25ni = o->ReadShortCode128 = o->ReadEAN13Supplemental = 1;
    o->MultipleRead = 1;
    o->TimeOut = timeOutMs;
    s->MaxThreads = 1;
}

// Pages that the loaders accept (they take up to 1 or 2 GB) but that take
// seconds to fill, filter and scan under the sanitizers are skipped, as the
// fuzzers of libtiff and libjpeg skip them: their size checks are still reached
// by every claim above the loaders' own limits, and the smaller pages exercise
// the same code. Returns true for a claim of bytes pixel bytes to leave alone.
constexpr uint64_t kQuickPixelBytes = uint64_t(1) << 26;
inline bool TooSlowToLoad(uint64_t bytes, uint64_t loaderLimit) {
    return bytes > kQuickPixelBytes && bytes <= loaderLimit;
}

inline uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint16_t Be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

// A file of its own for this process, rewritten for every input.
class ScratchFile {
public:
    explicit ScratchFile(const char *suffix) {
        const char *dir = std::getenv("TMPDIR");
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/kbfuzz-" + std::to_string(getpid()) + suffix;
    }
    ~ScratchFile() { std::remove(path_.c_str()); }
    const char *Write(const uint8_t *data, size_t size) {
        FILE *f = std::fopen(path_.c_str(), "wb");
        if (!f) std::abort();
        if (size && std::fwrite(data, 1, size, f) != size) std::abort();
        if (std::fclose(f) != 0) std::abort();
        return path_.c_str();
    }
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

}  // namespace kbfuzz
