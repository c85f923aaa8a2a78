// Sheet module stand-in.
#include "zomer.h"
