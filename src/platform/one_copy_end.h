// Closes a platform header (see "platform/one_copy_begin.h"): in the second
// build, the copy's `platform` names the one platform layer.
// No include guard: it is meant to be included once per header.
#if defined(VORTAK_COPY_NAMESPACE)
namespace VORTAK_COPY_NAMESPACE {
namespace platform = ::vortak::platform;
}
#endif
#pragma pop_macro("vortak")
