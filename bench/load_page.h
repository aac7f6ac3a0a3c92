// Decodes a corpus file (TIFF or PNG) into grey pixels for the peers.
#pragma once

#include <string>

#include "readers.h"

bool LoadGreyPage(const std::string &file, GreyPage &page);
