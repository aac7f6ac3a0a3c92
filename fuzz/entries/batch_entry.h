// The batch job reader: the job part of a job file (the <process> sections and
// their file and folder entries), written as XML and as CSV.
//
// Entries name files, so a job runs inside a folder of its own that holds one
// small BMP: a job whose entry begins with '/' or '\', or that holds "..", is
// not run, since it could reach any file of the machine.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../fuzz_support.h"
#include "files/batch.h"

namespace kbfuzz {
namespace batch_entry {

inline void Put16(FILE *f, unsigned v) { std::fputc(v & 0xFF, f), std::fputc(v >> 8 & 0xFF, f); }
inline void Put32(FILE *f, uint32_t v) { Put16(f, v & 0xFFFF), Put16(f, v >> 16); }

// An 8 x 8 8-bit grey BMP, so that file and folder entries find something to scan.
inline void WriteSmallBmp(const std::string &name) {
    FILE *f = std::fopen(name.c_str(), "wb");
    if (!f) std::abort();
    const uint32_t table = 256 * 4, pixels = 8 * 8;
    std::fputs("BM", f);
    Put32(f, 14 + 40 + table + pixels), Put32(f, 0), Put32(f, 14 + 40 + table);
    Put32(f, 40), Put32(f, 8), Put32(f, 8), Put16(f, 1), Put16(f, 8), Put32(f, 0), Put32(f, pixels);
    Put32(f, 7874), Put32(f, 7874), Put32(f, 256), Put32(f, 0);
    for (int k = 0; k < 256; ++k) Put32(f, uint32_t(k * 0x010101));
    for (uint32_t k = 0; k < pixels; ++k) std::fputc((k & 1) ? 0 : 255, f);
    std::fclose(f);
}

inline bool ReachesOutside(const std::string &text) {
    if (text.find("..") != std::string::npos) return true;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '>') continue;
        size_t n = k + 1;
        while (n < text.size() && std::strchr(" \t\r\n\f\v", text[n]) && text[n]) ++n;
        if (n < text.size() && (text[n] == '/' || text[n] == '\\')) return true;
    }
    return false;
}

}  // namespace batch_entry

// The files a job's entries find in the folder (which exists): a.bmp and sub/b.bmp.
inline void MakeBatchSandbox(const std::string &folder) {
    ::mkdir((folder + "/sub").c_str(), 0700);
    batch_entry::WriteSmallBmp(folder + "/a.bmp");
    batch_entry::WriteSmallBmp(folder + "/sub/b.bmp");
}
inline void RemoveBatchSandbox(const std::string &folder) {
    ::unlink((folder + "/sub/b.bmp").c_str());
    ::rmdir((folder + "/sub").c_str());
    ::unlink((folder + "/a.bmp").c_str());
}

// Runs the job with sandbox, made by MakeBatchSandbox, as the working folder.
inline int BatchInput(const char *sandbox, const uint8_t *data, size_t size) {
    static BarcodeState *session = [] {
        BarcodeState *s = _qv_create_session();
        ReadEverything(s, 50);
        return s;
    }();
    std::string text(reinterpret_cast<const char *>(data), size);
    if (batch_entry::ReachesOutside(text) || text.empty()) return 0;

    for (int csv = 0; csv < 2; ++csv) {
        FILE *job = fmemopen(&text[0], text.size(), "r");
        FILE *output = std::fopen("/dev/null", "w");
        if (job && output) {
            int last = 0;
            _qv_process_xml_job(sandbox, job, session, output, 1, csv, &last);
        }
        if (job) std::fclose(job);
        if (output) std::fclose(output);
    }
    return 0;
}

}  // namespace kbfuzz
