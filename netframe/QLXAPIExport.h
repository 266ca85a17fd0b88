// Marks the symbols that the QLXAPI shared library exports; everything else is
// compiled with hidden visibility.
#ifndef QLXAPI_EXPORT_H_
#define QLXAPI_EXPORT_H_

#ifndef QLXAPI_EXPORT
#define QLXAPI_EXPORT __attribute__((visibility("default")))
#endif

// A member of an exported class that only the library itself calls.
#ifndef QLXAPI_INTERNAL
#define QLXAPI_INTERNAL __attribute__((visibility("hidden")))
#endif

#endif  // QLXAPI_EXPORT_H_
