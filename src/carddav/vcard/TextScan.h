#pragma once

// Small scanning helpers of the vCard reader and writer. Cards are mostly short lines with the odd
// megabyte value, so the searches look at eight characters at a time where the processor allows it.

#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)
#include <emmintrin.h>
#define MRBY_SCAN_SSE2 1
#endif

namespace mrby::scan {

// The index of the first a or b in p[from, n), or n.
inline qsizetype FindEither(const char16_t* p, qsizetype from, qsizetype n, char16_t a, char16_t b) {
    qsizetype i = from;
#ifdef MRBY_SCAN_SSE2
    const __m128i va = _mm_set1_epi16(short(a));
    const __m128i vb = _mm_set1_epi16(short(b));
    for (; i + 8 <= n; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(x, va), _mm_cmpeq_epi16(x, vb)));
        if (mask) return i + (std::countr_zero(unsigned(mask)) >> 1);
    }
#endif
    for (; i < n; ++i)
        if (p[i] == a || p[i] == b) return i;
    return n;
}

inline qsizetype Find(const char16_t* p, qsizetype from, qsizetype n, char16_t a) {
    return FindEither(p, from, n, a, a);
}

inline bool HasLineBreak(QStringView s) {
    return FindEither(s.utf16(), 0, s.size(), u'\r', u'\n') < s.size();
}

// Only characters up to code 32 (or none at all).
inline bool IsBlank(QStringView s) {
    for (QChar c : s)
        if (c.unicode() > 32) return false;
    return true;
}

inline char16_t AsciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// Equal without regard to the case of ASCII letters.
inline bool EqualsNoCase(QStringView a, QLatin1StringView b) {
    if (a.size() != b.size()) return false;
    const char16_t* p = a.utf16();
    for (qsizetype i = 0; i < a.size(); ++i)
        if (AsciiUpper(p[i]) != AsciiUpper(char16_t(b[i].unicode()))) return false;
    return true;
}

inline bool EqualsNoCase(QStringView a, QStringView b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i].unicode()) != AsciiUpper(b[i].unicode())) return false;
    return true;
}

// Whether s holds the letters of upper (given in upper case) anywhere, without regard to ASCII case.
inline bool ContainsNoCase(QStringView s, QLatin1StringView upper) {
    const qsizetype m = upper.size();
    for (qsizetype i = 0; i + m <= s.size(); ++i) {
        qsizetype k = 0;
        while (k < m && AsciiUpper(s[i + k].unicode()) == char16_t(upper[k].unicode()))
            ++k;
        if (k == m) return true;
    }
    return false;
}

// Builds text into a QString through a pointer: far fewer calls than one append per piece.
class TextWriter {
public:
    explicit TextWriter(QString& out) : FOut(out), FPos(out.size()) {}
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;
    ~TextWriter() { FOut.resize(FPos); }

    void Put(QStringView s) {
        Reserve(s.size());
        if (!s.isEmpty()) std::memcpy(FData + FPos, s.utf16(), std::size_t(s.size()) * sizeof(char16_t));
        FPos += s.size();
    }
    void Put(QLatin1StringView s) {
        Reserve(s.size());
        for (qsizetype i = 0; i < s.size(); ++i)
            FData[FPos + i] = s[i].unicode();
        FPos += s.size();
    }
    void Put(char16_t c) {
        Reserve(1);
        FData[FPos++] = c;
    }
    // Writes s with every line break (CR LF, CR or LF) replaced.
    void PutNoBreaks(QStringView s, QStringView replacement) {
        const char16_t* p = s.utf16();
        const qsizetype n = s.size();
        qsizetype start = 0;
        for (;;) {
            const qsizetype i = FindEither(p, start, n, u'\r', u'\n');
            Put(s.sliced(start, i - start));
            if (i == n) return;
            Put(replacement);
            start = (p[i] == u'\r' && i + 1 < n && p[i + 1] == u'\n') ? i + 2 : i + 1;
        }
    }

private:
    void Reserve(qsizetype n) {
        if (FPos + n > FOut.size() || !FData) {
            FOut.resize(FPos + std::max(n, qsizetype(256)));
            FData = reinterpret_cast<char16_t*>(FOut.data());
        }
    }

    QString& FOut;
    qsizetype FPos;
    char16_t* FData = nullptr;
};

} // namespace mrby::scan
