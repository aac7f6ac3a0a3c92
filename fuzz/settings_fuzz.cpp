// The settings reader, from text and from a file, into a fresh session; what
// was loaded is then written back out, so that loaded values of any length pass
// through the writer's escapes.
#include <cstdio>
#include <string>

#include "files/xml_settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static kbfuzz::ScratchFile exported(".xml");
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
