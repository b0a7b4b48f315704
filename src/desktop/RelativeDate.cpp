#include "desktop/RelativeDate.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

struct Difference {
    double amount;
    URelativeDateTimeUnit unit;
};

// The largest unit in which the two moments differ, counted in calendar
// terms (a file from 23:50 yesterday is "yesterday" at 00:10 today).
Difference difference(const QDateTime &when, const QDateTime &now)
{
    const QDate from = now.date();
    const QDate to = when.date();
    const int months = (to.year() - from.year()) * 12 + (to.month() - from.month());
    const qint64 days = from.daysTo(to);
    const qint64 seconds = now.secsTo(when);

    // Whole months count only when the day of the month has been reached.
    auto wholeMonths = [&] {
        int m = months;
        if (m > 0 && to.day() < from.day())
            --m;
        else if (m < 0 && to.day() > from.day())
            ++m;
        return m;
    };
    const int fullMonths = wholeMonths();
    if (fullMonths / 12 != 0)
        return {double(fullMonths / 12), UDAT_REL_UNIT_YEAR};
    if (fullMonths != 0)
        return {double(fullMonths), UDAT_REL_UNIT_MONTH};
    if (days / 7 != 0)
        return {double(days / 7), UDAT_REL_UNIT_WEEK};
    if (days != 0)
        return {double(days), UDAT_REL_UNIT_DAY};
    if (seconds / 3600 != 0)
        return {double(seconds / 3600), UDAT_REL_UNIT_HOUR};
    if (seconds / 60 != 0)
        return {double(seconds / 60), UDAT_REL_UNIT_MINUTE};
    return {double(seconds), UDAT_REL_UNIT_SECOND};
}

} // namespace

namespace RelativeDate {

QString phrase(const QDateTime &when, const QDateTime &now, const QLocale &locale)
{
    if (!when.isValid() || !now.isValid())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    // The C and POSIX locales name no language, and ICU's root locale has no
    // plural rules ("1 seconds ago"): they read English.
    const QString name = locale.language() == QLocale::C ? QStringLiteral("en") : locale.name();
    const icu::Locale icuLocale(name.toStdString().c_str());
    icu::RelativeDateTimeFormatter formatter(icuLocale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status))
        return {};
    const Difference d = difference(when, now);
    icu::UnicodeString text;
    // format() (not formatNumeric) gives the named forms: "yesterday", "now".
    formatter.format(d.amount, d.unit, text, status);
    if (U_FAILURE(status))
        return {};
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace RelativeDate
