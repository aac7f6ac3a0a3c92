// Decodes a corpus file (TIFF, PNG or JPEG) into grey pixels for the peers.
#pragma once

#include <string>

#include "readers.h"

bool LoadGreyPage(const std::string &file, GreyPage &page);
