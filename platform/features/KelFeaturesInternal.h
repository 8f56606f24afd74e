// Private to the platform: the feature modeler's inner types, one header per
// concern, for the sources that use several of them.
//
//   KelFeatureKeys.h       interned attribute keys
//   KelFeatureSlots.h      start-up definitions, value slots, reverse links
//   KelFeature.h           the feature (and start-up)
//   KelFeatureContainer.h  containers and the document's state
//   KelFeatureCatalogs.h   catalogs read and their contributed parts
#ifndef KEL_PLATFORM_FEATURES_KELFEATURESINTERNAL_H
#define KEL_PLATFORM_FEATURES_KELFEATURESINTERNAL_H

#include "features/KelFeature.h"
#include "features/KelFeatureCatalogs.h"
#include "features/KelFeatureContainer.h"
#include "features/KelFeatureKeys.h"
#include "features/KelFeatureSlots.h"

#endif
