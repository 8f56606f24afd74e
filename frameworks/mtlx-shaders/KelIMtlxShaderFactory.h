// KelIMtlxShaderFactory: the factory of the shader kinds that come from
// MaterialX node definitions (framework "MtlxShaders"), served on the shader
// manager's class.
#ifndef KEL_FRAMEWORKS_MTLX_KELIMTLXSHADERFACTORY_H
#define KEL_FRAMEWORKS_MTLX_KELIMTLXSHADERFACTORY_H

#include "catalog/KelRmaInterfaces.h"

class KelIMtlxShaderFactory : public KelIRmaShaderFactory {
  KEL_DECLARE_INTERFACE(KelIMtlxShaderFactory)
};
typedef KelVar<KelIMtlxShaderFactory> KelIMtlxShaderFactory_var;
KEL_DEFINE_INTERFACE(KelIMtlxShaderFactory, KelIRmaShaderFactory,
                     {0x6d7c1a40, 0x2f6e, 0x4b8a, {0x9e, 0x13, 0x4d, 0x54, 0x4c, 0x58, 0x00, 0x01}})

#endif
