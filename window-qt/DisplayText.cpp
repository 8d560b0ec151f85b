/*
 * Converts byte strings to QString in two ways: one character per byte, or by the console's own
 * display rule.
 */
#include "window-qt/DisplayText.h"

#include "console/DisplayText.h"

QString Latin1Text(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString DisplayText(std::string_view bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        // Must shorten bytes on each call, or the loop would not end.
        const char32_t shown = console::TakeShownCharacter(bytes);
        // Characters above U+FFFF need two UTF-16 units.
        if (QChar::requiresSurrogates(shown)) {
            out.append(QChar(QChar::highSurrogate(shown)));
            out.append(QChar(QChar::lowSurrogate(shown)));
        } else {
            out.append(QChar(static_cast<char16_t>(shown)));
        }
    }
    return out;
}
