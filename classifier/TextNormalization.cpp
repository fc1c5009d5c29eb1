/*
 * Brings recognised text into one comparable form and reads the two counters out of it.
 * normalizedText works in a fixed order: punctuation, decomposition, mark removal, case folding,
 * recomposition, upper-casing, white space. The counter readers expect text that has been through
 * it, because their expressions know only ASCII digits, the hyphen and the slash. Missing Unicode
 * data or an expression that does not compile aborts the process, while a failed normalisation
 * gives an empty string and a failed match gives nothing.
 */
#include "TextNormalization.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace scenewright {

namespace {

// Takes ICU's getter so that the failure check sits in one place. ICU owns the returned singleton,
// so it must not be deleted.
const icu::Normalizer2& normalizer(const icu::Normalizer2* (*instance)(UErrorCode&))
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = instance(status);
    if (U_FAILURE(status) || !n) {
        std::fprintf(stderr, "scenewright: Unicode normalisation data is missing\n");
        std::abort();
    }
    return *n;
}

const icu::Locale& posixLocale()
{
    // A fixed locale keeps upper-casing independent of the machine's settings; under Turkish
    // rules, for example, i would become a dotted capital.
    static const icu::Locale locale("en_US_POSIX");
    return locale;
}

// Keeps the compatibility mapping to full- and half-width forms; other compatibility characters,
// such as a superscript two, stay as they are.
bool isWidthVariant(UChar32 c)
{
    const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    return type == U_DT_WIDE || type == U_DT_NARROW;
}

bool isMark(UChar32 c)
{
    return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

struct Expressions {
    std::unique_ptr<icu::RegexPattern> stage;
    std::unique_ptr<icu::RegexPattern> occupancy;
};

std::unique_ptr<icu::RegexPattern> compile(const char* source)
{
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source), 0, parseError, status));
    if (U_FAILURE(status) || !pattern) {
        std::fprintf(stderr, "scenewright: cannot compile %s: %s\n", source, u_errorName(status));
        std::abort();
    }
    return pattern;
}

const Expressions& expressions()
{
    // The digit guards around the stage expression keep 14-6 and 4-60 from reading as 4-6, while 4
    // - 12 still gives 4 and 12. The occupancy expression has no guard in front and is anchored at
    // the end, so 473/4 gives 3 and 4.
    static const Expressions compiled{
        compile(R"((?<![0-9])([1-9])\s*-\s*(1[0-9]|[1-9])(?![0-9]))"),
        compile(R"(([0-9])\s*/?\s*([1-9])$)"),
    };
    return compiled;
}

// First match of `pattern` in `text`: groups 1 and 2, or nothing.
std::optional<std::pair<icu::UnicodeString, icu::UnicodeString>> firstMatch(const icu::RegexPattern& pattern,
                                                                             std::string_view text)
{
    // The matcher refers to this string instead of copying it, so the string must outlive the
    // matcher.
    const icu::UnicodeString subject = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(subject, status));
    if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status))
        return std::nullopt;
    icu::UnicodeString first = matcher->group(1, status);
    icu::UnicodeString second = matcher->group(2, status);
    if (U_FAILURE(status) || first.isEmpty() || second.isEmpty())
        return std::nullopt;
    return std::make_pair(first, second);
}

} // namespace

// Touching the shared set here moves the compilation, and a possible abort, to the caller's chosen
// moment instead of the first counter lookup.
void compileExpressions()
{
    (void)expressions();
}

std::string normalizedText(std::string_view text)
{
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));

    // Typographic quotes and dashes read as their ASCII forms.
    s.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2019)), icu::UnicodeString(u'\''));
    s.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2018)), icu::UnicodeString(u'\''));
    s.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x0060)), icu::UnicodeString(u'\''));
    s.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2013)), icu::UnicodeString(u'-'));
    s.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2014)), icu::UnicodeString(u'-'));
    s.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x2212)), icu::UnicodeString(u'-'));

    // Diacritic and width folding: decompose, drop every combining mark, and map
    // full- and half-width forms to their ordinary forms.
    const icu::Normalizer2& nfd = normalizer(icu::Normalizer2::getNFDInstance);
    const icu::Normalizer2& nfkd = normalizer(icu::Normalizer2::getNFKDInstance);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = nfd.normalize(s, status);
    if (U_FAILURE(status))
        return {};
    icu::UnicodeString folded;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        // A character outside the basic plane takes two UTF-16 units, so the index moves by the
        // character's own length.
        i += U16_LENGTH(c);
        // This merges some distinct letters too: Й decomposes to И and a breve and ends as И. Text
        // compared with the result has to be normalised in the same way.
        if (isMark(c))
            continue;
        icu::UnicodeString plain;
        // The mapped form needs its own mark filter: the half-width voiced sound mark is a letter
        // by category but maps to a combining mark.
        if (isWidthVariant(c) && nfkd.getDecomposition(c, plain)) {
            for (int32_t j = 0; j < plain.length();) {
                const UChar32 p = plain.char32At(j);
                j += U16_LENGTH(p);
                if (!isMark(p))
                    folded.append(p);
            }
            continue;
        }
        folded.append(c);
    }
    // Folding first unites forms that upper-casing alone keeps apart: the capital sharp s becomes
    // ss here and SS below.
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    // Recompose what decomposition split apart without a mark (Hangul syllables).
    const icu::Normalizer2& nfc = normalizer(icu::Normalizer2::getNFCInstance);
    icu::UnicodeString composed = nfc.normalize(folded, status);
    if (U_FAILURE(status))
        return {};
    composed.toUpper(posixLocale());

    // One ASCII space between pieces, none at either end.
    icu::UnicodeString joined;
    // A space is written only when another character follows and something was already kept, so
    // runs shrink to one and both ends stay bare.
    bool pendingSpace = false;
    for (int32_t i = 0; i < composed.length();) {
        const UChar32 c = composed.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            pendingSpace = !joined.isEmpty();
            continue;
        }
        if (pendingSpace)
            joined.append(u' ');
        pendingSpace = false;
        joined.append(c);
    }
    return toUtf8(joined);
}

// Drops spaces, punctuation and symbols by Unicode category, so "TIME BONUS +12" becomes
// "TIMEBONUS12". Case and accents are left alone, so those have to be folded beforehand if they
// should not matter.
std::string compactText(std::string_view text)
{
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString kept;
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        if (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))
            kept.append(c);
    }
    return toUtf8(kept);
}

std::optional<std::string> stageCounter(std::string_view normalized)
{
    const auto groups = firstMatch(*expressions().stage, normalized);
    if (!groups)
        return std::nullopt;
    // Rebuilding from the groups removes white space around the hyphen: "4 - 6" becomes "4-6".
    return toUtf8(groups->first) + "-" + toUtf8(groups->second);
}

std::optional<std::pair<int, int>> occupancyCounter(std::string_view normalized)
{
    const auto groups = firstMatch(*expressions().occupancy, normalized);
    if (!groups)
        return std::nullopt;
    // Both groups are single ASCII digits by construction of the expression.
    return std::make_pair(std::atoi(toUtf8(groups->first).c_str()), std::atoi(toUtf8(groups->second).c_str()));
}

} // namespace scenewright
