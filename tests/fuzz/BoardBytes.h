// Random board output for the receive-path harness: the boot monitor's
// prompt words, line ends, zero bytes, UTF-8 the text widget might act on,
// broken UTF-8, control codes and long runs without a carriage return, mixed
// with plain words and raw random bytes.
#pragma once

#include <string>
#include <vector>

#include "tests/fuzz/FuzzSupport.h"

namespace fuzz {

inline const std::vector<std::string>& PromptWords() {
    static const std::vector<std::string> words = {
        "vmfltot", "started", "OKAY",  "error",   "address", "error address", "Now", "Flash", "rom",
        "Flash rom", "Program", "complete", "Program complete", "Erase started", "Erase OKAY",
        "Now send the image", "Hit space to enter vmfltot monitor", "error at address 0x00001000",
    };
    return words;
}

inline const std::vector<std::string>& OtherTokens() {
    static const std::vector<std::string> tokens = {
        "\r", "\n", "\r\n", "\n\r", std::string(1, '\0'), "\r\r", std::string("\0\r", 2), " ",
        // Near misses: the rules match case-sensitively.
        "okay", "now", "Error", "VMFLTOT", "flash", "ROM", "program", "Complete", "vmflto", "OKA",
        "ORBA boot loader 1.3", "RAM check passed, 16 MiB", "0x0000FFFF",
        // Characters a text widget may take for line or paragraph breaks,
        // frame markers, byte order marks and other specials.
        Utf8(0x2028), Utf8(0x2029), Utf8(0x85), Utf8(0xFDD0), Utf8(0xFDD1), Utf8(0xFDEF), Utf8(0xFFFC),
        Utf8(0xFFFD), Utf8(0xFEFF), Utf8(0xA0), Utf8(0xFFFE), Utf8(0xFFFF), Utf8(0x10FFFF), Utf8(0x1F600),
        Utf8(0xE9), Utf8(0xD55C), Utf8(0x200B), Utf8(0x202E), Utf8(0x0301),
        // Broken UTF-8: a surrogate, an overlong form, cut sequences, stray bytes.
        "\xed\xa0\x80", "\xc0\xaf", "\xc3", "\xe2\x80", "\xf0\x9f\x98", "\xff", "\x80", "\xfe", "\xf8\x88\x80\x80\x80",
        "\x1b[2J", "\x1b[1;1H", "\t", "\x7f", "\x08", "\x07", "\x1a", "\x0c", "\x0b",
        "<b>bold</b>", "&amp;", "%s%n",
    };
    return tokens;
}

// `size` bytes or a little more. `promptWeight` of 10 draws are prompt words.
inline std::string BoardBytes(Rng& rng, std::size_t size, std::size_t promptWeight = 2, bool longRuns = true) {
    std::string out;
    while (out.size() < size) {
        const std::size_t draw = rng.Below(10);
        if (draw < promptWeight) {
            out += rng.Pick(PromptWords());
            continue;
        }
        switch (rng.Below(9)) {
        case 0:
        case 1:
            out += rng.Pick(OtherTokens());
            break;
        case 2:
            out += rng.OneIn(2) ? "\r\n" : "\r";
            break;
        case 3: {
            const std::size_t n = rng.Between(1, 12);
            for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('!' + rng.Below(94)));
            break;
        }
        case 4:
            out.push_back(' ');
            break;
        case 5: {
            const std::size_t n = rng.Between(1, 16);
            for (std::size_t i = 0; i < n; ++i) out.push_back(rng.Byte());
            break;
        }
        case 6:
            out.push_back(static_cast<char>(rng.Below(32)));
            break;
        case 7:
            out += Utf8(static_cast<char32_t>(rng.Between(0x80, 0x10FFFF)));
            break;
        default:
            // Now and then a line at, around or far past the 4096-byte bound,
            // the text of a board that sends no carriage return.
            if (longRuns && rng.OneIn(12)) {
                const std::size_t n = rng.OneIn(2) ? rng.Between(4090, 4100) : rng.Between(1, 9000);
                const char fill = static_cast<char>('a' + rng.Below(26));
                out.append(n, fill);
                if (rng.OneIn(2)) out += rng.Pick(PromptWords());
            } else {
                out += rng.Pick(OtherTokens());
            }
            break;
        }
    }
    return out;
}

// A corpus stream with random tokens inserted, bytes changed and pieces of
// another stream spliced in.
inline std::string MutatedStream(Rng& rng, const std::vector<std::string>& corpus) {
    std::string out = rng.Pick(corpus);
    const std::size_t edits = rng.Between(1, 8);
    for (std::size_t e = 0; e < edits; ++e) {
        const std::size_t at = rng.Below(out.size() + 1);
        switch (rng.Below(5)) {
        case 0:
            out.insert(at, rng.Pick(PromptWords()));
            break;
        case 1:
            out.insert(at, rng.Pick(OtherTokens()));
            break;
        case 2:
            if (!out.empty()) out[rng.Below(out.size())] = rng.Byte();
            break;
        case 3:
            if (at < out.size()) out.erase(at, rng.Between(1, 8));
            break;
        default: {
            const std::string& other = rng.Pick(corpus);
            const std::size_t from = rng.Below(other.size() + 1);
            out.insert(at, other.substr(from, rng.Between(0, other.size())));
            break;
        }
        }
    }
    return out;
}

// Sizes to cut a stream into: mostly small, sometimes one byte, sometimes
// larger than the driver's 2048-byte input buffer, sometimes nothing.
inline std::size_t ChunkSize(Rng& rng) {
    switch (rng.Below(6)) {
    case 0: return 1;
    case 1: return rng.Between(0, 4);
    case 2: return rng.Between(1, 64);
    case 3: return rng.Between(1, 600);
    case 4: return rng.Between(1, 3000);
    default: return rng.Between(1, 6000);
    }
}

}  // namespace fuzz
