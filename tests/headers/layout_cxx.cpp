// The public headers as C++.
#include "record_layout.h"
