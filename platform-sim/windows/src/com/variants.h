// Clearing the values the platform hands out and takes back (PROPVARIANTs of attributes and
// properties). The platform's own clearing goes through here, so that it never consumes a fault
// injected for the system's PropVariantClear.
#pragma once

#include <propidl.h>

namespace sim::com {

// What PropVariantClear does: releases what the value owns and leaves it empty.
HRESULT clearPropVariant(PROPVARIANT* value);

}  // namespace sim::com
