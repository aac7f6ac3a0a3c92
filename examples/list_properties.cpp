// Lists every property of the library: id, name and default, one per line, in id order.
#include <cstdio>

#include "core/properties.h"

int main() {
    const size_t n = _qv_property_count();
    for (size_t i = 0; i < n; ++i) {
        QvPropertyInfo info;
        if (!_qv_property_info(i, &info)) continue;
        std::printf("%u\t%s\t%s\n", static_cast<unsigned>(info.id), info.name, info.defaultText);
    }
    return 0;
}
