// Telnet as the network harness writes and reads it, independently of the
// library the port uses: a server's stream built from the board's data
// (0xFF doubled) and generated commands, and a strict decoder for the
// recorded streams and for what the port answers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/BoardBytes.h"
#include "tests/fuzz/FuzzSupport.h"

namespace fuzz::telnet {

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr unsigned char kComPort = 44;
// COM-PORT answers are the client's command codes plus 100.
constexpr unsigned char kSetBaudAnswer = 101, kModemStateAnswer = 107, kPurgeAnswer = 112;
// The longest subnegotiation a port must take (the library buffers 16 KiB);
// past it the port may give up the connection, but never take the rest for
// the board's data.
constexpr std::size_t kLongestSubnegotiation = 16384;

inline std::string IacDoubled(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        out.push_back(c);
        if (static_cast<unsigned char>(c) == kIac) out.push_back(c);
    }
    return out;
}

inline std::string Negotiation(unsigned char verb, unsigned char option) {
    return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

inline std::string Subnegotiation(unsigned char option, std::string_view payload) {
    return std::string{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)} +
           IacDoubled(payload) + std::string{static_cast<char>(kIac), static_cast<char>(kSe)};
}

inline std::string ComPort(std::initializer_list<unsigned char> payload) {
    return Subnegotiation(kComPort, std::string(payload.begin(), payload.end()));
}

// A stream decoded by the strict grammar: data (IAC IAC is one 0xFF), IAC
// WILL/WONT/DO/DONT option, IAC SB option ... IAC SE, and the one-byte
// commands 236..249. Anything else is malformed.
struct Decoded {
    struct Sub {
        unsigned char option;
        std::string payload;
    };
    std::string data;
    std::vector<std::pair<unsigned char, unsigned char>> negotiations;  // verb, option
    std::vector<Sub> subs;
    std::size_t commands = 0;  // one-byte commands
    std::string malformed;     // what was wrong, at the first fault
    bool complete = true;      // false when the stream ends inside a command
};

inline Decoded Decode(std::string_view bytes) {
    Decoded out;
    auto fail = [&](std::size_t at, const std::string& what) {
        out.malformed = what + " at byte " + std::to_string(at);
        return out;
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b != kIac) {
            out.data.push_back(bytes[i++]);
            continue;
        }
        if (i + 1 >= bytes.size()) {
            out.complete = false;
            return out;
        }
        const auto cmd = static_cast<unsigned char>(bytes[i + 1]);
        if (cmd == kIac) {
            out.data.push_back(bytes[i + 1]);
            i += 2;
        } else if (cmd >= kWill) {
            if (i + 2 >= bytes.size()) {
                out.complete = false;
                return out;
            }
            out.negotiations.emplace_back(cmd, static_cast<unsigned char>(bytes[i + 2]));
            i += 3;
        } else if (cmd == kSb) {
            if (i + 2 >= bytes.size()) {
                out.complete = false;
                return out;
            }
            Decoded::Sub sub{static_cast<unsigned char>(bytes[i + 2]), {}};
            std::size_t k = i + 3;
            for (;;) {
                if (k >= bytes.size()) {
                    out.complete = false;
                    return out;
                }
                if (static_cast<unsigned char>(bytes[k]) != kIac) {
                    sub.payload.push_back(bytes[k++]);
                    continue;
                }
                if (k + 1 >= bytes.size()) {
                    out.complete = false;
                    return out;
                }
                const auto next = static_cast<unsigned char>(bytes[k + 1]);
                if (next == kSe) break;
                if (next != kIac) return fail(k, "IAC " + std::to_string(next) + " inside a subnegotiation");
                sub.payload.push_back(bytes[k + 1]);
                k += 2;
            }
            out.subs.push_back(std::move(sub));
            i = k + 2;
        } else if (cmd >= 236) {
            ++out.commands;
            i += 2;
        } else {
            return fail(i, "IAC " + std::to_string(cmd));
        }
    }
    return out;
}

// A server's stream as it is built: the bytes on the wire and, apart, the
// board's data they carry and what the port must conclude from them.
struct ServerStream {
    std::string wire;
    std::string board;
    std::size_t negotiations = 0;                  // each may get one answer
    std::optional<unsigned char> modemState;       // the last NOTIFY-MODEMSTATE
    std::size_t longestSub = 0;

    void Data(std::string_view bytes) {
        wire += IacDoubled(bytes);
        board += bytes;
    }
    void Raw(std::string_view bytes) { wire += bytes; }
    void Negotiate(unsigned char verb, unsigned char option) {
        wire += Negotiation(verb, option);
        ++negotiations;
    }
    void Sub(unsigned char option, std::string_view payload) {
        wire += Subnegotiation(option, payload);
        longestSub = std::max(longestSub, payload.size());
        if (option == kComPort && payload.size() >= 2 &&
            static_cast<unsigned char>(payload[0]) == kModemStateAnswer)
            modemState = static_cast<unsigned char>(payload[1]);
    }
};

// Options whose subnegotiations the library parses itself and may warn about
// when they are malformed: only well-formed ones go into a stream that must
// pass whole (compression, 86, changes the framing: never).
inline bool LibraryParses(unsigned char option) {
    return option == 24 || option == 36 || option == 39 || option == 70 || option == 86 || option == 93;
}

// A COM-PORT subnegotiation payload: mostly a server's answer code and a
// short value, sometimes any code, any length (up to the longest a port must
// take, or past it with `oversize`).
inline std::string ComPortPayload(Rng& rng, bool oversize) {
    static const std::vector<unsigned char> answers = {100, 101, 102, 103, 104, 105, 106,
                                                       107, 108, 109, 110, 111, 112};
    std::string payload;
    const std::size_t kind = rng.Below(10);
    if (kind < 6) payload.push_back(static_cast<char>(rng.Pick(answers)));
    else if (kind < 9) payload.push_back(rng.Byte());
    std::size_t length;
    switch (rng.Below(8)) {
    case 0: length = rng.Between(0, 600); break;
    case 1: length = rng.Between(0, 4000); break;
    case 2: length = rng.Between(kLongestSubnegotiation - 8, kLongestSubnegotiation); break;
    case 3: length = oversize ? rng.Between(kLongestSubnegotiation + 1, 3 * kLongestSubnegotiation) : 4; break;
    default: length = rng.Between(0, 4); break;
    }
    while (payload.size() < length) payload.push_back(rng.OneIn(8) ? static_cast<char>(kIac) : rng.Byte());
    return payload;
}

// Whether a well-formed `wire` holds a COM-PORT answer with `code`.
inline bool HoldsAnswer(const std::string& wire, unsigned char code) {
    for (const auto& sub : Decode(wire).subs)
        if (sub.option == kComPort && !sub.payload.empty() && static_cast<unsigned char>(sub.payload[0]) == code)
            return true;
    return false;
}

// One generated telnet element: negotiation of any option, COM-PORT answers
// (among them modem states), other options' subnegotiations the library
// passes on, and the one-byte commands.
inline void Element(Rng& rng, ServerStream& s, bool allowOversize) {
    static const std::vector<unsigned char> verbs = {kWill, kWont, kDo, kDont};
    static const std::vector<unsigned char> likely = {0, 1, 3, 5, 24, 31, 32, 33, 34, 36, 39, 44, 86, 255};
    switch (rng.Below(9)) {
    case 0:
    case 1:
    case 2:
        s.Negotiate(rng.Pick(verbs), rng.OneIn(2) ? rng.Pick(likely) : static_cast<unsigned char>(rng.Byte()));
        break;
    case 3:
        s.Sub(kComPort, std::string{static_cast<char>(kModemStateAnswer), rng.Byte()});
        break;
    case 4:
    case 5:
        s.Sub(kComPort, ComPortPayload(rng, allowOversize));
        break;
    case 6: {
        unsigned char option = static_cast<unsigned char>(rng.Byte());
        while (LibraryParses(option)) option = static_cast<unsigned char>(rng.Byte());
        std::string payload;
        for (std::size_t k = rng.Between(0, rng.OneIn(4) ? 2000 : 12); k > 0; --k) payload.push_back(rng.Byte());
        s.Sub(option, payload);
        break;
    }
    case 7: {
        // Well-formed requests of the options the library parses.
        static const std::vector<std::pair<unsigned char, std::string>> parsed = {
            {24, "\x01"}, {36, "\x01"}, {39, "\x01"}, {39, std::string("\x01\x00USER", 6)},
            {70, "\x01" "NAME\x02" "farm"}, {93, std::string("zmp.ping\0", 9)},
        };
        const auto& [option, payload] = rng.Pick(parsed);
        s.Sub(option, payload);
        break;
    }
    default:
        s.Raw(std::string{static_cast<char>(kIac), static_cast<char>(rng.Between(236, 249))});
        break;
    }
}

// One element, but none that answers `code` (an answer the port awaits).
inline void ElementWithout(Rng& rng, ServerStream& s, unsigned char code) {
    for (;;) {
        ServerStream element;
        Element(rng, element, false);
        if (HoldsAnswer(element.wire, code)) continue;
        s.wire += element.wire;
        s.negotiations += element.negotiations;
        if (element.modemState) s.modemState = element.modemState;
        return;
    }
}

// The board's data of one stretch: its usual output, 0xFF in runs, and now
// and then a block large enough to fill the port's input.
inline std::string BoardStretch(Rng& rng) {
    switch (rng.Below(8)) {
    case 0: return std::string(rng.Between(1, 8), static_cast<char>(kIac));
    case 1: {
        std::string out;
        for (std::size_t k = rng.Between(1, 64); k > 0; --k) out.push_back(rng.OneIn(3) ? static_cast<char>(kIac) : rng.Byte());
        return out;
    }
    default: return BoardBytes(rng, rng.Between(1, 300), 1, false);
    }
}

}  // namespace fuzz::telnet
