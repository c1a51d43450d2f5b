// Opens a platform header. The program's own code may be built a second time
// in a namespace of its own (the build defines `vortak` as that name and
// VORTAK_COPY_NAMESPACE too); the platform layer is built once and keeps the
// namespace vortak in either build. Each platform header includes this file
// before its declarations and "platform/one_copy_end.h" after them.
// No include guard: it is meant to be included once per header.
#pragma push_macro("vortak")
#undef vortak
