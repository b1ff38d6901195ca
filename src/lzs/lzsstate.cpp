// Runtime control: arrives with the runtime kernel.
#include "lzs/lzsstate.h"

void LzsColdStart() {}
