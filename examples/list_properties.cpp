// Lists every property of the library, one per line in id order, tab-separated: id,
// name, default, meaning and the values it takes. The settings of a new instance are
// the defaults; each property is set through its Set<Name> accessor (mtSetMaxThreads,
// qvSetReadQRCode, ...) where it has one.
//
//   kb_list_properties [--header]    (--header: a first line naming the columns)
#include <cstdio>
#include <cstring>

#include "core/properties.h"

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--header") == 0) std::printf("id\tname\tdefault\tmeaning\tvalues\n");
    const size_t n = _qv_property_count();
    for (size_t i = 0; i < n; ++i) {
        QvPropertyInfo info;
        if (!_qv_property_info(i, &info)) continue;
        std::printf("%u\t%s\t%s\t%s\t%s\n", static_cast<unsigned>(info.id), info.name, info.defaultText, info.meaning,
                    info.values);
    }
    return 0;
}
