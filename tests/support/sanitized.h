#pragma once

// Whether this build, and so the program its tests run, has AddressSanitizer (and
// UndefinedBehaviorSanitizer) compiled in. GCC says so by a macro, clang by a feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SanitizedBuild = true;
#else
constexpr bool SanitizedBuild = false;
#endif
#else
constexpr bool SanitizedBuild = false;
#endif

// Whether this build has ThreadSanitizer compiled in, whose threads and descriptors of its own
// change the timing and the room a limit leaves.
#if defined(__SANITIZE_THREAD__)
constexpr bool ThreadSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool ThreadSanitizedBuild = true;
#else
constexpr bool ThreadSanitizedBuild = false;
#endif
#else
constexpr bool ThreadSanitizedBuild = false;
#endif
