#pragma once

// Whether this build runs under a sanitizer, which makes touching and freeing large buffers many
// times slower: waits that include such work are scaled there.
namespace test {

#if defined(__has_feature)
#define KORVAN_TEST_HAS_FEATURE(name) __has_feature(name)
#else
#define KORVAN_TEST_HAS_FEATURE(name) 0
#endif

inline constexpr bool kThreadSanitizer =
#if defined(__SANITIZE_THREAD__) || KORVAN_TEST_HAS_FEATURE(thread_sanitizer)
    true;
#else
    false;
#endif

inline constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__) || KORVAN_TEST_HAS_FEATURE(address_sanitizer)
    true;
#else
    false;
#endif

#undef KORVAN_TEST_HAS_FEATURE

}  // namespace test
