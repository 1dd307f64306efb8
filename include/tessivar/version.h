#pragma once

// The library's version, and the version of the worker protocol it speaks.
// A worker of another protocol version is refused at launch.
#define TESSIVAR_HOST_VERSION_MAJOR 0
#define TESSIVAR_HOST_VERSION_MINOR 1
#define TESSIVAR_HOST_VERSION_PATCH 0
#define TESSIVAR_HOST_PROTOCOL_VERSION 1

#define TESSIVAR_HOST_VERSION \
    (TESSIVAR_HOST_VERSION_MAJOR * 10000 + TESSIVAR_HOST_VERSION_MINOR * 100 + TESSIVAR_HOST_VERSION_PATCH)

#if defined(TESSIVAR_HOST_STATIC)
 #define TESSIVAR_API
 #define TESSIVAR_HIDDEN
#else
 #define TESSIVAR_API __attribute__ ((visibility ("default")))
 // What an exported class declares but keeps to itself (its Impl).
 #define TESSIVAR_HIDDEN __attribute__ ((visibility ("hidden")))
#endif

namespace tessivar
{
struct Version
{
    int major = 0, minor = 0, patch = 0;
    int protocol = 0;
};

// The version of the library actually linked (the headers may be older).
TESSIVAR_API Version libraryVersion() noexcept;
} // namespace tessivar
