// Kept only so code written against the start-up stand-in still builds: include files.h.
#pragma once

#include "common/files.h"
