// The machine's hardware video encoder transforms (one per entry of the description's "encoders").
#pragma once

#include <mftransform.h>

#include "attributes.h"
#include "encoder_description.h"

namespace sim::mf {

com::Ref<IMFTransform> makeEncoderTransform(const EncoderDescription& description);

}  // namespace sim::mf
