// What the seeded random harnesses share: a portable generator, the
// iteration budget, the seed corpus and byte-string helpers.
//
// The runs are deterministic: every iteration draws from its own generator,
// seeded from the base seed and the iteration's number, so a failure names
// the iteration and the base seed that reproduce it.
//
//   ORBA_FUZZ_ITERATIONS=<n>  runs n iterations in every fuzz test instead of
//                             its (small, CI-sized) default
//   ORBA_FUZZ_SEED=<n>        another base seed, for a different run
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ORBA_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORBA_FUZZ_ASAN 1
#endif
#endif
#ifdef ORBA_FUZZ_ASAN
// From the sanitizer runtime (GCC installs no header declaring it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <malloc.h>

namespace fuzz {

// SplitMix64: small, fast and the same on every platform and standard
// library (the std distributions are not).
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1 (n > 0).
    std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
    // lo .. hi, both included.
    std::size_t Between(std::size_t lo, std::size_t hi) { return lo + Below(hi - lo + 1); }
    bool OneIn(std::size_t n) { return Below(n) == 0; }
    char Byte() { return static_cast<char>(Next() & 0xFF); }
    template <typename T>
    const T& Pick(const std::vector<T>& items) { return items[Below(items.size())]; }

private:
    std::uint64_t state_;
};

inline std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    return end && *end == '\0' ? value : fallback;
}

inline constexpr std::uint64_t kDefaultSeed = 0x0B0A2025;
inline std::uint64_t BaseSeed() { return EnvNumber("ORBA_FUZZ_SEED", kDefaultSeed); }

// The iteration count of a test whose CI budget is `ciDefault`.
inline std::size_t Iterations(std::size_t ciDefault) {
    return static_cast<std::size_t>(EnvNumber("ORBA_FUZZ_ITERATIONS", ciDefault));
}

// The generator of iteration `i` of the test named `stream` (a different
// stream per test, so two tests do not walk the same numbers).
inline Rng IterationRng(std::uint64_t stream, std::size_t i) {
    Rng mix(BaseSeed() ^ (stream * 0xD1B54A32D192ED03ull));
    for (std::size_t k = 0; k < 2; ++k) mix.Next();
    return Rng(mix.Next() + i * 0x9E3779B97F4A7C15ull);
}

// Bytes the process has allocated now, where the allocator says.
inline std::optional<std::size_t> AllocatedBytes() {
#if defined(ORBA_FUZZ_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return static_cast<std::size_t>(mallinfo2().uordblks);
#else
    return std::nullopt;
#endif
}

// The files of one corpus folder (tests/fuzz/corpus/<name>), by file name.
inline std::vector<std::string> Corpus(const std::string& name) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(ORBA_FUZZ_CORPUS_DIR) / name))
        if (entry.is_regular_file()) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> files;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// Bytes as C escapes, cut to `max` characters, for failure messages.
inline std::string Escaped(std::string_view bytes, std::size_t max = 240) {
    std::ostringstream out;
    std::size_t shown = 0;
    for (const char c : bytes) {
        if (shown++ == max) {
            out << "...(" << bytes.size() << " bytes)";
            break;
        }
        const auto b = static_cast<unsigned char>(c);
        if (b == '\\') out << "\\\\";
        else if (b == '"') out << "\\\"";
        else if (b >= 0x20 && b < 0x7F) out << c;
        else {
            static const char* const kHex = "0123456789abcdef";
            out << "\\x" << kHex[b >> 4] << kHex[b & 15];
        }
    }
    return "\"" + out.str() + "\"";
}

inline std::string Utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

}  // namespace fuzz
