// The settings reader, from text and from a file, into a fresh session; what
// was loaded is then written back out, so that loaded values of any length pass
// through the writer's escapes.
#pragma once

#include <cstdio>
#include <string>

#include "../fuzz_support.h"
#include "files/xml_settings.h"

namespace kbfuzz {

inline int SettingsInput(const uint8_t *data, size_t size) {
    static ScratchFile exported(".xml");
    const std::string text(reinterpret_cast<const char *>(data), size);

    if (BarcodeState *s = _qv_create_session()) {
        const char *cursor = text.c_str();
        if (_qv_load_xml_settings_text(s, &cursor, 1)) _qv_export_xml_settings(s, exported.path());
        _qv_free_session(s);
    }
    if (BarcodeState *s = _qv_create_session()) {
        if (FILE *f = fmemopen(const_cast<char *>(text.data()), text.size() ? text.size() : 1, "r")) {
            _qv_load_xml_settings_file(s, f, 1);
            std::fclose(f);
        }
        _qv_free_session(s);
    }
    return 0;
}

}  // namespace kbfuzz
