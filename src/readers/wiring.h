// The one place that ties the readers and the file parts to the engine. The
// drivers in src/core/ and the TIFF page loop know only the table and hook
// types they declare; what fills them is chosen here, so a new symbology is its
// own files plus its lines in wiring.cpp. Each accessor below is declared beside
// the type it returns; this header gathers them for the tests.
#pragma once

#include "core/linedriver.h"
#include "core/pagedriver.h"
#include "core/pagefinish.h"
#include "core/results.h"
#include "core/workers.h"
#include "files/tiff_pages.h"
