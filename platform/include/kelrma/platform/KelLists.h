// The list types that cross interfaces (all 1-based, see KelList.h for
// ownership and threading).
#ifndef KEL_PLATFORM_KELLISTS_H
#define KEL_PLATFORM_KELLISTS_H

#include "platform/KelList.h"
#include "platform/KelString.h"
#include "platform/KelVar.h"

typedef KelList<KelString> KelListValKelString;
typedef KelList<KelUnicodeString> KelListValKelUnicodeString;
// Each element holds one reference.
typedef KelList<KelBaseUnknown_var> KelListValKelBaseUnknown_var;
// Plain pointers; whether an element carries a reference is the contract of
// the operation that filled the list.
typedef KelList<KelBaseUnknown*> KelListPtrKelBaseUnknown;
typedef KelList<int> KelRawCollint;

#endif
